// The built program on desktops with two outputs side by side, and with one
// output at scale 2: the layouts that a driver's `start` makes on request
// (tests/desktops/README.md). The program asks for a window centred on
// display 0 and draws 800x600 pixels without asking for high-DPI drawing;
// which output shows the window, and at what size, is SDL's and the
// desktop's choice. So each case records what it saw and checks what must
// hold whatever they choose: the window lies within one output, and its
// client area, read at the output's physical pixels, is the whole test
// picture scaled up by an integer factor, in place: each pixel the picture's
// scaled nearest-neighbour, or a blend of the picture's pixels around its
// place, as a compositor that filters makes (pixelsNoScalingExplains in
// harness/picture_comparison.hpp). Whether it is exact, with no filtering
// (each of its pixels a square of factor x factor equal pixels), is
// recorded: a compositor that filters as it scales blurs the edges, which
// the user sees and docs/desktops.md reports.
//
// Recorded as GoogleTest properties: layout, video_path; output (the output
// that shows the window), window_at (its client area's X,Y on that output,
// in the desktop's coordinates), centred (yes or no); sdl_display_0 (X Y W
// H NAME, as SDL sees it on that path, from sdl-displays) and
// on_sdl_display_0 (whether the window's output is at that display's
// position); logical_size (the client area in the client's own units: its
// physical pixels over the output's scale), buffer_size (the picture's own
// pixels), factor (physical pixels per picture pixel, each way) and exact. With
// SDL_TEST_CAPTURE_DIR set, the capture is saved there as
// DESKTOP_PATH_LAYOUT.ppm.

#include "desktop_driver.hpp"
#include "suite_support.hpp"

#include <algorithm>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A change of the outputs while the window is shown, as its user makes one:
// each step is the arguments of the driver's `output`, where "own" stands
// for the output that shows the window.
struct OutputChange {
    std::string name;
    std::vector<std::vector<std::string>> steps;
};

// A step's arguments with "own" replaced by `output`.
std::vector<std::string> stepOn(std::vector<std::string> step, const std::string& output)
{
    std::replace(step.begin(), step.end(), std::string("own"), output);
    return step;
}

// "output mode HEADLESS-1 30", say.
std::string described(const std::vector<std::string>& step)
{
    std::string text = "output";
    for (const std::string& argument : step) {
        text += " " + argument;
    }
    return text;
}

struct LayoutCase {
    std::string desktop;
    DesktopPath path;
    std::string layout;
    std::size_t outputs = 1; // how many outputs the layout has
    double scale = 1;        // and their scale
    OutputChange change;     // none for the layouts alone
};

void PrintTo(const LayoutCase& param, std::ostream* out)
{
    *out << param.desktop << " " << param.path.name << " " << param.layout << " " << param.change.name;
}

// Each desktop's paths where SDL is told which to take, in each layout.
std::vector<LayoutCase> layoutCases()
{
    std::vector<LayoutCase> found;
    for (const std::string& desktop : DesktopDriver::desktops()) {
        for (const DesktopPath& path : DesktopDriver::paths(desktop)) {
            if (path.name == "default") {
                continue;
            }
            found.push_back({desktop, path, "two-outputs", 2, 1.0, {}});
            found.push_back({desktop, path, "scale-2", 1, 2.0, {}});
        }
    }
    return found;
}

// A monitor plugged in; the window's own monitor unplugged, so that the
// window must go to the other; its refresh rate changed down and up; its
// scale changed to 1 and back to 2 (at scale 2 on the one output of 1280x1024
// pixels the window would not fit).
std::vector<LayoutCase> outputChangeCases()
{
    const std::vector<std::pair<std::string, OutputChange>> changes{
        {"one", {"output_added", {{"add"}}}},
        {"two-outputs", {"own_output_removed", {{"remove", "own"}}}},
        {"one", {"refresh_changed", {{"mode", "own", "30"}, {"mode", "own", "144"}}}},
        {"scale-2", {"scale_changed", {{"scale", "own", "1"}, {"scale", "own", "2"}}}},
    };
    std::vector<LayoutCase> found;
    for (const std::string& desktop : DesktopDriver::desktops()) {
        for (const DesktopPath& path : DesktopDriver::paths(desktop)) {
            if (path.name == "default") {
                continue;
            }
            for (const auto& [layout, change] : changes) {
                found.push_back({desktop, path, layout, layout == "two-outputs" ? 2U : 1U,
                                 layout == "scale-2" ? 2.0 : 1.0, change});
            }
        }
    }
    return found;
}

std::string layoutCaseName(const testing::TestParamInfo<LayoutCase>& info)
{
    std::string layout = info.param.change.name.empty() ? info.param.layout : info.param.change.name;
    std::replace(layout.begin(), layout.end(), '-', '_');
    return info.param.desktop + "_" + info.param.path.name + "_" + layout;
}

struct Rectangle {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool contains(const Rectangle& inner) const
    {
        return inner.x >= x && inner.y >= y && inner.x + inner.width <= x + width &&
               inner.y + inner.height <= y + height;
    }
};

// An output as the driver's `outputs` lists it: NAME X Y W H SCALE.
struct Output {
    std::string name;
    Rectangle area;
    double scale = 0;
};

std::vector<Output> parseOutputs(const std::string& text)
{
    std::vector<Output> outputs;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        Output output;
        if (words >> output.name >> output.area.x >> output.area.y >> output.area.width >>
            output.area.height >> output.scale) {
            outputs.push_back(output);
        }
    }
    return outputs;
}

// How a capture compares with the test picture scaled up by the integer
// factor that its size gives (0: its size is no such multiple).
struct Comparison {
    int factor = 0;
    std::size_t differing = 0;   // pixels unlike the picture scaled nearest-neighbour
    std::size_t unexplained = 0; // pixels that no filtering of the picture explains
    std::size_t blue = 0;        // pixels exactly the line's blue
    bool exact() const { return factor != 0 && differing == 0; }
    // The whole picture, in place, scaled up exactly or with filtering.
    bool shown() const { return factor != 0 && unexplained == 0; }
};

Comparison compare(const Image& image, const std::vector<Rgb>& picture)
{
    Comparison result;
    for (const Rgb& pixel : image.pixels) {
        result.blue += pixel == blue ? 1 : 0;
    }
    const int factor = image.width / pictureWidth;
    if (factor == 0 || image.width != factor * pictureWidth || image.height != factor * pictureHeight) {
        return result;
    }
    result.factor = factor;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (image.pixels[static_cast<std::size_t>(y) * image.width + x] !=
                picture[static_cast<std::size_t>(y / factor) * pictureWidth + x / factor]) {
                ++result.differing;
            }
        }
    }
    result.unexplained = result.differing == 0 ? 0 : pixelsNoScalingExplains(image, factor, picture);
    return result;
}

std::string summary(const Image& image, const Comparison& comparison)
{
    return std::to_string(image.width) + "x" + std::to_string(image.height) + " pixels, " +
           std::to_string(comparison.differing) + " unlike the picture scaled by " +
           std::to_string(comparison.factor) + " (" + std::to_string(comparison.unexplained) +
           " that no filtering explains), " + std::to_string(comparison.blue) + " exactly the line's blue";
}

class OnDesktopOutputs : public testing::TestWithParam<LayoutCase> {
protected:
    void SetUp() override
    {
        RecordProperty("layout", GetParam().layout);
        // A driver that has no such change at all says so before its
        // desktop starts.
        if (!GetParam().change.steps.empty()) {
            const DriverAnswer answer =
                desktop_.run("output", stepOn(GetParam().change.steps.front(), "none"));
            if (answer.status == DesktopDriver::cannot) {
                GTEST_SKIP() << answer.error;
            }
        }
        const DriverAnswer start = desktop_.start(GetParam().layout);
        if (start.status == DesktopDriver::cannot) {
            GTEST_SKIP() << start.error;
        }
        ASSERT_EQ(start.status, 0) << "the desktop did not start:\n" << start.error;
    }

    // Polls until the window shows the test picture exactly at an integer
    // factor, or the same filtered picture twice in a row; the last capture
    // and how it compares.
    std::pair<ShownWindow, Comparison> waitForScaledPicture(ChildProcess& program)
    {
        static const std::vector<Rgb> picture = renderExpectedPicture();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
        ShownWindow last;
        Comparison comparison;
        while (std::chrono::steady_clock::now() < deadline && !program.hasExited()) {
            if (std::optional<ShownWindow> window = desktop_.captureProgramWindow()) {
                const bool same = comparison.shown() && window->image.pixels == last.image.pixels;
                last = std::move(*window);
                comparison = compare(last.image, picture);
                if (comparison.exact() || (same && comparison.shown())) {
                    break;
                }
            }
            std::this_thread::sleep_for(desktop_.pollInterval());
        }
        return {last, comparison};
    }

    // The desktop's outputs, as its driver lists them.
    std::vector<Output> outputs()
    {
        const DriverAnswer listed = desktop_.run("outputs");
        EXPECT_EQ(listed.status, 0) << listed.error;
        return parseOutputs(listed.output);
    }

    // The window's client area, and the one output of `shown` that holds it;
    // nothing, and a failure, if no single output does.
    std::optional<std::pair<Rectangle, Output>> windowPlace(const std::vector<Output>& shown)
    {
        const DriverAnswer geometry = desktop_.run("geometry");
        Rectangle client;
        if (!(std::istringstream(geometry.output) >> client.x >> client.y >> client.width >> client.height)) {
            ADD_FAILURE() << "geometry: " << geometry.output << geometry.error;
            return std::nullopt;
        }
        std::vector<const Output*> holding;
        for (const Output& output : shown) {
            if (output.area.contains(client)) {
                holding.push_back(&output);
            }
        }
        if (holding.size() != 1) {
            std::ostringstream listing;
            for (const Output& output : shown) {
                listing << output.name << " " << output.area.x << "," << output.area.y << " "
                        << output.area.width << "x" << output.area.height << "\n";
            }
            ADD_FAILURE() << "no single output holds the client area at " << geometry.output << "outputs:\n"
                          << listing.str();
            return std::nullopt;
        }
        return std::pair{client, *holding.front()};
    }

    // Display 0 as SDL sees it on this path, from sdl-displays, recorded;
    // nothing, and a failure, if sdl-displays fails.
    std::optional<Rectangle> sdlDisplayZero()
    {
        ChildProcess displays({SDL_DISPLAYS_EXECUTABLE},
                              {desktopClientEnvironment(desktop_, GetParam().path)});
        const std::optional<int> end = displays.waitForExit(20s);
        if (!end || exitStatusOf(*end) != 0) {
            ADD_FAILURE() << "sdl-displays: " << displays.error();
            return std::nullopt;
        }
        std::istringstream lines(displays.output());
        std::string videoDriver;
        std::string line;
        std::getline(lines, videoDriver);
        std::getline(lines, line);
        Rectangle area;
        int index = -1;
        if (!(std::istringstream(line) >> index >> area.x >> area.y >> area.width >> area.height)) {
            ADD_FAILURE() << "sdl-displays: " << displays.output();
            return std::nullopt;
        }
        RecordProperty("sdl_display_0", line.substr(line.find(' ') + 1));
        return area;
    }

    // Where the window is: on which output, at what position in it, at what
    // size in the client's own units, whichever units the desktop places it
    // in (its physical pixels over the output's scale).
    void recordPlacement(const Image& image, const Rectangle& client, const Output& shown,
                         const Rectangle& displayZero)
    {
        const int x = client.x - shown.area.x;
        const int y = client.y - shown.area.y;
        RecordProperty("output", shown.name);
        RecordProperty("window_at", std::to_string(x) + "," + std::to_string(y));
        RecordProperty("centred",
                       2 * x + client.width == shown.area.width && 2 * y + client.height == shown.area.height
                           ? "yes"
                           : "no");
        RecordProperty("on_sdl_display_0",
                       shown.area.x == displayZero.x && shown.area.y == displayZero.y ? "yes" : "no");
        RecordProperty("logical_size", std::to_string(static_cast<int>(image.width / shown.scale)) + "x" +
                                           std::to_string(static_cast<int>(image.height / shown.scale)));
    }

    DesktopDriver desktop_{GetParam().desktop};
};

class OnDesktopLayout : public OnDesktopOutputs {};

TEST_P(OnDesktopLayout, ShowsThePictureWithinOneOutput)
{
    const std::vector<Output> listed = outputs();
    ASSERT_EQ(listed.size(), GetParam().outputs) << "the desktop's outputs";
    for (const Output& output : listed) {
        EXPECT_EQ(output.scale, GetParam().scale) << output.name;
    }

    // What SDL takes for display 0 on this path, asked before the program
    // starts, so that it is no window of the desktop.
    const std::optional<Rectangle> displayZero = sdlDisplayZero();
    if (!displayZero) {
        return; // a failure already
    }

    std::unique_ptr<ChildProcess> program =
        startProgram({desktopClientEnvironment(desktop_, GetParam().path)});
    const auto [window, comparison] = waitForScaledPicture(*program);
    saveCapture(desktop_, layoutCaseName({GetParam(), 0}), false);
    ASSERT_TRUE(comparison.shown())
        << "the window never showed the whole test picture at an integer factor; last seen: "
        << summary(window.image, comparison) << "\nstderr:\n"
        << program->error();
    const int factor = comparison.factor;
    RecordProperty("video_path", window.videoPath);
    RecordProperty("factor", factor);
    RecordProperty("buffer_size", std::to_string(window.image.width / factor) + "x" +
                                      std::to_string(window.image.height / factor));
    // A compositor that filters the picture as it scales it up shows it
    // blurred: what the user sees, recorded, with how far it is off.
    RecordProperty("exact", comparison.exact() ? "yes" : "no (" + summary(window.image, comparison) + ")");

    const auto place = windowPlace(listed);
    if (!place) {
        return; // a failure already
    }
    recordPlacement(window.image, place->first, place->second, *displayZero);

    const DriverAnswer key = desktop_.run("key", {"Escape"});
    EXPECT_EQ(key.status, 0) << key.error;
    expectNormalEnd(*program, 20s);
}

// After each step of the change the program runs on, and the whole picture
// shows again, on an output that is there, at an integer factor; Escape then
// ends the run as ever, with nothing more on stderr.
class WhileOutputsChange : public OnDesktopOutputs {};

TEST_P(WhileOutputsChange, KeepsShowingThePicture)
{
    RecordProperty("change", GetParam().change.name);
    const DriverAnswer listed = desktop_.run("outputs");
    if (listed.status == DesktopDriver::cannot) {
        GTEST_SKIP() << listed.error;
    }
    std::unique_ptr<ChildProcess> program =
        startProgram({desktopClientEnvironment(desktop_, GetParam().path)});
    auto [window, comparison] = waitForScaledPicture(*program);
    ASSERT_TRUE(comparison.shown()) << "before any change: " << summary(window.image, comparison)
                                    << "\nstderr:\n"
                                    << program->error();
    const auto before = windowPlace(outputs());
    if (!before) {
        return; // a failure already
    }
    const std::string own = before->second.name;

    for (const std::vector<std::string>& change : GetParam().change.steps) {
        const std::vector<std::string> step = stepOn(change, own);
        const DriverAnswer changed = desktop_.run("output", step);
        if (changed.status == DesktopDriver::cannot) {
            GTEST_SKIP() << changed.error;
        }
        const std::string what = described(step);
        ASSERT_EQ(changed.status, 0) << what << ": " << changed.error;
        std::tie(window, comparison) = waitForScaledPicture(*program);
        ASSERT_FALSE(program->hasExited())
            << "after " << what << ": " << describe(program->waitForExit(0s)) << "\n"
            << program->error();
        ASSERT_TRUE(comparison.shown())
            << "after " << what << ", last seen: " << summary(window.image, comparison);
        const std::vector<Output> now = outputs();
        const auto place = windowPlace(now);
        if (!place) {
            ADD_FAILURE() << "after " << what;
            return;
        }
        if (step.front() == "remove") {
            EXPECT_NE(place->second.name, own) << "the window is on the output removed";
        }
    }
    saveCapture(desktop_, layoutCaseName({GetParam(), 0}), false);

    const DriverAnswer key = desktop_.run("key", {"Escape"});
    EXPECT_EQ(key.status, 0) << key.error;
    expectNormalEnd(*program, 20s);
}

INSTANTIATE_TEST_SUITE_P(Layouts, OnDesktopLayout, testing::ValuesIn(layoutCases()), layoutCaseName);
INSTANTIATE_TEST_SUITE_P(OutputChanges, WhileOutputsChange, testing::ValuesIn(outputChangeCases()),
                         layoutCaseName);

} // namespace
