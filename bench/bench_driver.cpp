// Runs sdl-test and the bare-SDL baseline interleaved under the frame probe
// and prints one table of medians with the ratio program / baseline, and
// whether that ratio differs from 1 by more than the run-to-run noise.
//
//   bench-driver PROGRAM BASELINE PROBE [ROUNDS [DESKTOP/PATH [RATES]]]
//
// Runs on the display that the environment names (DISPLAY, WAYLAND_DISPLAY,
// SDL_VIDEODRIVER); or, given DESKTOP/PATH (sway/wayland), on that desktop
// of tests/desktops, which it starts headless and stops, as a client on that
// path. There it also measures the CPU time each program takes while its
// window is shown and while it is minimised. Given RATES (30,60,120,144), it
// measures instead the paced frames of both programs with the desktop's
// output set to each refresh rate in turn.

#include "child_process.hpp"
#include "desktop_driver.hpp"
#include "paired_ratio.hpp"
#include "probe_results.hpp"
#include "process_cpu.hpp"
#include "sdl_video_drivers.hpp"
#include "spawn.hpp"
#include "temporary_folder.hpp"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

namespace {

// Vertically synchronised runs; the long one spans the probe's allocation count
// (frames 100 to 200). Without vertical sync the offscreen loop is much
// faster: a few thousand frames a second with OpenGL on llvmpipe, a few
// hundred with SDL 3's Vulkan and GPU renderers on lavapipe, which must still
// end well within the run's time limit.
constexpr long shortRunFrames = 40;
constexpr long longRunFrames = 360;
constexpr long offscreenFrames = 10000;
constexpr int startupSamples = 5;
// How sure the interval of each ratio is.
constexpr double confidence = 0.95;

// The table's rows, in order. Each measurement is filed under its enumerator,
// so a row's name is written once, here.
enum Metric : std::uint8_t {
    FirstCall,
    FirstFrame,
    CpuLongMinusShort,
    CpuCounted,
    FramesPerSecond,
    MedianInterval,
    P99Interval,
    PeakResident,
    AllocationsPerFrame,
    OffscreenFramesPerSecond,
    CpuShown,
    CpuMinimised,
    MetricCount
};
constexpr std::array<const char*, MetricCount> metricNames{"exec to first present call (ms)",
                                                           "exec to first frame shown (ms)",
                                                           "CPU per frame, long-short (ms)",
                                                           "CPU per frame, 100 to 200 (ms)",
                                                           "frames per second",
                                                           "median frame interval (ms)",
                                                           "p99 frame interval (ms)",
                                                           "peak resident memory (MiB)",
                                                           "heap allocations per frame",
                                                           "offscreen frames per second",
                                                           "CPU shown (% of a core)",
                                                           "CPU minimised (% of a core)"};

// The probe writes its results into a folder that this run makes for itself,
// removed when the driver exits.
const std::string& probeResultsPath()
{
    static const TemporaryFolder folder("sdl-test-bench");
    static const std::string file = folder.path() + "/probe.txt";
    return file;
}

// Set by SIGINT and SIGTERM: the run ends at its next wait, and the desktop,
// if any, is stopped on the way out.
volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int /*signal*/)
{
    stopRequested = 1;
}

struct Interrupted : std::runtime_error {
    Interrupted() : std::runtime_error("interrupted") {}
};

void sleepFor(std::chrono::milliseconds span)
{
    const auto deadline = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < deadline) {
        if (stopRequested != 0) {
            throw Interrupted();
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::milliseconds>(span, std::chrono::milliseconds(100)));
    }
}

// Waits for `child` to end; throws if it does not within `timeout` (the
// child is then killed with its ChildProcess), or if a stop was requested
// meanwhile. Ctrl-C reaches the child too, which then ends by itself.
int waitForEnd(ChildProcess& child, const std::string& what, std::chrono::seconds timeout)
{
    const std::optional<int> status = child.waitForExit(timeout);
    if (stopRequested != 0) {
        throw Interrupted();
    }
    if (!status) {
        throw std::runtime_error(what + " did not end within " + std::to_string(timeout.count()) + " s");
    }
    return *status;
}

// The longest a run may take: the offscreen one takes seconds.
constexpr std::chrono::seconds runTimeout(120);

// Sets `entry` ("NAME=value") in `environment`, in place of any entry of that
// name: a program sees the first one, and the desktop's own comes first.
void setEnvironmentEntry(std::vector<std::string>& environment, const std::string& entry)
{
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(environment, [&name](const std::string& existing) { return existing.starts_with(name); });
    environment.push_back(entry);
}

struct RunResult {
    std::map<std::string, double> probe; // what the probe wrote
    double cpuSeconds = 0;
    double peakRssMiB = 0;
};

// Runs `program` to `frames` presented frames under the probe.
RunResult runOnce(const std::string& program, const std::string& probe, long frames,
                  const std::vector<std::string>& extraEnvironment)
{
    const std::string& resultsPath = probeResultsPath();
    std::vector<std::string> environment = currentEnvironment();
    environment.push_back("LD_PRELOAD=" + probe);
    environment.push_back("SDLTEST_PROBE_FRAMES=" + std::to_string(frames));
    environment.push_back("SDLTEST_PROBE_OUT=" + resultsPath);
    for (const std::string& setting : extraEnvironment) {
        setEnvironmentEntry(environment, setting);
    }
    // The start time is taken last, just before the child starts.
    environment.push_back("SDLTEST_PROBE_START_NS=" + std::to_string(monotonicNs()));

    ChildProcess child({program}, {environment, Stream::Null, Stream::Null});
    const int status = waitForEnd(child, program, runTimeout);
    if (exitStatusOf(status) != 0) {
        throw std::runtime_error(program + " ended abnormally: " + describe(status));
    }
    const rusage& usage = child.usage();

    RunResult result;
    result.probe = readProbeResults(resultsPath);
    std::remove(resultsPath.c_str());
    if (result.probe.count("render_driver_as_asked") != 0 && result.probe.at("render_driver_as_asked") == 0) {
        throw std::runtime_error(program + " did not get the render driver that SDL_RENDER_DRIVER names");
    }
    result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    result.peakRssMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return result;
}

// The q-quantile of `values`, interpolated between neighbours.
double quantile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    const double position = q * static_cast<double>(values.size() - 1);
    const auto below = static_cast<std::size_t>(position);
    const std::size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (position - static_cast<double>(below)) * (values[above] - values[below]);
}

// The refresh rate SDL reports for the first display, in Hz.
int refreshRate()
{
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        return 0;
    }
    SDL_DisplayMode mode{};
    const int rate = SDL_GetDesktopDisplayMode(0, &mode) == 0 ? mode.refresh_rate : 0;
    SDL_Quit();
    return rate;
}

// The one-minute load average of the machine, or -1 where it cannot be read.
double loadAverage()
{
    std::ifstream file("/proc/loadavg");
    double load = -1;
    file >> load;
    return load;
}

// Each program's figures in the order they were taken: the i-th of one
// program and the i-th of the other were taken back to back, a pair.
struct Samples {
    std::array<std::vector<double>, MetricCount> byMetric;
    void add(Metric metric, double value) { byMetric.at(metric).push_back(value); }
    double median(Metric metric) const { return quantile(byMetric.at(metric), 0.5); }
};

// The table's last two columns for one ratio: its interval, and whether it
// leaves out 1.
std::pair<std::string, std::string> verdict(const PairedRatio& ratio)
{
    if (!ratio.interval) {
        return {"-", "too few pairs"};
    }
    std::array<char, 32> interval{};
    std::snprintf(interval.data(), interval.size(), "%.3f - %.3f", ratio.interval->low, ratio.interval->high);
    const char* differs = "no";
    if (ratio.interval->low > 1) {
        differs = "yes, higher";
    } else if (ratio.interval->high < 1) {
        differs = "yes, lower";
    }
    return {interval.data(), differs};
}

// One start-up: exec to the first present call and to the first frame shown.
void measureStartup(const std::string& program, const std::string& probe, Samples& samples)
{
    const RunResult run = runOnce(program, probe, 1, {});
    samples.add(FirstCall, run.probe.at("first_call_ns") / 1e6);
    samples.add(FirstFrame, run.probe.at("first_frame_ns") / 1e6);
}

// A short and a long run with vertical sync: cost per frame, pacing, memory.
void measureFrames(const std::string& program, const std::string& probe, Samples& samples)
{
    const RunResult shortRun = runOnce(program, probe, shortRunFrames, {});
    const RunResult longRun = runOnce(program, probe, longRunFrames, {});
    samples.add(CpuLongMinusShort, (longRun.cpuSeconds - shortRun.cpuSeconds) * 1e3 /
                                       static_cast<double>(longRunFrames - shortRunFrames));
    samples.add(CpuCounted, longRun.probe.at("cpu_per_frame_ns") / 1e6);
    samples.add(FramesPerSecond, longRun.probe.at("fps"));
    samples.add(MedianInterval, longRun.probe.at("median_interval_ns") / 1e6);
    samples.add(P99Interval, longRun.probe.at("p99_interval_ns") / 1e6);
    samples.add(PeakResident, longRun.peakRssMiB);
    samples.add(AllocationsPerFrame, longRun.probe.at("allocations_per_frame"));
}

// SDL's offscreen driver grants no vertical sync: the loop runs flat out.
void measureOffscreen(const std::string& program, const std::string& probe, Samples& samples)
{
    const RunResult run = runOnce(program, probe, offscreenFrames, {"SDL_VIDEODRIVER=offscreen"});
    samples.add(OffscreenFramesPerSecond, run.probe.at("fps"));
}

// A run with the window shown, then minimised; ended by SIGTERM, as a
// session's end would. The baseline keeps SDL's handler, which turns it into
// a quit request (status 0); sdl-test leaves it at its default and ends at
// once. Any other end is a fault.
void measureMinimised(const DesktopDriver& desktop, const std::string& program, Samples& samples)
{
    constexpr std::chrono::seconds settle(1);
    constexpr std::chrono::seconds sample(5);
    ChildProcess child({program}, {currentEnvironment(), Stream::Null, Stream::Null});
    int waits = 0;
    while (desktop.run("video-path").status != 0) {
        if (++waits > 300 || child.hasExited()) {
            throw std::runtime_error(program + ": the desktop shows no window titled \"SDL Test\"");
        }
        sleepFor(std::chrono::milliseconds(100));
    }
    sleepFor(settle);
    samples.add(CpuShown, cpuPercentOver(child.pid(), sample));
    const DriverAnswer minimise = desktop.run("minimise");
    if (minimise.status == 0) {
        sleepFor(settle);
        samples.add(CpuMinimised, cpuPercentOver(child.pid(), sample));
    } else if (minimise.status != DesktopDriver::cannot) {
        throw std::runtime_error("the desktop could not minimise " + program + ":\n" + minimise.error);
    }
    child.sendSignal(SIGTERM);
    const int status = waitForEnd(child, program + " on SIGTERM", std::chrono::seconds(20));
    const bool endedBySignal = WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
    if (exitStatusOf(status) != 0 && !endedBySignal) {
        throw std::runtime_error(program + " ended abnormally on SIGTERM: " + describe(status));
    }
}

// The desktop and path that "DESKTOP/PATH" names, or nothing; the choices
// go to stderr.
std::optional<std::pair<std::string, DesktopPath>> chosenDesktop(const std::string& choice)
{
    std::string choices;
    for (const std::string& desktop : DesktopDriver::desktops()) {
        for (const DesktopPath& path : DesktopDriver::paths(desktop)) {
            if (desktop + "/" + path.name == choice) {
                return std::make_pair(desktop, path);
            }
            choices += "  " + desktop + "/" + path.name + "\n";
        }
    }
    std::fprintf(stderr, "no desktop path %s; DESKTOP/PATH is one of:\n%s", choice.c_str(), choices.c_str());
    return std::nullopt;
}

// Starts the desktop and makes this process and the programs it starts its
// clients on `path`.
void startDesktop(DesktopDriver& desktop, const DesktopPath& path)
{
    const DriverAnswer start = desktop.start();
    if (start.status != 0) {
        throw std::runtime_error(desktop.name() + " did not start:\n" + start.error);
    }
    std::fprintf(stderr, "Started %s for its %s path: %s", desktop.name().c_str(), path.name.c_str(),
                 start.output.c_str());
    for (const std::string& entry : desktop.clientEnvironment(path)) {
        const std::size_t equals = entry.find('=');
        setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
}

// Runs `step` for sdl-test (0) and the baseline (1) back to back. Which one
// goes first alternates from one turn to the next, so that drift on the
// machine falls on both alike.
void bothInTurn(int turn, const std::function<void(std::size_t)>& step)
{
    const auto first = static_cast<std::size_t>(turn % 2);
    step(first);
    step(1 - first);
}

// The figures of both programs, sdl-test's first.
struct Measured {
    Samples program;
    Samples baseline;
};

// Measures both programs, round by round.
Measured measureRounds(const std::string& program, const std::string& baseline, const std::string& probe,
                       int rounds, const DesktopDriver* desktop)
{
    using Step = std::function<void(const std::string&, const std::string&, Samples&)>;
    std::vector<Step> steps(startupSamples, measureStartup);
    steps.emplace_back(measureFrames);
    // SDL 2.0.16 brought the offscreen driver; before it, the row is left out.
    if (sdlOffersVideoDriver("offscreen")) {
        steps.emplace_back(measureOffscreen);
    }
    if (desktop != nullptr) {
        steps.emplace_back([desktop](const std::string& contender, const std::string& /*probe*/,
                                     Samples& samples) { measureMinimised(*desktop, contender, samples); });
    }

    Measured measured;
    const std::array<std::pair<const std::string*, Samples*>, 2> contenders{
        {{&program, &measured.program}, {&baseline, &measured.baseline}}};
    int turn = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const Step& step : steps) {
            bothInTurn(turn++, [&](std::size_t i) {
                step(*contenders.at(i).first, probe, *contenders.at(i).second);
            });
        }
        std::fprintf(stderr, "round %d of %d done\n", round + 1, rounds);
    }
    return measured;
}

// The table of medians, ratios and their intervals, one row a metric.
void printTable(const Measured& measured)
{
    std::printf("\n| %-32s | %10s | %10s | %6s | %13s | %-13s |\n", "median", "sdl-test", "baseline", "ratio",
                "95 % interval", "beyond noise?");
    std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(34, '-').c_str(), std::string(12, '-').c_str(),
                std::string(12, '-').c_str(), std::string(8, '-').c_str(), std::string(15, '-').c_str(),
                std::string(15, '-').c_str());
    for (std::size_t row = 0; row < MetricCount; ++row) {
        const auto metric = static_cast<Metric>(row);
        const std::vector<double>& ours = measured.program.byMetric.at(metric);
        const std::vector<double>& theirs = measured.baseline.byMetric.at(metric);
        if (ours.empty()) {
            continue; // measured on desktops only, or one that cannot minimise
        }
        // Pairs are only pairs if both programs have a figure for each step.
        const PairedRatio ratio =
            ours.size() == theirs.size() ? pairedRatio(ours, theirs, confidence) : PairedRatio{};
        const auto [interval, differs] = verdict(ratio);
        std::printf("| %-32s | %10.3f | %10.3f | %6.3f | %13s | %-13s |\n", metricNames.at(row),
                    measured.program.median(metric), measured.baseline.median(metric), ratio.median,
                    interval.c_str(), differs.c_str());
    }
    std::printf(
        "\nratio: the median of the paired ratios sdl-test / baseline, one pair a round (%d for start-up);\n"
        "95 %% interval: the sign test's for that median (from 6 pairs on); beyond noise: whether it leaves "
        "out 1\n",
        startupSamples);
}

// Measures both programs and prints the report: the conditions, the table,
// and sdl-test's pace against the refresh.
void measureAndReport(const std::string& program, const std::string& baseline, const std::string& probe,
                      int rounds, const DesktopDriver* desktop)
{
    const int reportedRate = refreshRate();
    const double loadAtStart = loadAverage();
    const Measured measured = measureRounds(program, baseline, probe, rounds, desktop);

    std::printf("%d rounds of sdl-test and the baseline, interleaved (%d start-up samples a round); "
                "load average %.2f at the start, %.2f at the end, %u cores\n",
                rounds, startupSamples, loadAtStart, loadAverage(), std::thread::hardware_concurrency());
    // Both programs take SDL's render driver from the environment alike.
    const char* renderDriver = std::getenv("SDL_RENDER_DRIVER");
    std::printf("render driver: %s\n", renderDriver != nullptr && *renderDriver != '\0'
                                           ? renderDriver
                                           : "SDL's default (SDL_RENDER_DRIVER not set)");
    printTable(measured);
    // A virtual X server reports no refresh rate; its vertical sync then
    // shows as the typical interval of both programs' paced runs.
    std::vector<double> intervals = measured.program.byMetric.at(MedianInterval);
    const std::vector<double>& baselineIntervals = measured.baseline.byMetric.at(MedianInterval);
    intervals.insert(intervals.end(), baselineIntervals.begin(), baselineIntervals.end());
    const double period = reportedRate > 0 ? 1000.0 / reportedRate : quantile(intervals, 0.5);
    const double fps = measured.program.median(FramesPerSecond);
    std::printf("\nrefresh period %.3f ms (%s); sdl-test with vertical sync: %.2f frames per second, "
                "%.2f %% of the refresh rate\n",
                period, reportedRate > 0 ? "reported by SDL" : "median interval of all paced runs", fps,
                fps * period / 10.0);
}

// How both programs keep pace with one refresh rate: each one's paced runs.
struct PaceSamples {
    std::vector<double> framesPerSecond;
    std::vector<double> p1Interval; // ms
    std::vector<double> medianInterval;
    std::vector<double> p99Interval;
};

void measurePace(const std::string& program, const std::string& probe, PaceSamples& samples)
{
    const RunResult run = runOnce(program, probe, longRunFrames, {});
    samples.framesPerSecond.push_back(run.probe.at("fps"));
    samples.p1Interval.push_back(run.probe.at("p1_interval_ns") / 1e6);
    samples.medianInterval.push_back(run.probe.at("median_interval_ns") / 1e6);
    samples.p99Interval.push_back(run.probe.at("p99_interval_ns") / 1e6);
}

void printPaceHeader(const DesktopDriver& desktop, const std::string& output, int rounds)
{
    std::printf("%d rounds of sdl-test and the baseline, interleaved, %ld frames a run, on %s's output %s; "
                "load average %.2f at the start, %u cores\n",
                rounds, longRunFrames, desktop.name().c_str(), output.c_str(), loadAverage(),
                std::thread::hardware_concurrency());
    std::printf("\n| %7s | %11s | %8s | %8s | %6s | %13s | %-13s | %7s | %-23s |\n", "refresh", "SDL reports",
                "sdl-test", "baseline", "ratio", "95 % interval", "beyond noise?", "of rate",
                "intervals p1 / median / p99 (ms)");
    std::printf(
        "|---------|-------------|----------|----------|--------|---------------|---------------|---------|"
        "----------------------------------|\n");
}

// One rate's row: both programs' median pace, their paired ratio, and
// sdl-test's present intervals.
void printPaceRow(int rate, int reported, const PaceSamples& ours, const PaceSamples& theirs)
{
    const PairedRatio ratio = pairedRatio(ours.framesPerSecond, theirs.framesPerSecond, confidence);
    const auto [interval, differs] = verdict(ratio);
    const double fps = quantile(ours.framesPerSecond, 0.5);
    std::printf("| %4d Hz | %8d Hz | %8.2f | %8.2f | %6.3f | %13s | %-13s | %6.1f%% | %6.2f / %6.2f / "
                "%6.2f     |\n",
                rate, reported, fps, quantile(theirs.framesPerSecond, 0.5), ratio.median, interval.c_str(),
                differs.c_str(), fps * 100.0 / rate, quantile(ours.p1Interval, 0.5),
                quantile(ours.medianInterval, 0.5), quantile(ours.p99Interval, 0.5));
    std::fflush(stdout);
}

// With the desktop's first output set to each rate in turn, the paced runs
// of both programs, interleaved: one row a rate, or the desktop's reason
// where it cannot set that rate.
void measureRefreshRates(const DesktopDriver& desktop, const std::vector<int>& rates,
                         const std::string& program, const std::string& baseline, const std::string& probe,
                         int rounds)
{
    const DriverAnswer outputs = desktop.run("outputs");
    const std::string output = outputs.output.substr(0, outputs.output.find(' '));
    if (outputs.status != 0 || output.empty()) {
        throw std::runtime_error(desktop.name() + " lists no outputs:\n" + outputs.error);
    }
    printPaceHeader(desktop, output, rounds);
    for (const int rate : rates) {
        const DriverAnswer set = desktop.run("output", {"mode", output, std::to_string(rate)});
        if (set.status == DesktopDriver::cannot) {
            std::printf("| %4d Hz | cannot: %s\n", rate, set.error.c_str());
            continue;
        }
        if (set.status != 0) {
            throw std::runtime_error(desktop.name() + " could not set " + std::to_string(rate) + " Hz:\n" +
                                     set.error);
        }
        sleepFor(std::chrono::seconds(1));
        const int reported = refreshRate();
        std::array<PaceSamples, 2> paces; // sdl-test's, the baseline's
        for (int round = 0; round < rounds; ++round) {
            bothInTurn(round,
                       [&](std::size_t i) { measurePace(i == 0 ? program : baseline, probe, paces.at(i)); });
        }
        printPaceRow(rate, reported, paces[0], paces[1]);
    }
    std::printf(
        "\nsdl-test and baseline: median frames per second; ratio: the median of the paired ratios "
        "sdl-test / baseline, one pair a round, with the sign test's interval; of rate: sdl-test's frames "
        "per second over the rate set; intervals: sdl-test's, the medians over its runs\n");
}

// "30,60,120,144" as numbers; nothing if any is no whole number of Hz.
std::optional<std::vector<int>> parseRates(const std::string& text)
{
    std::vector<int> rates;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        if (item.empty() || item.size() > 4 || item.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(item) == 0) {
            return std::nullopt;
        }
        rates.push_back(std::stoi(item));
        start = comma + 1;
    }
    return rates;
}

} // namespace

int main(int argc, char** argv)
{
    std::optional<std::vector<int>> rates;
    if (argc == 7) {
        rates = parseRates(argv[6]);
    }
    if (argc < 4 || argc > 7 || (argc == 7 && !rates)) {
        std::fprintf(stderr, "usage: %s PROGRAM BASELINE PROBE [ROUNDS [DESKTOP/PATH [RATES]]]\n", argv[0]);
        return 2;
    }
    const int rounds = argc > 4 ? std::max(1, static_cast<int>(std::strtol(argv[4], nullptr, 10))) : 8;
    std::optional<std::pair<std::string, DesktopPath>> chosen;
    if (argc >= 6) {
        chosen = chosenDesktop(argv[5]);
        if (!chosen) {
            return 2;
        }
    }
    struct sigaction action = {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    try {
        std::unique_ptr<DesktopDriver> desktop;
        if (chosen) {
            desktop = std::make_unique<DesktopDriver>(chosen->first);
            startDesktop(*desktop, chosen->second);
        }
        if (rates) {
            measureRefreshRates(*desktop, *rates, argv[1], argv[2], argv[3], rounds);
        } else {
            measureAndReport(argv[1], argv[2], argv[3], rounds, desktop.get());
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench-driver: %s\n", error.what());
        return 1;
    }
    return 0;
}
