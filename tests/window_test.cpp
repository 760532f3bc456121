// The real vexlo binary, started as a user would, on a private Xvfb: the window,
// how a run ends, the frame loop's calls, resizing, and bad shader files.
#include "console.h"
#include "probe_run.h"
#include "x11_window.h"
#include "xvfb.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace std::chrono_literals;

// Matches "gl" only at the very start of a trace line, then drops GLFW by the third character:
// "glClear 0x4100" counts, "glfwInit" does not. GL names go on with a capital, so the lower-case
// 'f' is enough to tell them apart. A line of just "gl" is still fine to index, since a string's
// element at size() is the null character.
bool isGlCall(const std::string& line) {
    return line.rfind("gl", 0) == 0 && line[2] != 'f';
}

class WindowTest : public ::testing::Test {
  protected:
    // GoogleTest builds a fresh fixture for each test, so tests share neither display nor
    // directory. A Process or X11Client local to a test body is destroyed before these members, so
    // the server outlives its clients.
    Xvfb server;
    WorkDir dir;
};

// Without a window nothing else runs: one line, status -1, no GL call.
struct NoWindowCase {
    const char* name;
    // Extra environment for the run; an entry here wins over the test's own DISPLAY.
    std::map<std::string, std::string> env;
};
// GoogleTest finds this by argument-dependent lookup and shows the case name in failure messages
// instead of the struct's raw bytes.
void PrintTo(const NoWindowCase& c, std::ostream* os) {
    *os << c.name;
}

class NoWindow : public WindowTest, public ::testing::WithParamInterface<NoWindowCase> {};

TEST_P(NoWindow, PrintsErrorWindowAndEndsWithMinusOne) {
    dir.withProjectData();
    ProbeOptions options;
    options.env = GetParam().env;
    // emplace leaves an existing key alone. NoDisplay keeps its empty DISPLAY, while
    // DriverBelow33, which sets none, gets the private server. Assigning with [] would overwrite
    // the empty value and give the first case a working display.
    options.env.emplace("DISPLAY", server.display());
    const ProbeRun run = runProbed(server.display(), dir, options);
    // An exit status keeps only the low eight bits, so -1 arrives as 255.
    EXPECT_EQ(run.exit.status, 255);
    EXPECT_EQ(run.exit.output, "error window\n");
    EXPECT_EQ(run.exit.errors, "");
    EXPECT_TRUE(std::none_of(run.trace.begin(), run.trace.end(), isGlCall));
    // GLFW is shut down on the failure path too.
    EXPECT_TRUE(callsInOrder(run.trace, {"glfwInit", "glfwCreateWindow", "glfwTerminate"}));
}

// The first case blanks both display variables, so that neither X11 nor Wayland can be reached.
// The second has a display, but Mesa is told to report GL 3.2, so it is the context that cannot be
// had.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoWindow,
    ::testing::Values(NoWindowCase{"NoDisplay", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}},
                      NoWindowCase{"DriverBelow33", {{"MESA_GL_VERSION_OVERRIDE", "3.2"}}}),
    CaseName());

TEST_F(WindowTest, WindowIsTitledVexloAt800By600) {
    dir.withProjectData();
    // Started without the probe's environment, unlike most tests here, so the run is the plain
    // program with nothing but DISPLAY set.
    Process vexlo(vexloBinary(), dir.path(), {{"DISPLAY", server.display()}});
    X11Client x(server.display());
    const Window window = x.waitForWindow(vexlo.pid());
    // A fatal check, because the calls below need a real window id.
    ASSERT_NE(window, 0u) << "no window appeared";
    EXPECT_EQ(x.title(window), "Vexlo");
    int width = 0;
    int height = 0;
    x.size(window, width, height);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);
    // Closing through the window lets the program end by itself, so its exit status can be
    // checked.
    x.requestClose(window);
    const Exit exit = vexlo.wait(20s);
    EXPECT_FALSE(exit.timedOut);
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.output, "") << "the project's own files print nothing";
}

// Escape is seen at the start of a frame; that frame still completes, then the run ends.
TEST_F(WindowTest, EscapeEndsTheRunAfterTheCurrentFrame) {
    dir.withProjectData();
    Process vexlo(vexloBinary(), dir.path(),
                  probeEnvironment(server.display(), dir, untilClosed()));
    X11Client x(server.display());
    const Window window = x.waitForWindow(vexlo.pid());
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(waitForCall(dir, "glfwSwapBuffers", 2, 20s)) << "the frame loop never started";
    // The key state is read once a frame, after events were polled. A press and release handled in
    // the same poll would leave the key up again by the next read, so the key is held down across
    // frames.
    x.holdKey(window, "Escape", 300ms);
    // The wait finishes before collectProbe is entered, so the trace is collected from a run that
    // has ended.
    const ProbeRun run = collectProbe(dir, vexlo.wait(20s));
    EXPECT_FALSE(run.exit.timedOut);
    EXPECT_EQ(run.exit.status, 0);

    const auto close = std::find(run.trace.begin(), run.trace.end(), "glfwSetWindowShouldClose 1");
    ASSERT_NE(close, run.trace.end()) << "Escape never set the close flag";
    // Keeps only what follows the close flag, so calls from earlier frames cannot satisfy the
    // checks below. The fatal check above makes close + 1 valid.
    const std::vector<std::string> rest(close + 1, run.trace.end());
    EXPECT_TRUE(callsInOrder(rest, {"glClearColor 1 1 0 1", "glClear 0x4100", "glDrawArrays",
                                    "glfwSwapBuffers", "glfwPollEvents",
                                    "glfwWindowShouldClose -> 1", "glfwTerminate"}));
    EXPECT_EQ(std::count(rest.begin(), rest.end(), "glfwSwapBuffers"), 1) << "one more frame only";
}

TEST_F(WindowTest, CloseRequestEndsTheRunWithStatusZero) {
    // The directory is left without project data: closing must give status 0 even when nothing
    // could be loaded.
    Process vexlo(vexloBinary(), dir.path(), {{"DISPLAY", server.display()}});
    X11Client x(server.display());
    const Window window = x.waitForWindow(vexlo.pid());
    ASSERT_NE(window, 0u);
    x.requestClose(window);
    const Exit exit = vexlo.wait(20s);
    EXPECT_FALSE(exit.timedOut);
    EXPECT_EQ(exit.status, 0);
}

// Without any data file the window still opens and is cleared to yellow, also after a resize.
TEST_F(WindowTest, WithoutDataTheWindowIsYellowAndFollowsResizes) {
    Process vexlo(vexloBinary(), dir.path(),
                  probeEnvironment(server.display(), dir, untilClosed()));
    X11Client x(server.display());
    const Window window = x.waitForWindow(vexlo.pid());
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(waitForCall(dir, "glfwSwapBuffers", 2, 20s)) << "the frame loop never started";
    const Image before = x.grab(window);
    EXPECT_EQ(before.width(), 800);
    EXPECT_EQ(countOther(before, YELLOW), 0)
        << "not all yellow: " << keepForInspection(before, "yellow-before-resize");

    x.resize(window, 1000, 450);
    // Two waits, because the X server takes the new size before the program has handled the event.
    // Grabbing after the first alone could catch a frame drawn for the old size.
    ASSERT_TRUE(x.waitForSize(window, 1000, 450, 5s));
    ASSERT_TRUE(waitForCall(dir, "framebuffer_size_callback 1000 450", 2, 20s));
    const Image after = x.grab(window);
    EXPECT_EQ(after.width(), 1000);
    EXPECT_EQ(after.height(), 450);
    EXPECT_EQ(countOther(after, YELLOW), 0)
        << "not all yellow: " << keepForInspection(after, "yellow-after-resize");

    x.requestClose(window);
    const ProbeRun run = collectProbe(dir, vexlo.wait(20s));
    EXPECT_EQ(run.exit.status, 0);
    const Console console = parseConsole(run.exit.output);
    // The missing files are reported, yet the status above is still 0: they do not end the run.
    EXPECT_EQ(console.plainLines, (std::vector<std::string>{"error picture load", "ERROR"}));
    // The viewport is left to GL until the first resize, then follows the callback.
    EXPECT_TRUE(callsInOrder(run.trace, {"framebuffer_size_callback 1000 450",
                                         "glViewport 0 0 1000 450", "glfwWindowShouldClose -> 0"}));
    // Equal counts rule out a viewport call at start-up, which would be one too many.
    EXPECT_EQ(calls(run, "glViewport").size(), calls(run, "framebuffer_size_callback").size());
}

// Start-up happens once, in this order, and every frame makes the same calls in the same order.
TEST_F(WindowTest, StartUpAndFrameLoopCallOrder) {
    dir.withProjectData();
    const ProbeRun run = runProbed(server.display(), dir, pinnedAt("0"));
    ASSERT_EQ(run.exit.status, 0);
    // Compared as a whole list, so an extra, missing or reordered hint fails.
    EXPECT_EQ(calls(run, "glfwWindowHint"),
              (std::vector<std::string>{"glfwWindowHint 0x22002 0x3", "glfwWindowHint 0x22003 0x3",
                                        "glfwWindowHint 0x22008 0x32001"}));
    EXPECT_TRUE(callsInOrder(
        run.trace, {"glfwInit", "glfwWindowHint", "glfwCreateWindow 800 600 Vexlo 0 0",
                    "glfwMakeContextCurrent", "glfwSetFramebufferSizeCallback", "glEnable 0xb71",
                    "glGenVertexArrays", "glGenTextures", "glCreateShader 0x8b31", "glLinkProgram",
                    "glfwWindowShouldClose -> 0"}));
    const std::vector<std::string> frame{"glfwWindowShouldClose -> 0",
                                         "glfwGetKey 256",
                                         "glClearColor 1 1 0 1",
                                         "glClear 0x4100",
                                         "glDrawArrays",
                                         "glfwSwapBuffers",
                                         "glfwPollEvents"};
    // Three frames of seven calls, then the two closing calls: 23 entries. The fourth look at the
    // close flag is the one that ends the loop.
    std::vector<std::string> threeFrames;
    for (int n = 0; n < 3; ++n) {
        threeFrames.insert(threeFrames.end(), frame.begin(), frame.end());
    }
    threeFrames.emplace_back("glfwWindowShouldClose -> 1");
    threeFrames.emplace_back("glfwTerminate");
    EXPECT_TRUE(callsInOrder(run.trace, threeFrames));
    // A second key polled each frame would make this six.
    EXPECT_EQ(calls(run, "glfwGetKey").size(), 3u) << "Escape alone is looked at, once a frame";
    EXPECT_EQ(calls(run, "glfwSwapBuffers").size(), 3u);
    // Nothing resizes the window in this run, so no viewport call is due.
    EXPECT_TRUE(calls(run, "glViewport").empty());
    for (const char* deletion :
         {"glDeleteProgram", "glDeleteTextures", "glDeleteBuffers", "glDeleteVertexArrays"}) {
        EXPECT_TRUE(calls(run, deletion).empty()) << deletion << ": GL objects live to the end";
    }
}

// Bad shader files: the message the builder gives, and the run goes on to a yellow window.
struct ShaderFileCase {
    const char* name;
    const char* file; // which stage file is replaced
    // The text "missing" is a marker: the file is removed instead of written. Not looked at when
    // directory is true.
    std::string bytes;
    bool directory;                  // a directory in the file's place instead
    bool errorLine;                  // "ERROR" printed
    std::vector<std::string> labels; // the reports, in order
    bool drawn;                      // the cube appears
};
void PrintTo(const ShaderFileCase& c, std::ostream* os) {
    *os << c.name;
}

// Appends a closed comment holding 10,485,760 characters to the project's own vertex shader. The
// shader stays valid, so its case expects no report and a drawn cube. It runs while the cases are
// being registered, even if a filter then leaves that case out.
std::string validVertexWithHugeComment() {
    std::string text = readFile(sourceDir() / "shaders/shader.vs");
    text += "/*";
    text.append(size_t{10} * 1024 * 1024, 'x');
    return text + "*/\n";
}

class BadShaderFile : public WindowTest, public ::testing::WithParamInterface<ShaderFileCase> {};

TEST_P(BadShaderFile, ReportsAndRunsOn) {
    const ShaderFileCase& c = GetParam();
    // Starts from a full set of good files, so the one replaced below is the only difference.
    dir.withProjectData();
    const std::string path = std::string("shaders/") + c.file;
    if (c.directory) {
        // The file has to go first, since a directory cannot be created under a name already taken
        // by a file.
        dir.remove(path);
        std::filesystem::create_directories(dir / path);
    } else if (c.bytes == "missing") {
        dir.remove(path);
    } else {
        dir.write(path, c.bytes);
    }
    const ProbeRun run = runProbed(server.display(), dir, pinnedAt("0"));
    EXPECT_EQ(run.exit.status, 0);
    // Status and signal are checked separately, so a crash is not mistaken for a normal end.
    EXPECT_EQ(run.exit.signal, 0);
    const Console console = parseConsole(run.exit.output);
    EXPECT_TRUE(console.wellFormed);
    EXPECT_EQ(console.plainLines,
              c.errorLine ? std::vector<std::string>{"ERROR"} : std::vector<std::string>{})
        << run.exit.output;
    std::vector<std::string> labels;
    labels.reserve(console.reports.size());
    for (const Report& report : console.reports) {
        labels.push_back(report.label);
    }
    EXPECT_EQ(labels, c.labels) << run.exit.output;
    // Fatal, because a frame that was never captured has no pixels of another colour and could
    // pass for a yellow window.
    ASSERT_FALSE(run.lastFrame.empty());
    const long other = countOther(run.lastFrame, YELLOW);
    if (c.drawn) {
        // Far above a few stray pixels, yet only about 2% of the 480,000 in an 800 by 600 window.
        EXPECT_GT(other, 10000) << keepForInspection(run.lastFrame, std::string("bad-") + c.name);
    } else {
        EXPECT_EQ(other, 0) << keepForInspection(run.lastFrame, std::string("bad-") + c.name);
    }
}

// Expected when one file cannot be read: both stages are reported although the other file is
// intact. A file that is read but does not compile brings only its own stage and the program.
const std::vector<std::string> ALL_THREE{"VERTEX", "FRAGMENT", "PROGRAM"};

// "ERROR" goes with the files that cannot be read, missing or a directory; empty and binary ones
// are read and then fail to compile. The binary text is given its length, 18, because it contains
// null bytes and would otherwise be cut at the first one.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadShaderFile,
    ::testing::Values(
        ShaderFileCase{"VertexMissing", "shader.vs", "missing", false, true, ALL_THREE, false},
        ShaderFileCase{"FragmentMissing", "shader.fs", "missing", false, true, ALL_THREE, false},
        // Empty text is read fine; GLSL's grammar rejects an empty stage.
        ShaderFileCase{"VertexEmpty", "shader.vs", "", false, false, {"VERTEX", "PROGRAM"}, false},
        ShaderFileCase{"FragmentIsDirectory", "shader.fs", "", true, true, ALL_THREE, false},
        ShaderFileCase{"FragmentBinary",
                       "shader.fs",
                       std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18),
                       false,
                       false,
                       {"FRAGMENT", "PROGRAM"},
                       false},
        ShaderFileCase{"VertexWithTenMegabyteComment",
                       "shader.vs",
                       validVertexWithHugeComment(),
                       false,
                       false,
                       {},
                       true}),
    CaseName());

} // namespace
