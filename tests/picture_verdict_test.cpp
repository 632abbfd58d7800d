// picture-verdict, the judge of ./run's screenshot: the README's picture is
// exact, a picture with a drawing step missing or of another size is named as
// such, and a file that is no image is an error, not a verdict.

#include "child_process.hpp"
#include "expected_picture.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using namespace std::chrono_literals;

// What one run of the judge gave. The tests below expect status 0 for an exact picture, 1 for a
// picture that differs and 2 for a file that cannot be judged.
struct Verdict {
    // Stays -1 when no exit status was obtained, a value that none of the tests expects.
    int status = -1;
    std::string output;
};

// Only standard output is captured; standard error is discarded, so a message written there never
// shows up in `output`.
Verdict verdictOn(const std::string& file)
{
    ChildProcess verdict({PICTURE_VERDICT, file}, {{"PATH=/usr/bin:/bin"}, Stream::Captured, Stream::Null});
    const std::optional<int> status = verdict.waitForExit(60s);
    // A run that has not ended after 60 seconds gives -1, so it fails the status check of
    // whichever test called.
    return {status ? exitStatusOf(*status) : -1, verdict.output()};
}

// The header is text, the pixels raw bytes, three each, row by row. Nothing compares the number of
// pixels with width * height, so the caller must pass matching values. The stream closes on
// return, so the file is complete before the judge opens it.
void writePpm(const std::string& path, const std::vector<Rgb>& pixels, int width, int height)
{
    std::ofstream file(path, std::ios::binary);
    file << "P6\n" << width << " " << height << "\n255\n";
    for (const Rgb& pixel : pixels) {
        file.put(static_cast<char>(pixel.r)).put(static_cast<char>(pixel.g)).put(static_cast<char>(pixel.b));
    }
}

TEST(PictureVerdict, TheReadmePictureIsExact)
{
    const Verdict verdict = verdictOn(SOURCE_DIR "/docs/test-picture.png");
    EXPECT_EQ(verdict.status, 0);
    EXPECT_EQ(verdict.output, "exact\n");
}

// Sends an unaltered picture through writePpm, which shows that the differences expected below
// come from the changed pixels and not from the way the file is written.
TEST(PictureVerdict, TheRenderedPictureIsExact)
{
    const TemporaryFolder folder("picture-verdict");
    writePpm(folder.path() + "/rendered.ppm", renderExpectedPicture(), pictureWidth, pictureHeight);
    const Verdict verdict = verdictOn(folder.path() + "/rendered.ppm");
    EXPECT_EQ(verdict.status, 0);
    EXPECT_EQ(verdict.output, "exact\n");
}

TEST(PictureVerdict, AMissingFillIsNamed)
{
    std::vector<Rgb> picture = renderExpectedPicture();
    // Counted here so that the expected total follows the rendered picture; 480000 is 800 * 600.
    int changed = 0;
    for (Rgb& pixel : picture) {
        if (pixel == red) {
            pixel = lightGrey;
            ++changed;
        }
    }
    const TemporaryFolder folder("picture-verdict");
    writePpm(folder.path() + "/no-fill.ppm", picture, pictureWidth, pictureHeight);
    const Verdict verdict = verdictOn(folder.path() + "/no-fill.ppm");
    EXPECT_EQ(verdict.status, 1);
    EXPECT_EQ(verdict.output,
              std::to_string(changed) +
                  " of 480000 pixels differ\n"
                  "  fill, below the line at (150, 220) is 240,240,240\n"
                  "  fill, just inside the top-left corner at (101, 101) is 240,240,240\n"
                  "  fill, just inside the bottom-right corner at (298, 248) is 240,240,240\n");
}

TEST(PictureVerdict, AnotherSizeIsNamed)
{
    const TemporaryFolder folder("picture-verdict");
    // 307200 pixels of plain background: the content differs too, yet the size must be the only
    // thing reported.
    writePpm(folder.path() + "/small.ppm", std::vector<Rgb>(std::size_t{640} * 480, lightGrey), 640, 480);
    const Verdict verdict = verdictOn(folder.path() + "/small.ppm");
    EXPECT_EQ(verdict.status, 1);
    EXPECT_EQ(verdict.output, "the picture is 640x480, not 800x600\n");
}

TEST(PictureVerdict, AFileThatIsNoImageIsAnError)
{
    const TemporaryFolder folder("picture-verdict");
    // The temporary stream closes at the end of this statement, so the text is on file before the
    // judge reads it.
    std::ofstream(folder.path() + "/text.png") << "not an image\n";
    const Verdict verdict = verdictOn(folder.path() + "/text.png");
    EXPECT_EQ(verdict.status, 2);
    EXPECT_EQ(verdict.output, "");
}

} // namespace
