// Runs sdl-test and the bare-SDL baseline interleaved under the frame probe
// and prints one table of medians with the ratio program / baseline.
//
//   bench-driver PROGRAM BASELINE PROBE [ROUNDS [DESKTOP_DRIVER STATE_DIR]]
//
// Runs on the display that the environment names (DISPLAY, WAYLAND_DISPLAY,
// SDL_VIDEODRIVER). On a desktop started by one of the test drivers in
// tests/desktops, given with its state folder, it also measures the CPU time
// each program takes while its window is shown and while it is minimised.

#include "probe_results.hpp"
#include "process_cpu.hpp"
#include "spawn.hpp"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Vertically synchronised runs; the long one spans the probe's allocation count
// (frames 100 to 200). Without vertical sync the offscreen loop is much faster.
constexpr long shortRunFrames = 40;
constexpr long longRunFrames = 360;
constexpr long offscreenFrames = 50000;
constexpr int startupSamples = 5;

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

// The probe writes its results into a folder that this run makes for itself
// (mkdtemp: mode 0700, a name no one can guess), removed when the driver exits.
class ResultsFolder {
public:
    ResultsFolder()
    {
        const char* temporary = std::getenv("TMPDIR");
        std::string pattern = std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") +
                              "/sdl-test-bench-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        folder = pattern;
        file = folder + "/probe.txt";
    }
    ~ResultsFolder()
    {
        std::remove(file.c_str());
        rmdir(folder.c_str());
    }
    ResultsFolder(const ResultsFolder&) = delete;
    ResultsFolder& operator=(const ResultsFolder&) = delete;
    ResultsFolder(ResultsFolder&&) = delete;
    ResultsFolder& operator=(ResultsFolder&&) = delete;

    std::string folder;
    std::string file;
};

const std::string& probeResultsPath()
{
    static const ResultsFolder results;
    return results.file;
}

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

    pid_t pid = -1;
    try {
        pid = spawnChild({program}, environment);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        std::exit(1);
    }

    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s ended abnormally (wait status %d)\n", program.c_str(), status);
        std::exit(1);
    }

    RunResult result;
    result.probe = readProbeResults(resultsPath);
    std::remove(resultsPath.c_str());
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

struct Samples {
    std::array<std::vector<double>, MetricCount> byMetric;
    void add(Metric metric, double value) { byMetric.at(metric).push_back(value); }
    double median(Metric metric) const { return quantile(byMetric.at(metric), 0.5); }
    // Interquartile range as a share of the median: how far one run strays.
    double spreadPercent(Metric metric) const
    {
        const std::vector<double>& values = byMetric.at(metric);
        const double middle = median(metric);
        return middle != 0 ? 100.0 * (quantile(values, 0.75) - quantile(values, 0.25)) / middle : 0.0;
    }
};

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

// A desktop that one of the test drivers started, and its driver's commands.
struct Desktop {
    std::string driver;
    std::string state;

    // The driver's exit status for `command`, or -1 if it did not end normally.
    int run(const std::string& command) const
    {
        // The driver gets a login's bare environment, as in the tests.
        const pid_t pid =
            spawnChild({driver, command, state}, loginEnvironment(), {{STDERR_FILENO, STDERR_FILENO}});
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// What the driver answers when its desktop cannot do a thing.
constexpr int unsupported = 3;

// A run with the window shown, then minimised; ended by SIGTERM, as a
// session's end would, which must end it with status 0.
void measureMinimised(const Desktop& desktop, const std::string& program, Samples& samples)
{
    constexpr int settleSeconds = 1;
    constexpr std::chrono::seconds sample(5);
    const pid_t pid = spawnChild({program}, currentEnvironment());
    int waits = 0;
    while (desktop.run("shell") != 0) {
        if (++waits > 300) {
            std::fprintf(stderr, "%s: the desktop shows no window titled \"SDL Test\"\n", program.c_str());
            std::exit(1);
        }
        usleep(100'000);
    }
    sleep(settleSeconds);
    samples.add(CpuShown, cpuPercentOver(pid, sample));
    const int minimise = desktop.run("minimise");
    if (minimise == 0) {
        sleep(settleSeconds);
        samples.add(CpuMinimised, cpuPercentOver(pid, sample));
    } else if (minimise != unsupported) {
        std::fprintf(stderr, "the desktop could not minimise %s\n", program.c_str());
        std::exit(1);
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s ended abnormally on SIGTERM (wait status %d)\n", program.c_str(), status);
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || argc == 6 || argc > 7) {
        std::fprintf(stderr, "usage: %s PROGRAM BASELINE PROBE [ROUNDS [DESKTOP_DRIVER STATE_DIR]]\n",
                     argv[0]);
        return 2;
    }
    const std::optional<Desktop> desktop =
        argc == 7 ? std::optional<Desktop>(Desktop{argv[5], argv[6]}) : std::nullopt;
    const std::string probe = argv[3];
    const int rounds = argc > 4 ? std::max(1, static_cast<int>(std::strtol(argv[4], nullptr, 10))) : 4;
    const int reportedRate = refreshRate();

    struct Contender {
        std::string path;
        Samples samples;
    };
    std::array<Contender, 2> contenders{{{argv[1], {}}, {argv[2], {}}}};
    Samples& programSamples = contenders[0].samples;
    Samples& baselineSamples = contenders[1].samples;

    using Step = std::function<void(const std::string&, const std::string&, Samples&)>;
    std::vector<Step> steps(startupSamples, measureStartup);
    steps.emplace_back(measureFrames);
    steps.emplace_back(measureOffscreen);
    if (desktop) {
        steps.emplace_back([&desktop](const std::string& program, const std::string& /*probe*/,
                                      Samples& samples) { measureMinimised(*desktop, program, samples); });
    }

    // Each step runs both programs back to back, and the one that goes first
    // alternates, so that drift on the machine falls on both alike.
    std::size_t first = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const Step& step : steps) {
            for (const std::size_t i : {first, 1 - first}) {
                step(contenders[i].path, probe, contenders[i].samples);
            }
            first = 1 - first;
        }
        std::fprintf(stderr, "round %d of %d done\n", round + 1, rounds);
    }

    std::printf("%d rounds of sdl-test and the baseline, interleaved (%d start-up samples a round)\n", rounds,
                startupSamples);
    std::printf("\n| %-32s | %10s | %10s | %6s | %13s |\n", "median", "sdl-test", "baseline", "ratio",
                "IQR % (s / b)");
    std::printf("|%s|%s|%s|%s|%s|\n", std::string(34, '-').c_str(), std::string(12, '-').c_str(),
                std::string(12, '-').c_str(), std::string(8, '-').c_str(), std::string(15, '-').c_str());
    for (std::size_t row = 0; row < MetricCount; ++row) {
        const auto metric = static_cast<Metric>(row);
        if (programSamples.byMetric.at(metric).empty()) {
            continue; // measured on desktops only, or one that cannot minimise
        }
        const double ours = programSamples.median(metric);
        const double floor = baselineSamples.median(metric);
        std::printf("| %-32s | %10.3f | %10.3f | %6.3f | %5.1f / %5.1f |\n", metricNames.at(row), ours, floor,
                    floor != 0 ? ours / floor : 0.0, programSamples.spreadPercent(metric),
                    baselineSamples.spreadPercent(metric));
    }
    // A virtual X server reports no refresh rate; its vertical sync then
    // shows as the typical interval of both programs' paced runs.
    std::vector<double> intervals = programSamples.byMetric.at(MedianInterval);
    const std::vector<double>& baselineIntervals = baselineSamples.byMetric.at(MedianInterval);
    intervals.insert(intervals.end(), baselineIntervals.begin(), baselineIntervals.end());
    const double period = reportedRate > 0 ? 1000.0 / reportedRate : quantile(intervals, 0.5);
    const double fps = programSamples.median(FramesPerSecond);
    std::printf("\nrefresh period %.3f ms (%s); sdl-test with vertical sync: %.2f frames per second, "
                "%.2f %% of the refresh rate\n",
                period, reportedRate > 0 ? "reported by SDL" : "median interval of all paced runs", fps,
                fps * period / 10.0);
    return 0;
}
