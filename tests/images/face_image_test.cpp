// The face image as the real binary loads it under Xvfb: PNGs of every kind shown
// with their own colours and the file's top row at v = 0, and one table of every
// file that is not a face image the program can use, each with what must happen:
// shown, or "error picture load" once and the cube drawn black. Whatever the file,
// the run never crashes, raises no GL error and keeps drawing.
#include "cube_reference.h"
#include "cube_silhouette.h"
#include "png_fixture.h"
#include "probe_run.h"
#include "scene.h"
#include "xvfb.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using cases::operator<<; // each case prints as its name

class FaceImage : public XvfbTest {};

// Texture orientation and channel counts, with four-colour fixtures of the test's own.
// With the decoder's flip off, the file's top row is at v = 0: at t = 0 the face
// toward the viewer shows the file's top half at the bottom of the screen.
struct KindCase {
    const char* name;
    int colourType;
    int bitDepth;
    bool interlaced;
};
class FaceImageKind : public FaceImage, public ::testing::WithParamInterface<KindCase> {};

TEST_P(FaceImageKind, ShownWithItsOwnColoursTopRowAtTheBottomOfTheFrontFace) {
    const KindCase& c = GetParam();
    const bool grey = c.colourType == 0 || c.colourType == 4;
    // Greys for the grey files, colours otherwise; alpha varies and must be dropped.
    const Quadrants q =
        grey ? Quadrants{{40, 40, 40, 255},
                         {110, 110, 110, 80},
                         {180, 180, 180, 0},
                         {240, 240, 240, 255}}
             : Quadrants{
                   {200, 30, 30, 255}, {30, 200, 30, 80}, {30, 30, 200, 0}, {230, 230, 230, 255}};
    const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
    PngImage fixture;
    fixture.width = 64;
    fixture.height = 64;
    fixture.colourType = c.colourType;
    fixture.bitDepth = c.bitDepth;
    fixture.interlaced = c.interlaced;
    if (c.colourType == 3) {
        fixture.palette = {200, 30, 30, 30, 200, 30, 30, 30, 200, 230, 230, 230};
        const Quadrants indices{{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}};
        fixture.samples = quadrantSamples(64, 64, 1, indices);
    } else {
        fixture.samples = quadrantSamples(64, 64, channels[c.colourType], q);
    }
    if (c.bitDepth == 16) { // each sample twice: v * 257, which decodes back to v
        std::vector<uint8_t> wide;
        for (uint8_t s : fixture.samples) {
            wide.insert(wide.end(), {s, s});
        }
        fixture.samples = wide;
    }
    dir.withProjectShaders().write(scene::IMAGE_FILE, encodePng(fixture));
    const ProbeRun run = runProbed(server.display(), dir, pinnedAt("0"));
    ASSERT_TRUE(exitedWith(run.exit, 0));
    ASSERT_EQ(run.exit.output, "");
    EXPECT_FALSE(calls(run, "glTexImage2D 0xde1 0 0x1907 64 64 0 0x1908 0x1401 1").empty());
    ASSERT_FALSE(run.lastFrame.empty()) << "no frame was read back";
    EXPECT_TRUE(
        matchesReference(run.lastFrame, 0, std::string("face-") + c.name, dir / scene::IMAGE_FILE));

    const CubeSilhouette cube(0);
    const glm::dvec2 screenSpot[4] = {
        cube.project({-0.25, -0.25, 0.5}), // bottom left on screen: the file's top left
        cube.project({0.25, -0.25, 0.5}),  // bottom right: the file's top right
        cube.project({-0.25, 0.25, 0.5}),  // top left: the file's bottom left
        cube.project({0.25, 0.25, 0.5}),   // top right: the file's bottom right
    };
    const uint8_t* expected[4] = {q.topLeft, q.topRight, q.bottomLeft, q.bottomRight};
    for (int i = 0; i < 4; ++i) {
        const Rgb got =
            run.lastFrame.at(static_cast<int>(screenSpot[i].x), static_cast<int>(screenSpot[i].y));
        for (int ch = 0; ch < 3; ++ch) {
            // The drivers filter within one flat quadrant here: the colour comes back exact.
            EXPECT_EQ(got[ch], expected[i][ch])
                << "spot " << i << " channel " << ch << "; frame saved as "
                << keepForInspection(run.lastFrame, std::string("face-") + c.name);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FaceImageKind,
    ::testing::Values(KindCase{"Rgba", 6, 8, false}, KindCase{"Rgb", 2, 8, false},
                      KindCase{"Grey", 0, 8, false}, KindCase{"GreyAlpha", 4, 8, false},
                      KindCase{"Rgba16", 6, 16, false}, KindCase{"Rgb16", 2, 16, false},
                      KindCase{"Palette", 3, 8, false}, KindCase{"RgbaInterlaced", 6, 8, true}),
    CaseName());

// The fixtures below are of one colour, this grey in every channel, so that every
// pixel of a cube that shows one is that grey, however it is filtered.
const uint8_t GREY = 0x60;

std::string greyPng(uint32_t width, uint32_t height) {
    PngImage fixture;
    fixture.width = width;
    fixture.height = height;
    fixture.samples.assign(static_cast<size_t>(width) * height * 4, GREY);
    return encodePng(fixture);
}

// A PNG whose header declares a size its body cannot hold.
std::string hugeHeaderTinyBody(uint32_t width, uint32_t height) {
    const std::string small = greyPng(2, 2);
    std::string header;
    for (uint32_t v : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            header += static_cast<char>(v >> shift);
        }
    }
    header += std::string("\x08\x06\x00\x00\x00", 5);
    return small.substr(0, 8) + pngChunk("IHDR", header) + small.substr(33);
}

// A PNG whose data chunk declares far more bytes than the file holds: the decoder
// reserves the declared length (here almost 2 GiB) before it finds the data short.
std::string chunkLongerThanTheFile() {
    std::string png = greyPng(2, 2);
    const size_t idat = png.find("IDAT") - 4;
    png.replace(idat, 4, std::string("\x7f\xff\xff\xf0", 4));
    return png;
}

std::string withByteChanged(std::string bytes, size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
    return bytes;
}

std::string randomBytes(size_t count) {
    std::mt19937 generator(20261220);
    std::string bytes;
    for (size_t i = 0; i < count; ++i) {
        bytes += static_cast<char>(generator() & 0xff);
    }
    return bytes;
}

// A 1x1 GIF, written out by its parts.
std::string gifBytes() {
    std::string gif = "GIF89a";
    gif += std::string("\x01\x00\x01\x00\x80\x00\x00", 7);              // 1x1, global table of 2
    gif += std::string("\xff\x00\x00\x00\x00\xff", 6);                  // red, blue
    gif += std::string("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10); // image descriptor
    gif += std::string("\x02\x02\x44\x01\x00", 5); // LZW: one pixel of colour 0
    return gif + ";";
}

// A 2x2 24-bit BMP.
std::string bmpBytes() {
    std::string bmp = "BM";
    bmp += std::string("\x46\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00", 12);
    bmp += std::string("\x28\x00\x00\x00\x02\x00\x00\x00\x02\x00\x00\x00\x01\x00\x18\x00", 16);
    bmp += std::string(24, '\0');
    bmp += std::string(16, '\x7f'); // two rows of 2 pixels, padded to 8 bytes each
    return bmp;
}

const std::string MISSING = "(missing)";
const std::string DIRECTORY = "(a directory)";

struct FileCase {
    const char* name;
    std::string bytes; // the file, or MISSING, or DIRECTORY
    bool shown;        // loaded and uploaded; otherwise "error picture load"
};
class FaceImageFile : public FaceImage, public ::testing::WithParamInterface<FileCase> {};

TEST_P(FaceImageFile, ShownOrReportedOnceAndTheRunGoesOn) {
    const FileCase& c = GetParam();
    dir.withProjectShaders();
    if (c.bytes == DIRECTORY) {
        std::filesystem::create_directories(dir / scene::IMAGE_FILE);
    } else if (c.bytes != MISSING) {
        dir.write(scene::IMAGE_FILE, c.bytes);
    }
    const ProbeRun run = runProbed(server.display(), dir, pinnedAt(PINNED_CLOCK));
    EXPECT_TRUE(exitedWith(run.exit, 0));
    EXPECT_EQ(run.exit.output, c.shown ? "" : std::string(scene::NO_PICTURE) + "\n");
    EXPECT_EQ(calls(run, "glTexImage2D").size(), c.shown ? 1u : 0u);
    EXPECT_EQ(calls(run, "glGenerateMipmap").size(), c.shown ? 1u : 0u);
    EXPECT_EQ(calls(run, "glfwSwapBuffers").size(), 3u);
    EXPECT_TRUE(calls(run, "glError").empty()) << calls(run, "glError")[0];
    // A refused file leaves the texture without an image, which GL samples as black.
    const std::string name = std::string("image-") + c.name;
    const CubeSilhouette cube(PINNED_CLOCK);
    ASSERT_TRUE(matchesSilhouette(run.lastFrame, cube, name));
    const Rgb colour = c.shown ? Rgb{GREY, GREY, GREY} : Rgb{0, 0, 0};
    long other = 0;
    for (int y = 0; y < run.lastFrame.height(); ++y) {
        for (int x = 0; x < run.lastFrame.width(); ++x) {
            other += cube.at(x, y) == Expect::Cube && run.lastFrame.at(x, y) != colour;
        }
    }
    EXPECT_EQ(other, 0) << "cube pixels of another colour; "
                        << keepForInspection(run.lastFrame, name);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FaceImageFile,
    ::testing::Values(
        FileCase{"Missing", MISSING, false}, FileCase{"Empty", "", false},
        FileCase{"DirectoryInItsPlace", DIRECTORY, false},
        FileCase{"TruncatedInSignature", greyPng(4, 4).substr(0, 5), false},
        FileCase{"TruncatedInHeader", greyPng(4, 4).substr(0, 20), false},
        FileCase{"TruncatedAfterHeader", greyPng(4, 4).substr(0, 33), false},
        FileCase{"TruncatedInData", greyPng(32, 32).substr(0, 200), false},
        FileCase{"BadZlibHeader", withByteChanged(greyPng(4, 4), 41), false},
        FileCase{"NotAnImage", "this is a text file, not a picture\n", false},
        FileCase{"RandomBytes", randomBytes(4096), false},
        FileCase{"SignatureThenRandomBytes", greyPng(1, 1).substr(0, 8) + randomBytes(512), false},
        // Only the PNG decoder is compiled in: other formats under the name are refused.
        FileCase{"GifUnderPngName", gifBytes(), false},
        FileCase{"BmpUnderPngName", bmpBytes(), false},
        FileCase{"PnmUnderPngName", "P6\n2 2\n255\n" + std::string(12, '\x7f'), false},
        FileCase{"JpegStartUnderPngName", std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11),
                 false},
        // Sizes: a header over the cap, or far over it, or of no width, or one whose data
        // cannot be there, is refused; exactly at the cap loads.
        FileCase{"WiderThanTheCap", greyPng(8193, 1), false},
        FileCase{"ExactlyAtTheCap", greyPng(8192, 1), true},
        FileCase{"HugeHeaderTinyBody", hugeHeaderTinyBody(8000, 8000), false},
        FileCase{"HeaderFarOverTheCap", hugeHeaderTinyBody(0x7fffffff, 0x7fffffff), false},
        FileCase{"ZeroWidthHeader", hugeHeaderTinyBody(0, 2), false},
        FileCase{"ChunkLongerThanTheFile", chunkLongerThanTheFile(), false},
        // The decoder does not check chunk CRCs: the picture is shown as it is.
        FileCase{"BadCrc", withByteChanged(greyPng(4, 4), 30), true},
        FileCase{"OneByOne", greyPng(1, 1), true}),
    CaseName());

} // namespace
