// The spinning textured cube, from the real binary with the frame probe: the mesh
// and texture set-up as the driver received them, the per-frame matrices, and
// pictures compared with the outline worked out from the scene's constants.
#include "cube_reference.h"
#include "cube_silhouette.h"
#include "png_fixture.h"
#include "probe_run.h"
#include "xvfb.h"

#include <glm/gtc/matrix_transform.hpp>
#include "case_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace {

::testing::AssertionResult matchesSilhouette(const Image& frame, const CubeSilhouette& cube,
                                             const std::string& name) {
    if (frame.empty()) {
        return ::testing::AssertionFailure() << "no frame was read back";
    }
    const SilhouetteMismatch m = compareWithSilhouette(frame, cube);
    // Mesa llvmpipe follows GL's rasterisation rules, so pixels more than 1.5 px from
    // the outline are decided: none may differ.
    if (m.cubePixels > 1000 && m.yellowInsideCube == 0 && m.notYellowOutside == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << m.yellowInsideCube << " of " << m.cubePixels << " cube pixels are background, "
           << m.notYellowOutside << " background pixels are not yellow; frame saved as "
           << keepForInspection(frame, name);
}

class SceneTest : public ::testing::Test {
  protected:
    Xvfb server;
    WorkDir dir;
};

const std::filesystem::path FACE = sourceDir() / "awesomeface.png";

// The word after "->" on the first line of this call: the name or location GL gave.
std::string resultOf(const ProbeRun& run, const std::string& call) {
    const std::vector<std::string> found = calls(run, call);
    if (found.empty()) {
        ADD_FAILURE() << "no " << call;
        return "?";
    }
    return found[0].substr(found[0].rfind(' ') + 1);
}

// The whole frame against the reference worked out without GL, at clock readings
// that show the faces in different ways.
struct PictureCase {
    const char* name;
    double seconds;
    int face;     // a face, in row order, that must be in view
    long atLeast; // with at least this many pixels
};
void PrintTo(const PictureCase& c, std::ostream* os) {
    *os << c.name;
}

class CubePicture : public SceneTest, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(CubePicture, MatchesTheReferenceEverywhere) {
    const PictureCase& c = GetParam();
    dir.withProjectData();
    const ProbeRun run = runProbed(server.display(), dir, pinnedAt(std::to_string(c.seconds)));
    ASSERT_TRUE(exitedWith(run.exit, 0));
    EXPECT_EQ(run.exit.output, "");
    ASSERT_EQ(run.lastFrame.width(), 800);
    ASSERT_EQ(run.lastFrame.height(), 600);
    ReferenceDifference d;
    EXPECT_TRUE(
        matchesReference(run.lastFrame, c.seconds, std::string("cube-") + c.name, FACE, &d));
    EXPECT_GE(d.facePixels[static_cast<size_t>(c.face)], c.atLeast) << "the case shows too little";
}

INSTANTIATE_TEST_SUITE_P(
    Times, CubePicture,
    ::testing::Values(
        // The face z = 0.5 square on, with the file's top row at its bottom.
        PictureCase{"FrontSquareOn", 0.0, 1, 60000},
        // 65 degrees, no multiple of 90: a wrong axis or sense of turn cannot pass by symmetry.
        PictureCase{"MidTurn", 1.3, 1, 10000},
        // 77.5 degrees: the face z = 0.5 almost edge-on, sampled from its smallest levels.
        PictureCase{"FaceNearEdgeOn", 1.55, 1, 2000},
        // The face z = -0.5 in front, the others behind it: the depth test decides.
        PictureCase{"BackFacesHidden", 2.9, 0, 30000},
        // The face x = 0.5 toward the viewer.
        PictureCase{"RightFaceInView", 5.55, 3, 30000}),
    CaseName());

// A full turn takes 7.2 s. The angle is reduced in double before it becomes a float,
// so the two frames are the same, pixel for pixel.
TEST_F(SceneTest, FullTurnAfterSevenPointTwoSeconds) {
    dir.withProjectData();
    const ProbeRun start = runProbed(server.display(), dir, pinnedAt("0"));
    const ProbeRun turned = runProbed(server.display(), dir, pinnedAt("7.2"));
    ASSERT_FALSE(start.lastFrame.empty());
    const Difference d = compare(start.lastFrame, turned.lastFrame);
    EXPECT_EQ(d.max, 0) << keepForInspection(turned.lastFrame, "full-turn");
}

// The picture follows the clock alone: how many frames came before does not matter.
TEST_F(SceneTest, RotationDependsOnTimeNotFrames) {
    dir.withProjectData();
    const ProbeRun few = runProbed(server.display(), dir, pinnedAt("2.0", 2));
    const ProbeRun many = runProbed(server.display(), dir, pinnedAt("0,0.3,0.9,1.4,2.0", 9));
    const Difference d = compare(few.lastFrame, many.lastFrame);
    EXPECT_EQ(d.max, 0) << keepForInspection(many.lastFrame, "time-not-frames");
}

// After a resize to a shape that is not 4:3 the viewport follows, the projection does not.
TEST_F(SceneTest, ResizedWindowStretchesTheCube) {
    dir.withProjectData();
    ProbeOptions options = pinnedAt("1.3");
    options.resizeWidth = 400;
    options.resizeHeight = 600;
    const ProbeRun run = runProbed(server.display(), dir, options);
    ASSERT_TRUE(exitedWith(run.exit, 0));
    ASSERT_EQ(run.lastFrame.width(), 400);
    ASSERT_EQ(run.lastFrame.height(), 600);
    EXPECT_TRUE(matchesReference(run.lastFrame, 1.3, "stretched", FACE));
    const std::string program = resultOf(run, "glCreateProgram");
    const std::string location = resultOf(run, "glGetUniformLocation " + program + " projection");
    const std::vector<std::string> uploads = calls(run, "glUniformMatrix4fv " + location);
    EXPECT_EQ(uploads.size(), calls(run, "glfwSwapBuffers").size()) << "one upload a frame";
    for (const std::string& line : uploads) {
        EXPECT_NEAR(numbers(line)[3], 1.0 / std::tan(M_PI / 8) / (4.0 / 3.0), 1e-6) << line;
    }
}

// The vertex table as the driver received it: exactly the cube's 36 vertices, each
// corner with its own texture coordinate.
TEST_F(SceneTest, MeshIsTheUnitCubeWithWholeTextureFaces) {
    dir.withProjectData();
    const ProbeRun run = runProbed(server.display(), dir, pinnedAt("0", 1));
    EXPECT_EQ(calls(run, "glBufferData"),
              std::vector<std::string>{"glBufferData 0x8892 720 0x88e4"});
    const std::vector<std::string> uploads = calls(run, "glBufferData.floats");
    ASSERT_EQ(uploads.size(), 1u);
    const std::vector<double> v = numbers(uploads[0]);
    ASSERT_EQ(v.size(), 180u);
    const char* field[5] = {"x", "y", "z", "u", "v"};
    for (size_t i = 0; i < v.size(); ++i) {
        EXPECT_EQ(v[i], cubeVertices()[i]) << "row " << i / 5 << ", " << field[i % 5];
    }
}

TEST_F(SceneTest, MeshAndTextureSetUp) {
    dir.withProjectData();
    const ProbeRun run = runProbed(server.display(), dir, pinnedAt("0", 2));
    EXPECT_TRUE(callsInOrder(
        run.trace,
        {"glGenVertexArrays 1", "glGenBuffers 1", "glBindVertexArray", "glBindBuffer 0x8892",
         "glBufferData 0x8892 720 0x88e4", "glVertexAttribPointer 0 3 0x1406 0 20 0",
         "glEnableVertexAttribArray 0", "glVertexAttribPointer 1 2 0x1406 0 20 12",
         "glEnableVertexAttribArray 1", "glGenTextures 1", "glBindTexture 0xde1",
         "glTexParameteri 0xde1 0x2802 0x2901", "glTexParameteri 0xde1 0x2803 0x2901",
         "glTexImage2D 0xde1 0 0x1907 512 512 0 0x1908 0x1401 1", "glGenerateMipmap 0xde1",
         "glCreateShader"}));
    EXPECT_EQ(calls(run, "glTexParameteri").size(), 2u) << "the filters stay at GL's defaults";
    EXPECT_EQ(calls(run, "glBindTexture").size(), 1u) << "bound once, for the whole run";
    EXPECT_TRUE(calls(run, "glActiveTexture").empty()) << "unit 0 throughout";
    EXPECT_EQ(calls(run, "glBindBuffer").size(), 1u) << "nothing is unbound";
}

// Every frame: the clock read once, the program made current, the vertex array bound,
// three look-ups by name and three uploads of the expected matrices, one 36-vertex draw.
TEST_F(SceneTest, PerFrameMatricesAndDraw) {
    dir.withProjectData();
    const std::vector<double> times{0.0, 1.3, 4.1};
    const ProbeRun run = runProbed(server.display(), dir, pinnedAt("0,1.3,4.1", 3));
    ASSERT_TRUE(exitedWith(run.exit, 0));
    EXPECT_EQ(calls(run, "glfwGetTime").size(), 3u);
    EXPECT_EQ(calls(run, "glDrawArrays"), std::vector<std::string>(3, "glDrawArrays 0x4 0 36"));
    EXPECT_EQ(calls(run, "glGetUniformLocation").size(), 9u) << "looked up anew every frame";

    const glm::dmat4 view = glm::translate(glm::dmat4(1.0), glm::dvec3(0, 0, -3));
    const glm::dmat4 projection = glm::perspective(M_PI / 4.0, 4.0 / 3.0, 0.1, 100.0);
    const std::vector<std::string> uploads = calls(run, "glUniformMatrix4fv");
    ASSERT_EQ(uploads.size(), 9u);
    for (size_t frame = 0; frame < times.size(); ++frame) {
        const glm::dmat4 model = glm::rotate(glm::dmat4(1.0), times[frame] * 50.0 * M_PI / 180.0,
                                             glm::dvec3(0.5, 1.0, 0.0));
        const glm::dmat4 expected[3] = {model, view, projection};
        for (int m = 0; m < 3; ++m) {
            const std::vector<double> got = numbers(uploads[frame * 3 + m]);
            ASSERT_EQ(got.size(), 19u); // location, count, transpose, 16 floats
            EXPECT_EQ(got[1], 1);
            EXPECT_EQ(got[2], 0) << "not transposed";
            for (int i = 0; i < 16; ++i) {
                EXPECT_NEAR(got[3 + i], expected[m][i / 4][i % 4], 2e-6)
                    << "frame " << frame << " matrix " << m << " element " << i;
            }
        }
    }
}

// A program without one of the three uniforms still draws; the missing one is at -1.
TEST_F(SceneTest, ProgramWithoutViewUniformStillDraws) {
    dir.withProjectData();
    dir.write("shaders/shader.vs", R"(#version 330 core
layout (location = 0) in vec3 aPos;
layout (location = 1) in vec2 aTexCoord;
uniform mat4 model;
uniform mat4 projection;
out vec2 texCoord;
void main() {
    gl_Position = projection * (model * vec4(aPos, 1.0) + vec4(0.0, 0.0, -3.0, 0.0));
    texCoord = aTexCoord;
}
)");
    const ProbeRun run = runProbed(server.display(), dir, pinnedAt("1.3"));
    EXPECT_TRUE(exitedWith(run.exit, 0));
    EXPECT_EQ(run.exit.output, "");
    EXPECT_EQ(resultOf(run, "glGetUniformLocation " + resultOf(run, "glCreateProgram") + " view"),
              "-1");
    EXPECT_TRUE(calls(run, "glError").empty()) << "an upload to -1 is no error";
    // The same placement written another way: the same picture.
    EXPECT_TRUE(matchesReference(run.lastFrame, 1.3, "no-view-uniform", FACE));
}

// Texture orientation and channel counts, with four-colour fixtures of the test's own.
// With the decoder's flip off, the file's top row is at v = 0: at t = 0 the face
// toward the viewer shows the file's top half at the bottom of the screen.
struct FixtureCase {
    const char* name;
    int colourType;
    int bitDepth;
    bool interlaced;
};
void PrintTo(const FixtureCase& c, std::ostream* os) {
    *os << c.name;
}

class FaceOrientation : public SceneTest, public ::testing::WithParamInterface<FixtureCase> {};

TEST_P(FaceOrientation, TopOfTheFileAtTheBottomOfTheFrontFace) {
    const FixtureCase& c = GetParam();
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
    dir.withProjectShaders().write("awesomeface.png", encodePng(fixture));
    const ProbeRun run = runProbed(server.display(), dir, pinnedAt("0"));
    ASSERT_EQ(run.exit.output, "");
    EXPECT_FALSE(calls(run, "glTexImage2D 0xde1 0 0x1907 64 64 0 0x1908 0x1401 1").empty());
    ASSERT_FALSE(run.lastFrame.empty());
    EXPECT_TRUE(
        matchesReference(run.lastFrame, 0, std::string("face-") + c.name, dir / "awesomeface.png"));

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
            // llvmpipe filters within one flat quadrant here: the colour comes back exact.
            EXPECT_EQ(got[ch], expected[i][ch])
                << "spot " << i << " channel " << ch << "; frame saved as "
                << keepForInspection(run.lastFrame, std::string("face-") + c.name);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, FaceOrientation,
    ::testing::Values(FixtureCase{"Rgba", 6, 8, false}, FixtureCase{"Rgb", 2, 8, false},
                      FixtureCase{"Grey", 0, 8, false}, FixtureCase{"GreyAlpha", 4, 8, false},
                      FixtureCase{"Rgba16", 6, 16, false}, FixtureCase{"Rgb16", 2, 16, false},
                      FixtureCase{"Palette", 3, 8, false},
                      FixtureCase{"RgbaInterlaced", 6, 8, true}),
    CaseName());

// Files that cannot be the face: one "error picture load", no upload, and the cube
// is still drawn, black, since GL samples the incomplete texture as opaque black.
struct BadImageCase {
    const char* name;
    std::string bytes; // "missing": no file at all
};
void PrintTo(const BadImageCase& c, std::ostream* os) {
    *os << c.name;
}

std::string validPng(uint32_t width, uint32_t height) {
    PngImage fixture;
    fixture.width = width;
    fixture.height = height;
    fixture.samples.assign(static_cast<size_t>(width) * height * 4, 0x80);
    return encodePng(fixture);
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

class BadImage : public SceneTest, public ::testing::WithParamInterface<BadImageCase> {};

TEST_P(BadImage, ReportsOnceAndDrawsTheCubeBlack) {
    const BadImageCase& c = GetParam();
    dir.withProjectShaders();
    if (c.bytes != "missing") {
        dir.write("awesomeface.png", c.bytes);
    }
    const ProbeRun run = runProbed(server.display(), dir, pinnedAt("1.3"));
    EXPECT_TRUE(exitedWith(run.exit, 0));
    EXPECT_EQ(run.exit.output, "error picture load\n");
    EXPECT_TRUE(calls(run, "glTexImage2D").empty());
    EXPECT_TRUE(calls(run, "glGenerateMipmap").empty());
    ASSERT_FALSE(run.lastFrame.empty());
    const CubeSilhouette cube(1.3);
    long notBlack = 0;
    for (int y = 0; y < run.lastFrame.height(); ++y) {
        for (int x = 0; x < run.lastFrame.width(); ++x) {
            notBlack += cube.at(x, y) == Expect::Cube && run.lastFrame.at(x, y) != Rgb{0, 0, 0};
        }
    }
    EXPECT_EQ(notBlack, 0) << keepForInspection(run.lastFrame, std::string("bad-image-") + c.name);
    EXPECT_TRUE(matchesSilhouette(run.lastFrame, cube, std::string("bad-image-") + c.name));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadImage,
    ::testing::Values(BadImageCase{"Missing", "missing"}, BadImageCase{"Empty", ""},
                      BadImageCase{"TruncatedInSignature", validPng(4, 4).substr(0, 5)},
                      BadImageCase{"TruncatedInData", validPng(32, 32).substr(0, 200)},
                      BadImageCase{"NotAnImage", "this is a text file, not a picture\n"},
                      BadImageCase{"GifUnderPngName", gifBytes()},
                      BadImageCase{"BmpUnderPngName", bmpBytes()},
                      BadImageCase{"PnmUnderPngName", "P6\n2 2\n255\n" + std::string(12, '\x7f')},
                      BadImageCase{"JpegStartUnderPngName",
                                   std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11)},
                      BadImageCase{"WiderThanTheCap", validPng(8193, 1)}),
    CaseName());

TEST_F(SceneTest, ImageExactlyAtTheCapLoads) {
    dir.withProjectShaders().write("awesomeface.png", validPng(8192, 1));
    const ProbeRun run = runProbed(server.display(), dir, pinnedAt("0"));
    EXPECT_EQ(run.exit.output, "");
    EXPECT_FALSE(calls(run, "glTexImage2D 0xde1 0 0x1907 8192 1").empty());
}

} // namespace
