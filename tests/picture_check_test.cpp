// The read-back of the first frame, on frames that SDL's software renderer
// draws into surfaces of the formats screens use: the test picture passes,
// also with the colours that a 16-bit screen rounds and with thin shapes a
// pixel off, as GPUs rasterise them; a frame without one drawing step fails,
// naming that step.

#include "picture_check.hpp"
#include "run_loop.hpp"
#include "test_picture.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

enum class Step : std::uint8_t { None, Clear, Fill, Outline, Line };

struct FrameCase {
    const char* name = nullptr;
    Uint32 format = SDL_PIXELFORMAT_ARGB8888;
    Step missing = Step::None;
    SDL_Point lineOffset{0, 0};
    int outlineGrowth = 0; // pixels the outline lies outside the fill, on each side
    // What the check must say; empty for a frame that passes. The initializer
    // keeps g++'s -Wmissing-field-initializers quiet where cases leave it out.
    std::string fault = {}; // NOLINT(readability-redundant-member-init)
    int width = 800;
    int height = 600;
};

void setColour(SDL_Renderer* renderer, SDL_Color colour)
{
    SDL_SetRenderDrawColor(renderer, colour.r, colour.g, colour.b, colour.a);
}

// The test picture, less the missing step and with the shapes moved as asked.
void draw(SDL_Renderer* renderer, const FrameCase& frame)
{
    if (frame.missing != Step::Clear) {
        setColour(renderer, backgroundColour);
        SDL_RenderClear(renderer);
    }
    if (frame.missing != Step::Fill) {
        setColour(renderer, fillColour);
        SDL_RenderFillRect(renderer, &testRect);
    }
    if (frame.missing != Step::Outline) {
        const int growth = frame.outlineGrowth;
        const SDL_Rect outline{testRect.x - growth, testRect.y - growth, testRect.w + 2 * growth,
                               testRect.h + 2 * growth};
        setColour(renderer, outlineColour);
        SDL_RenderDrawRect(renderer, &outline);
    }
    if (frame.missing != Step::Line) {
        const SDL_Point offset = frame.lineOffset;
        setColour(renderer, lineColour);
        SDL_RenderDrawLine(renderer, lineStart.x + offset.x, lineStart.y + offset.y, lineEnd.x + offset.x,
                           lineEnd.y + offset.y);
    }
}

// What the check says of `frame`, drawn into a new surface: all zeros,
// black, as a frame that nothing cleared.
std::string faultOf(const FrameCase& frame)
{
    const std::unique_ptr<SDL_Surface, decltype(&SDL_FreeSurface)> surface(
        SDL_CreateRGBSurfaceWithFormat(0, frame.width, frame.height, SDL_BITSPERPIXEL(frame.format),
                                       frame.format),
        SDL_FreeSurface);
    const std::unique_ptr<SDL_Renderer, decltype(&SDL_DestroyRenderer)> renderer(
        surface ? SDL_CreateSoftwareRenderer(surface.get()) : nullptr, SDL_DestroyRenderer);
    if (!renderer) {
        return std::string("no software renderer: ") + SDL_GetError();
    }
    draw(renderer.get(), frame);
    return testPictureFault(renderer.get());
}

class FirstFrame : public testing::TestWithParam<FrameCase> {};

TEST_P(FirstFrame, IsJudgedByEachDrawingStep)
{
    EXPECT_EQ(faultOf(GetParam()), GetParam().fault);
}

// The margin that 16-bit colours need does not hide a missing step; the
// colour found is SDL's rounding of the background.
TEST(FirstFrameInRgb565, WithoutItsFillNamesTheFill)
{
    const std::string fault = faultOf({.name = "", .format = SDL_PIXELFORMAT_RGB565, .missing = Step::Fill});
    EXPECT_TRUE(fault.starts_with("the fill: ") && fault.ends_with(" at (150, 220), not 200,0,0")) << fault;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FirstFrame,
    testing::Values(FrameCase{.name = "TestPicture"},
                    FrameCase{.name = "TestPictureInRgb565", .format = SDL_PIXELFORMAT_RGB565},
                    FrameCase{.name = "TestPictureInRgb888", .format = SDL_PIXELFORMAT_RGB888},
                    FrameCase{.name = "LineAPixelLower", .lineOffset = {0, 1}},
                    FrameCase{.name = "LineAPixelLeft", .lineOffset = {-1, 0}},
                    FrameCase{.name = "OutlineAPixelOutside", .outlineGrowth = 1},
                    FrameCase{.name = "NothingDrawn",
                              .missing = Step::Clear,
                              .fault = "the background: 0,0,0 at (20, 20), not 240,240,240"},
                    FrameCase{.name = "NoFill",
                              .missing = Step::Fill,
                              .fault = "the fill: 240,240,240 at (150, 220), not 200,0,0"},
                    FrameCase{.name = "NoOutline",
                              .missing = Step::Outline,
                              .fault = "the outline: 200,0,0 at (200, 100) and near it, not 0,0,0"},
                    FrameCase{.name = "NoLine",
                              .missing = Step::Line,
                              .fault = "the line: 240,240,240 at (85, 75) and near it, not 0,0,200"},
                    FrameCase{.name = "LineThreePixelsLower",
                              .lineOffset = {0, 3},
                              .fault = "the line: 240,240,240 at (85, 75) and near it, not 0,0,200"},
                    // An output smaller than the window shows less: what it holds still counts.
                    FrameCase{.name = "SmallerOutput", .width = 320, .height = 240},
                    FrameCase{.name = "SmallerOutputWithoutFill",
                              .missing = Step::Fill,
                              .fault = "the fill: 240,240,240 at (150, 220), not 200,0,0",
                              .width = 320,
                              .height = 240}),
    [](const testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

} // namespace
