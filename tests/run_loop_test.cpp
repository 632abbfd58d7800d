/*
 * Tests the run loop's event handling and the expected picture without opening a window. Hand-made
 * events go straight to isStopRequest, or through SDL's real queue to drainEvents, which reports a
 * stop by clearing the caller's flag. The picture tests share one rendering, made before the first
 * of them and freed after the last, and read single pixels from it. They vouch for the reference
 * that a captured window can be compared with.
 */
#include "expected_picture.hpp"
#include "run_loop.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Zeroes the whole event first, so that fields not set here have a known value. SDL_Keysym takes
// the scancode before the key code, the reverse of this function's parameters; both are separate
// so that a test can make them disagree.
SDL_Event keyEvent(Uint32 type, SDL_Keycode sym, SDL_Scancode scancode, Uint16 modifiers = KMOD_NONE,
                   Uint8 repeat = 0)
{
    SDL_Event event{};
    event.type = type;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = repeat;
    event.key.keysym = {scancode, sym, modifiers, 0};
    return event;
}

SDL_Event windowEvent(SDL_WindowEventID id)
{
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = static_cast<Uint8>(id);
    return event;
}

SDL_Event ofType(Uint32 type)
{
    SDL_Event event{};
    event.type = type;
    return event;
}

// One event and the verdict expected for it. The name becomes part of the test's name, so it must
// be unique and hold only letters, digits or underscores.
struct StopCase {
    const char* name = nullptr;
    SDL_Event event{};
    bool stops = false;
};

class StopRequest : public testing::TestWithParam<StopCase> {};

TEST_P(StopRequest, IsRecognised)
{
    EXPECT_EQ(isStopRequest(GetParam().event), GetParam().stops);
}

INSTANTIATE_TEST_SUITE_P(
    Events, StopRequest,
    testing::Values(
        StopCase{"Quit", ofType(SDL_QUIT), true},
        StopCase{"EscapePressed", keyEvent(SDL_KEYDOWN, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE), true},
        StopCase{"EscapeAutoRepeat", keyEvent(SDL_KEYDOWN, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, KMOD_NONE, 1),
                 true},
        StopCase{"ShiftEscape", keyEvent(SDL_KEYDOWN, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, KMOD_LSHIFT), true},
        StopCase{"CtrlEscape", keyEvent(SDL_KEYDOWN, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, KMOD_RCTRL), true},
        StopCase{"AltEscape", keyEvent(SDL_KEYDOWN, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, KMOD_LALT), true},
        // The key code decides, not the physical key: a layout may move Escape.
        StopCase{"EscapeCodeOnOtherKey", keyEvent(SDL_KEYDOWN, SDLK_ESCAPE, SDL_SCANCODE_CAPSLOCK), true},
        StopCase{"OtherCodeOnEscapeKey", keyEvent(SDL_KEYDOWN, SDLK_q, SDL_SCANCODE_ESCAPE), false},
        StopCase{"EscapeReleased", keyEvent(SDL_KEYUP, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE), false},
        StopCase{"OtherKeyPressed", keyEvent(SDL_KEYDOWN, SDLK_a, SDL_SCANCODE_A), false},
        StopCase{"OtherKeyReleased", keyEvent(SDL_KEYUP, SDLK_a, SDL_SCANCODE_A), false},
        StopCase{"WindowExposed", windowEvent(SDL_WINDOWEVENT_EXPOSED), false},
        StopCase{"WindowFocusLost", windowEvent(SDL_WINDOWEVENT_FOCUS_LOST), false},
        StopCase{"WindowMinimised", windowEvent(SDL_WINDOWEVENT_MINIMIZED), false},
        // Closing a window is not a stop by itself; SDL follows it with SDL_QUIT.
        StopCase{"WindowClose", windowEvent(SDL_WINDOWEVENT_CLOSE), false},
        StopCase{"MouseMotion", ofType(SDL_MOUSEMOTION), false},
        StopCase{"TextInput", ofType(SDL_TEXTINPUT), false}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// Drains a real SDL event queue; needs SDL's event subsystem but no display.
class EventQueue : public testing::Test {
protected:
    // A failed assertion here keeps the test body from running, as there would be no queue to
    // test.
    void SetUp() override { ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError(); }
    void TearDown() override { SDL_Quit(); }

    // SDL_PushEvent returns 1 only when the event was queued; 0 means that a filter dropped it.
    // The assertion leaves just this helper, so the test goes on after a failed push.
    static void push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }

    // Counts without removing: with a null buffer SDL_PeepEvents returns the number of matching
    // events, and the limit of 0 does not apply. Pumping first brings in events still waiting
    // outside the queue.
    static int queued()
    {
        SDL_PumpEvents();
        return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
};

TEST_F(EventQueue, EmptyQueueKeepsRunning)
{
    bool running = true;
    drainEvents(running);
    EXPECT_TRUE(running);
}

TEST_F(EventQueue, DrainingGoesOnAfterAStopRequest)
{
    // The stop request goes in first: a drain that returned on it would leave the other three
    // events behind, and the count below would not be 0.
    push(ofType(SDL_QUIT));
    push(keyEvent(SDL_KEYDOWN, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE));
    push(keyEvent(SDL_KEYDOWN, SDLK_a, SDL_SCANCODE_A));
    push(windowEvent(SDL_WINDOWEVENT_EXPOSED));

    bool running = true;
    drainEvents(running);

    EXPECT_FALSE(running);
    EXPECT_EQ(queued(), 0);
}

TEST_F(EventQueue, StopIsNeverTakenBack)
{
    push(keyEvent(SDL_KEYUP, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE));
    push(keyEvent(SDL_KEYDOWN, SDLK_a, SDL_SCANCODE_A));

    // Starts as if an earlier drain had seen the stop; the two ordinary events must not set the
    // flag to true again.
    bool running = false;
    drainEvents(running);

    EXPECT_FALSE(running);
}

// The picture as SDL's own software renderer draws it.
class TestPicture : public testing::Test {
protected:
    // Rendered once for the suite, since the tests only read it. The pointer belongs to the suite,
    // and is null outside its run.
    static void SetUpTestSuite() { picture = new std::vector<Rgb>(renderExpectedPicture()); }
    static void TearDownTestSuite()
    {
        delete picture;
        picture = nullptr;
    }
    // Pixels lie row by row, so (110, 240) is at index 240 * pictureWidth + 110. An x of
    // pictureWidth or more would read from a later row.
    static Rgb at(int x, int y)
    {
        return (*picture)[static_cast<std::size_t>(y) * pictureWidth + static_cast<std::size_t>(x)];
    }

    static std::vector<Rgb>* picture;
};

std::vector<Rgb>* TestPicture::picture = nullptr;

TEST_F(TestPicture, ShowsEveryDrawingStepAtItsProbes)
{
    for (const Probe& probe : probes) {
        const Rgb seen = at(probe.x, probe.y);
        EXPECT_EQ(seen, probe.colour) << probe.what << " at (" << probe.x << ", " << probe.y << ") is "
                                      << int{seen.r} << "," << int{seen.g} << "," << int{seen.b};
    }
}

TEST_F(TestPicture, OutlineIsOnePixelWideAllAround)
{
    // Row 240 and column 110 lie clear of the line.
    for (int x = 99; x <= 300; ++x) {
        // The rectangle covers x 100 to 299, 200 pixels: background at 99 and 300, outline at 100
        // and 299, fill between. The column below does the same for y 100 to 249.
        const Rgb expected = (x == 99 || x == 300) ? lightGrey : (x == 100 || x == 299) ? black : red;
        ASSERT_EQ(at(x, 240), expected) << "row 240, x " << x;
    }
    for (int y = 99; y <= 250; ++y) {
        const Rgb expected = (y == 99 || y == 250) ? lightGrey : (y == 100 || y == 249) ? black : red;
        ASSERT_EQ(at(110, y), expected) << "column 110, y " << y;
    }
}

TEST_F(TestPicture, UsesOnlyTheFourColours)
{
    // Looks at every pixel, so a blended shade at an edge, which the probes could miss, fails too.
    // The assertion stops at the first one instead of reporting thousands.
    for (const Rgb& pixel : *picture) {
        ASSERT_TRUE(pixel == lightGrey || pixel == red || pixel == black || pixel == blue)
            << int{pixel.r} << "," << int{pixel.g} << "," << int{pixel.b};
    }
}

} // namespace
