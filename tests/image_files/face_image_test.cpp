// Hostile data files, strange clocks and window sizes, and a long run: the real
// binary under Xvfb must report what its messages say, never crash, raise no GL
// error of its own, and keep drawing.
#include "console.h"
#include "cube_reference.h"
#include "cube_silhouette.h"
#include "png_fixture.h"
#include "probe_run.h"
#include "xvfb.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

class RobustnessTest : public ::testing::Test {
  protected:
    Xvfb server{1280, 1024};
    WorkDir dir;
};

std::string pngOf(uint32_t width, uint32_t height) {
    PngImage fixture;
    fixture.width = width;
    fixture.height = height;
    fixture.samples.assign(static_cast<size_t>(width) * height * 4, 0x60);
    return encodePng(fixture);
}

// A PNG whose header declares a size its body cannot hold.
std::string hugeHeaderTinyBody(uint32_t width, uint32_t height) {
    const std::string small = pngOf(2, 2);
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
    std::string png = pngOf(2, 2);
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

// Beyond the fixtures of the scene tests (channel counts, bit depths, other formats,
// the size cap): each case states what the program must do with it.
struct ImageCase {
    const char* name;
    std::string bytes; // "dir": a directory in the file's place
    bool shown;        // loaded and uploaded, or "error picture load"
};
void PrintTo(const ImageCase& c, std::ostream* os) {
    *os << c.name;
}

class HostileImage : public RobustnessTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(HostileImage, ShownOrReportedAndTheRunGoesOn) {
    const ImageCase& c = GetParam();
    dir.withProjectShaders();
    if (c.bytes == "dir") {
        std::filesystem::create_directories(dir / "awesomeface.png");
    } else {
        dir.write("awesomeface.png", c.bytes);
    }
    const ProbeRun run = runProbed(server.display(), dir, pinnedAt("1.3"));
    EXPECT_TRUE(exitedWith(run.exit, 0));
    EXPECT_EQ(run.exit.output, c.shown ? "" : "error picture load\n");
    EXPECT_EQ(calls(run, "glTexImage2D").size(), c.shown ? 1u : 0u);
    EXPECT_EQ(calls(run, "glfwSwapBuffers").size(), 3u);
    EXPECT_TRUE(calls(run, "glError").empty()) << calls(run, "glError")[0];
    // The images shown are of one colour, 0x60 in every channel: so is every pixel of
    // the cube; the ones refused leave it black.
    ASSERT_FALSE(run.lastFrame.empty());
    const CubeSilhouette cube(1.3);
    const Rgb colour = c.shown ? Rgb{0x60, 0x60, 0x60} : Rgb{0, 0, 0};
    long other = 0;
    for (int y = 0; y < run.lastFrame.height(); ++y) {
        for (int x = 0; x < run.lastFrame.width(); ++x) {
            other += cube.at(x, y) == Expect::Cube && run.lastFrame.at(x, y) != colour;
        }
    }
    EXPECT_EQ(other, 0) << keepForInspection(run.lastFrame, std::string("hostile-") + c.name);
    EXPECT_EQ(compareWithSilhouette(run.lastFrame, cube).notYellowOutside, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileImage,
    ::testing::Values(
        ImageCase{"TruncatedInHeader", pngOf(4, 4).substr(0, 20), false},
        ImageCase{"TruncatedAfterHeader", pngOf(4, 4).substr(0, 33), false},
        // The decoder does not check chunk CRCs: the picture is shown as it is.
        ImageCase{"BadCrc", withByteChanged(pngOf(4, 4), 30), true},
        ImageCase{"BadZlibHeader", withByteChanged(pngOf(4, 4), 41), false},
        ImageCase{"OneByOne", pngOf(1, 1), true},
        ImageCase{"HugeHeaderTinyBody", hugeHeaderTinyBody(8000, 8000), false},
        ImageCase{"HeaderFarOverTheCap", hugeHeaderTinyBody(0x7fffffff, 0x7fffffff), false},
        ImageCase{"ZeroWidthHeader", hugeHeaderTinyBody(0, 2), false},
        ImageCase{"ChunkLongerThanTheFile", chunkLongerThanTheFile(), false},
        ImageCase{"RandomBytes", randomBytes(4096), false},
        ImageCase{"SignatureThenRandomBytes", pngOf(1, 1).substr(0, 8) + randomBytes(512), false},
        ImageCase{"DirectoryInItsPlace", "dir", false}),
    CaseName());

// Shader texts with unusual bytes; the reports the driver gives for them, by label.
struct TextCase {
    const char* name;
    std::string vertex;              // replaces shaders/shader.vs
    std::vector<std::string> labels; // the reports expected
};
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

std::string projectVertex() {
    return readFile(sourceDir() / "shaders/shader.vs");
}

std::string withCrlf(const std::string& text) {
    std::string out;
    for (char ch : text) {
        out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    }
    return out;
}

std::string longLogVertex() {
    std::string text = "#version 330 core\nvoid main() {\n";
    for (int n = 0; n < 150; ++n) {
        text += "    gl_Position += vec4(notDeclared" + std::to_string(n) + ");\n";
    }
    return text + "}\n";
}

class UnusualShaderText : public RobustnessTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(UnusualShaderText, ReportsAsExpectedAndRunsOn) {
    const TextCase& c = GetParam();
    dir.withProjectData().write("shaders/shader.vs", c.vertex);
    const ProbeRun run = runProbed(server.display(), dir, pinnedAt("1.3"));
    EXPECT_TRUE(exitedWith(run.exit, 0));
    const Console console = parseConsole(run.exit.output);
    EXPECT_TRUE(console.wellFormed);
    EXPECT_TRUE(console.plainLines.empty()) << run.exit.output;
    std::vector<std::string> labels;
    for (const Report& report : console.reports) {
        labels.push_back(report.label);
        EXPECT_LE(report.log.size(), 1023u);
    }
    EXPECT_EQ(labels, c.labels) << run.exit.output;
    EXPECT_EQ(calls(run, "glfwSwapBuffers").size(), 3u);
    if (c.labels.empty()) {
        EXPECT_TRUE(matchesReference(run.lastFrame, 1.3, std::string("text-") + c.name,
                                     sourceDir() / "awesomeface.png"));
    } else {
        EXPECT_EQ(countOther(run.lastFrame, YELLOW), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusualShaderText,
    ::testing::Values(
        TextCase{"CrlfLineEnds", withCrlf(projectVertex()), {}},
        TextCase{"ByteOrderMark", "\xef\xbb\xbf" + projectVertex(), {"VERTEX", "PROGRAM"}},
        // The text goes to GL as one NUL-terminated string: it ends at the first NUL.
        TextCase{"NulAfterTheText", projectVertex() + std::string("\0garbage", 8), {}},
        TextCase{"NulInsideTheText",
                 projectVertex().substr(0, 40) + std::string(1, '\0') + projectVertex().substr(40),
                 {"VERTEX", "PROGRAM"}},
        TextCase{"InvalidUtf8InAComment", projectVertex() + "// \xff\xfe\xc3\x28\n", {}},
        TextCase{"LogLongerThanKept", longLogVertex(), {"VERTEX", "PROGRAM"}}),
    CaseName());

// Rotation angle of a model matrix read from the trace, in degrees.
double angleDegrees(const std::string& upload) {
    const std::vector<double> m = numbers(upload);
    const double trace = m[3] + m[8] + m[13];
    return std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * 180 / M_PI;
}

// Long runs: after 10^7 s (about four months) two frames 1/60 s apart still turn by
// 50/60 of a degree, as they do one second after start.
class LongRun : public RobustnessTest, public ::testing::WithParamInterface<double> {};

TEST_P(LongRun, FramesStillTurnByTheirTimeStep) {
    dir.withProjectData();
    const double t = GetParam();
    const std::string clock = std::to_string(t) + "," + std::to_string(t + 1.0 / 60);
    const ProbeRun run = runProbed(server.display(), dir, pinnedAt(clock, 2));
    ASSERT_TRUE(exitedWith(run.exit, 0));
    // The model matrix is the first upload of each frame.
    std::vector<std::string> models;
    for (const std::vector<std::string>& frame : splitTrace(run.trace).frames) {
        const auto upload = std::find_if(frame.begin(), frame.end(), [](const std::string& line) {
            return line.rfind("glUniformMatrix4fv", 0) == 0;
        });
        ASSERT_NE(upload, frame.end());
        models.push_back(*upload);
    }
    ASSERT_EQ(models.size(), 2u);
    EXPECT_NEAR(std::fabs(angleDegrees(models[1]) - angleDegrees(models[0])), 50.0 / 60, 0.01);
    EXPECT_TRUE(matchesReference(run.lastFrame, t + 1.0 / 60,
                                 "long-run-" + std::to_string(static_cast<long>(t)),
                                 sourceDir() / "awesomeface.png"));
}

INSTANTIATE_TEST_SUITE_P(Clock, LongRun, ::testing::Values(1.0, 1e5, 1e7, 16777216.5),
                         [](const auto& info) {
                             return "t" + std::to_string(static_cast<long>(info.param));
                         });

// A clock that jumps back: each frame is drawn for the time it is given.
TEST_F(RobustnessTest, ClockGoingBackwards) {
    dir.withProjectData();
    const ProbeRun run = runProbed(server.display(), dir, pinnedAt("5,1,3,0.2", 4));
    EXPECT_TRUE(exitedWith(run.exit, 0));
    EXPECT_TRUE(calls(run, "glError").empty());
    EXPECT_TRUE(
        matchesReference(run.lastFrame, 0.2, "clock-backwards", sourceDir() / "awesomeface.png"));
}

// Window sizes a user or a window manager can produce. A zero side cannot exist on
// X; the probe hands it to the program's callback as a minimised window would.
struct SizeCase {
    const char* name;
    int width;
    int height;
};
void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

class OddWindowSize : public RobustnessTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(OddWindowSize, NoGlErrorAndTheLoopGoesOn) {
    const SizeCase& c = GetParam();
    dir.withProjectData();
    ProbeOptions options = pinnedAt("1.3", 4);
    options.resizeWidth = c.width;
    options.resizeHeight = c.height;
    const ProbeRun run = runProbed(server.display(), dir, options);
    EXPECT_TRUE(exitedWith(run.exit, 0));
    EXPECT_FALSE(
        calls(run, "glViewport 0 0 " + std::to_string(c.width) + " " + std::to_string(c.height))
            .empty());
    EXPECT_TRUE(calls(run, "glError").empty()) << calls(run, "glError")[0];
    EXPECT_GE(calls(run, "glfwSwapBuffers").size(), 4u);
    if (c.width > 100 && c.height > 100) {
        ASSERT_EQ(run.lastFrame.width(), c.width);
        ASSERT_EQ(run.lastFrame.height(), c.height);
        EXPECT_TRUE(matchesReference(run.lastFrame, 1.3, std::string("size-") + c.name,
                                     sourceDir() / "awesomeface.png"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OddWindowSize,
                         ::testing::Values(SizeCase{"OnePixel", 1, 1}, SizeCase{"ZeroByZero", 0, 0},
                                           SizeCase{"ZeroHeight", 640, 0},
                                           SizeCase{"LargerThanTheScreen", 3000, 2200}),
                         CaseName());

} // namespace
