// The real vexlo binary, started as a user would, on a private Xvfb: the window,
// how a run ends, the frame loop's calls, resizing, and bad shader files.
#include "console.h"
#include "probe_run.h"
#include "x11_window.h"
#include "xvfb.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

class WindowTest : public ::testing::Test {
  protected:
    Xvfb server;
    WorkDir dir;
};

// Without a window nothing else runs: one line, status -1, no GL call.
struct NoWindowCase {
    const char* name;
    std::map<std::string, std::string> env;
};
void PrintTo(const NoWindowCase& c, std::ostream* os) {
    *os << c.name;
}

class NoWindow : public WindowTest, public ::testing::WithParamInterface<NoWindowCase> {};

TEST_P(NoWindow, PrintsErrorWindowAndEndsWithMinusOne) {
    dir.withProjectData();
    ProbeOptions options;
    options.env = GetParam().env;
    options.env.emplace("DISPLAY", server.display());
    const ProbeRun run = runProbed(server.display(), dir, options);
    EXPECT_TRUE(exitedWith(run.exit, 255));
    EXPECT_EQ(run.exit.output, "error window\n");
    EXPECT_EQ(run.exit.errors, "");
    // The line is flushed before the library goes, and no GL call is made.
    std::map<std::string, std::string> names;
    EXPECT_TRUE(traceIs(run.trace,
                        {"glfwInit", "glfwWindowHint 0x22002 0x3", "glfwWindowHint 0x22003 0x3",
                         "glfwWindowHint 0x22008 0x32001",
                         "glfwCreateWindow 800 600 Vexlo 0 0 -> 0", "glfwTerminate"},
                        names));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoWindow,
    ::testing::Values(NoWindowCase{"NoDisplay", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}},
                      NoWindowCase{"DriverBelow33", {{"MESA_GL_VERSION_OVERRIDE", "3.2"}}}),
    CaseName());

TEST_F(WindowTest, WindowIsTitledVexloAt800By600) {
    dir.withProjectData();
    Process vexlo(vexloBinary(), dir.path(),
                  probeEnvironment(server.display(), dir, untilClosed()));
    X11Client x(server.display());
    const Window window = x.waitForWindow(vexlo.pid());
    ASSERT_NE(window, 0u) << "no window appeared";
    EXPECT_EQ(x.title(window), "Vexlo");
    int width = 0;
    int height = 0;
    x.size(window, width, height);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);
    x.requestClose(window);
    const ProbeRun run = finishProbed(vexlo, dir);
    EXPECT_TRUE(exitedWith(run.exit, 0));
    EXPECT_EQ(run.exit.output, "") << "the project's own files print nothing";
}

// Escape is seen at the start of a frame; that frame still completes, then the run ends.
TEST_F(WindowTest, EscapeEndsTheRunAfterTheCurrentFrame) {
    dir.withProjectData();
    Process vexlo(vexloBinary(), dir.path(),
                  probeEnvironment(server.display(), dir, untilClosed()));
    X11Client x(server.display());
    const Window window = x.waitForWindow(vexlo.pid());
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(waitForCall(dir, "glfwSwapBuffers", 2)) << "the frame loop never started";
    x.holdKey(window, "Escape", 300ms);
    const ProbeRun run = finishProbed(vexlo, dir);
    EXPECT_TRUE(exitedWith(run.exit, 0));

    const auto close = std::find(run.trace.begin(), run.trace.end(), "glfwSetWindowShouldClose 1");
    ASSERT_NE(close, run.trace.end()) << "Escape never set the close flag";
    const std::vector<std::string> rest(close + 1, run.trace.end());
    EXPECT_TRUE(callsInOrder(rest, {"glClearColor 1 1 0 1", "glClear 0x4100", "glDrawArrays",
                                    "glfwSwapBuffers", "glfwPollEvents",
                                    "glfwWindowShouldClose -> 1", "glfwTerminate"}));
    EXPECT_EQ(std::count(rest.begin(), rest.end(), "glfwSwapBuffers"), 1) << "one more frame only";
}

TEST_F(WindowTest, CloseRequestEndsTheRunWithStatusZero) {
    Process vexlo(vexloBinary(), dir.path(),
                  probeEnvironment(server.display(), dir, untilClosed()));
    X11Client x(server.display());
    const Window window = x.waitForWindow(vexlo.pid());
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(waitForCall(dir, "glfwSwapBuffers", 1)) << "the frame loop never started";
    x.requestClose(window);
    const ProbeRun run = finishProbed(vexlo, dir);
    EXPECT_TRUE(exitedWith(run.exit, 0));
    // The request is seen in the event poll; the next test of the flag ends the loop.
    const TraceParts parts = splitTrace(run.trace);
    ASSERT_FALSE(parts.frames.empty());
    EXPECT_EQ(parts.frames.back().back(), "glfwPollEvents");
    EXPECT_EQ(parts.end, (std::vector<std::string>{"glfwWindowShouldClose -> 1", "glfwTerminate"}));
}

// Without any data file the window still opens and is cleared to yellow, also after a resize.
TEST_F(WindowTest, WithoutDataTheWindowIsYellowAndFollowsResizes) {
    Process vexlo(vexloBinary(), dir.path(),
                  probeEnvironment(server.display(), dir, untilClosed()));
    X11Client x(server.display());
    const Window window = x.waitForWindow(vexlo.pid());
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(waitForCall(dir, "glfwSwapBuffers", 2)) << "the frame loop never started";
    const Image before = x.grab(window);
    EXPECT_EQ(before.width(), 800);
    EXPECT_EQ(countOther(before, YELLOW), 0)
        << "not all yellow: " << keepForInspection(before, "yellow-before-resize");

    x.resize(window, 1000, 450);
    ASSERT_TRUE(x.waitForSize(window, 1000, 450, 5s));
    ASSERT_TRUE(waitForCall(dir, "framebuffer_size_callback 1000 450", 0));
    // Some drivers show the old-size image for a frame or two after the callback:
    // frame by frame, up to twenty, until the window shows the new size in full.
    Image after;
    for (int frames = 1; frames <= 20; ++frames) {
        ASSERT_TRUE(waitForCall(dir, "framebuffer_size_callback 1000 450", frames));
        after = x.grab(window);
        if (countOther(after, YELLOW) == 0) {
            break;
        }
    }
    EXPECT_EQ(after.width(), 1000);
    EXPECT_EQ(after.height(), 450);
    EXPECT_EQ(countOther(after, YELLOW), 0)
        << "not all yellow: " << keepForInspection(after, "yellow-after-resize");

    x.requestClose(window);
    const ProbeRun run = finishProbed(vexlo, dir);
    EXPECT_TRUE(exitedWith(run.exit, 0));
    const Console console = parseConsole(run.exit.output);
    EXPECT_EQ(console.plainLines, (std::vector<std::string>{"error picture load", "ERROR"}));
    // The viewport starts at the framebuffer's size, then follows the callback.
    EXPECT_TRUE(callsInOrder(run.trace, {"glViewport 0 0 800 600", "glfwWindowShouldClose -> 0",
                                         "framebuffer_size_callback 1000 450",
                                         "glViewport 0 0 1000 450", "glfwWindowShouldClose -> 0"}));
    EXPECT_EQ(calls(run, "glViewport").size(), calls(run, "framebuffer_size_callback").size() + 1);
}

// Every call the program makes, in order, none missing and none added: the start-up
// once, then each frame the same calls, then the end. What the start-up calls for
// depends on the files: each case states what it must be.
struct CallCase {
    const char* name;
    const char* removed;  // a data file taken away, or nullptr
    const char* fragment; // replaces shaders/shader.fs, or nullptr
    bool imageUploaded;   // "awesomeface.png" decoded and uploaded
    bool emptySources;    // a file could not be read: both stages get empty text
    bool vertexCompiles;  // and the reports that follow
    bool fragmentCompiles;
    bool links;
    const char* frameError; // the GL error each frame leaves, or nullptr
};
void PrintTo(const CallCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<std::string> expectedStartUp(const CallCase& c) {
    std::vector<std::string> calls{
        // window and context
        "glfwInit", "glfwWindowHint 0x22002 0x3", "glfwWindowHint 0x22003 0x3",
        "glfwWindowHint 0x22008 0x32001", "glfwCreateWindow 800 600 Vexlo 0 0 -> 1",
        "glfwMakeContextCurrent 1", "glfwSetFramebufferSizeCallback 1",
        // the viewport from the framebuffer's real size; Escape kept until read
        "glfwGetFramebufferSize", "glViewport 0 0 800 600", "glfwSetInputMode 0x33002 0x1",
        "glEnable 0xb71",
        // the cube mesh
        "glGenVertexArrays 1 -> {VAO}", "glGenBuffers 1 -> {VBO}", "glBindVertexArray {VAO}",
        "glBindBuffer 0x8892 {VBO}", "glBufferData 0x8892 720 0x88e4", "glBufferData.floats *",
        "glVertexAttribPointer 0 3 0x1406 0 20 0", "glEnableVertexAttribArray 0",
        "glVertexAttribPointer 1 2 0x1406 0 20 12", "glEnableVertexAttribArray 1",
        // the face texture
        "glGenTextures 1 -> {TEXTURE}", "glBindTexture 0xde1 {TEXTURE}",
        "glTexParameteri 0xde1 0x2802 0x2901", "glTexParameteri 0xde1 0x2803 0x2901"};
    if (c.imageUploaded) {
        calls.insert(calls.end(), {"glTexImage2D 0xde1 0 0x1907 512 512 0 0x1908 0x1401 1",
                                   "glGenerateMipmap 0xde1"});
    }
    // The GPU program: each stage compiled and checked, then linked and checked, and
    // the stages deleted only once the program is linked.
    auto stage = [&](const std::string& type, const std::string& name, bool compiles) {
        calls.push_back("glCreateShader " + type + " -> " + name);
        calls.push_back("glShaderSource " + name + " 1 0 " + (c.emptySources ? "0" : "*"));
        calls.push_back("glCompileShader " + name);
        calls.push_back("glGetShaderiv " + name + " 0x8b81 -> " + (compiles ? "1" : "0"));
        if (!compiles) {
            calls.push_back("glGetShaderInfoLog " + name + " 1024 0");
        }
    };
    stage("0x8b31", "{VS}", c.vertexCompiles);
    stage("0x8b30", "{FS}", c.fragmentCompiles);
    calls.insert(calls.end(),
                 {"glCreateProgram -> {PROGRAM}", "glAttachShader {PROGRAM} {VS}",
                  "glAttachShader {PROGRAM} {FS}", "glLinkProgram {PROGRAM}",
                  std::string("glGetProgramiv {PROGRAM} 0x8b82 -> ") + (c.links ? "1" : "0")});
    if (!c.links) {
        calls.emplace_back("glGetProgramInfoLog {PROGRAM} 1024 0");
    }
    calls.insert(calls.end(), {"glDeleteShader {VS}", "glDeleteShader {FS}"});
    return calls;
}

std::vector<std::string> expectedFrame(const CallCase& c) {
    std::vector<std::string> calls{"glfwWindowShouldClose -> 0",
                                   "glfwGetKey 256 -> 0",
                                   "glClearColor 1 1 0 1",
                                   "glClear 0x4100",
                                   "glfwGetTime *",
                                   "glUseProgram {PROGRAM}",
                                   "glBindVertexArray {VAO}",
                                   "glGetUniformLocation {PROGRAM} model -> {MODEL}",
                                   "glUniformMatrix4fv {MODEL} 1 0 *",
                                   "glGetUniformLocation {PROGRAM} view -> {VIEW}",
                                   "glUniformMatrix4fv {VIEW} 1 0 *",
                                   "glGetUniformLocation {PROGRAM} projection -> {PROJECTION}",
                                   "glUniformMatrix4fv {PROJECTION} 1 0 *",
                                   "glDrawArrays 0x4 0 36",
                                   "glfwSwapBuffers"};
    if (c.frameError != nullptr) {
        calls.emplace_back(c.frameError);
    }
    calls.emplace_back("glfwPollEvents");
    return calls;
}

class EveryCall : public WindowTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(EveryCall, StartUpOnceThenTheSameCallsEveryFrame) {
    const CallCase& c = GetParam();
    dir.withProjectData();
    if (c.removed != nullptr) {
        dir.remove(c.removed);
    }
    if (c.fragment != nullptr) {
        dir.write("shaders/shader.fs", c.fragment);
    }
    const ProbeRun run = runProbed(server.display(), dir, pinnedAt("0,1.3,4.1", 3));
    ASSERT_TRUE(exitedWith(run.exit, 0));
    const TraceParts parts = splitTrace(run.trace);
    std::map<std::string, std::string> names;
    EXPECT_TRUE(traceIs(parts.startUp, expectedStartUp(c), names)) << "in the start-up";
    ASSERT_EQ(parts.frames.size(), 3u);
    for (size_t frame = 0; frame < parts.frames.size(); ++frame) {
        EXPECT_TRUE(traceIs(parts.frames[frame], expectedFrame(c), names)) << "in frame " << frame;
    }
    EXPECT_TRUE(traceIs(parts.end, {"glfwWindowShouldClose -> 1", "glfwTerminate"}, names))
        << "at the end";
}

const char* BROKEN_FRAGMENT = "#version 330 core\nout vec4 c;\nvoid main() { c = vec4(1.0) +; }\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, EveryCall,
    ::testing::Values(
        CallCase{"ProjectFiles", nullptr, nullptr, true, false, true, true, true, nullptr},
        CallCase{"NoImage", "awesomeface.png", nullptr, false, false, true, true, true, nullptr},
        // An unlinked program cannot be made current: GL says so once a frame.
        CallCase{"NoVertexFile", "shaders/shader.vs", nullptr, true, true, false, false, false,
                 "glError 0x502"},
        CallCase{"FragmentDoesNotCompile", nullptr, BROKEN_FRAGMENT, true, false, true, false,
                 false, "glError 0x502"}),
    CaseName());

// Nothing escapes the trace: every GL and GLFW function the binary imports is one
// the probe records.
TEST(Imports, EveryGlAndGlfwFunctionTheProgramImportsIsTraced) {
    auto symbols = [](const std::vector<std::string>& command) {
        WorkDir dir;
        Process nm(command, dir.path(), {});
        const Exit exit = nm.wait();
        EXPECT_TRUE(exitedWith(exit, 0));
        std::set<std::string> names;
        std::istringstream lines(exit.output);
        for (std::string line; std::getline(lines, line);) {
            std::string name = line.substr(line.find_last_of(' ') + 1);
            name = name.substr(0, name.find('@'));
            if (name.rfind("gl", 0) == 0) {
                names.insert(name);
            }
        }
        return names;
    };
    const std::set<std::string> imported =
        symbols({"nm", "-D", "--undefined-only", vexloBinary().string()});
    const std::set<std::string> traced =
        symbols({"nm", "-D", "--defined-only", probeLibrary().string()});
    ASSERT_GT(imported.size(), 20u) << "the program's imports were not read";
    for (const std::string& name : imported) {
        EXPECT_EQ(traced.count(name), 1u) << name << " is called but not traced";
    }
}

// Each message reaches the output as it is printed: read here through a pipe while
// the program still runs, the way a terminal, a log or a pipeline sees it.
struct PipeCase {
    const char* name;
    std::vector<std::string> removed; // data files taken away
    std::vector<std::string> lines;   // the plain lines printed
    size_t reports;                   // and how many reports
};
void PrintTo(const PipeCase& c, std::ostream* os) {
    *os << c.name;
}

class MessagesAtOnce : public WindowTest, public ::testing::WithParamInterface<PipeCase> {};

TEST_P(MessagesAtOnce, EachLineIsInThePipeWhileTheProgramRuns) {
    const PipeCase& c = GetParam();
    dir.withProjectData();
    for (const std::string& file : c.removed) {
        dir.remove(file);
    }
    const std::string pipe = (dir / "stdout").string();
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    Process vexlo({"sh", "-c", R"(exec "$0" >"$1")", vexloBinary().string(), pipe}, dir.path(),
                  probeEnvironment(server.display(), dir, untilClosed()));
    ASSERT_TRUE(waitForCall(dir, "glfwSwapBuffers", 2)) << "the frame loop never started";
    std::string output;
    char buffer[4096];
    for (ssize_t n = 0; (n = read(reader, buffer, sizeof buffer)) > 0;) {
        output.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_TRUE(vexlo.running()) << "read while the program runs";
    const Console console = parseConsole(output);
    EXPECT_EQ(console.plainLines, c.lines) << output;
    EXPECT_EQ(console.reports.size(), c.reports) << output;
    EXPECT_TRUE(console.wellFormed) << output;

    X11Client x(server.display());
    const Window window = x.waitForWindow(vexlo.pid());
    ASSERT_NE(window, 0u);
    x.requestClose(window);
    EXPECT_TRUE(exitedWith(finishProbed(vexlo, dir).exit, 0));
    close(reader);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MessagesAtOnce,
    ::testing::Values(PipeCase{"NoImage", {"awesomeface.png"}, {"error picture load"}, 0},
                      PipeCase{"NoFiles",
                               {"awesomeface.png", "shaders/shader.vs"},
                               {"error picture load", "ERROR"},
                               3}),
    CaseName());

// Bad shader files: the message the builder gives, and the run goes on to a yellow window.
struct ShaderFileCase {
    const char* name;
    const char* file; // which stage file is replaced
    std::string bytes;
    bool directory;                  // a directory in the file's place instead
    bool errorLine;                  // "ERROR" printed
    std::vector<std::string> labels; // the reports, in order
    bool drawn;                      // the cube appears
};
void PrintTo(const ShaderFileCase& c, std::ostream* os) {
    *os << c.name;
}

std::string validVertexWithHugeComment() {
    std::string text = readFile(sourceDir() / "shaders/shader.vs");
    text += "/*";
    text.append(size_t{10} * 1024 * 1024, 'x');
    return text + "*/\n";
}

class BadShaderFile : public WindowTest, public ::testing::WithParamInterface<ShaderFileCase> {};

TEST_P(BadShaderFile, ReportsAndRunsOn) {
    const ShaderFileCase& c = GetParam();
    dir.withProjectData();
    const std::string path = std::string("shaders/") + c.file;
    if (c.directory) {
        dir.remove(path);
        std::filesystem::create_directories(dir / path);
    } else if (c.bytes == "missing") {
        dir.remove(path);
    } else {
        dir.write(path, c.bytes);
    }
    const ProbeRun run = runProbed(server.display(), dir, pinnedAt("0"));
    EXPECT_EQ(run.exit.status, 0);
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
    ASSERT_FALSE(run.lastFrame.empty());
    const long other = countOther(run.lastFrame, YELLOW);
    if (c.drawn) {
        EXPECT_GT(other, 10000) << keepForInspection(run.lastFrame, std::string("bad-") + c.name);
    } else {
        EXPECT_EQ(other, 0) << keepForInspection(run.lastFrame, std::string("bad-") + c.name);
    }
}

const std::vector<std::string> ALL_THREE{"VERTEX", "FRAGMENT", "PROGRAM"};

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
