// The window of the real binary, started as a user would on a private Xvfb: no
// window at all, its title and size, the window manager's close request, resizing,
// and the sizes a window can take.
#include "console.h"
#include "cube_reference.h"
#include "probe_run.h"
#include "scene.h"
#include "x11_window.h"
#include "xvfb.h"

#include "case_name.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

class WindowTest : public ::testing::Test {
  protected:
    Xvfb server{1280, 1024};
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
    EXPECT_TRUE(exitedWith(run.exit, scene::NO_WINDOW_STATUS));
    EXPECT_EQ(run.exit.output, std::string(scene::NO_WINDOW) + "\n");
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
    EXPECT_EQ(x.title(window), scene::TITLE);
    int width = 0;
    int height = 0;
    x.size(window, width, height);
    EXPECT_EQ(width, scene::WIDTH);
    EXPECT_EQ(height, scene::HEIGHT);
    x.requestClose(window);
    const ProbeRun run = finishProbed(vexlo, dir);
    EXPECT_TRUE(exitedWith(run.exit, 0));
    EXPECT_EQ(run.exit.output, "") << "the project's own files print nothing";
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
    EXPECT_EQ(before.width(), scene::WIDTH);
    EXPECT_TRUE(allPixelsAre(before, scene::BACKGROUND, "yellow-before-resize"));

    x.resize(window, 1000, 450);
    ASSERT_TRUE(x.waitForSize(window, 1000, 450, 5s));
    ASSERT_TRUE(waitForCall(dir, "framebuffer_size_callback 1000 450", 0));
    // Some drivers show the old-size image for a frame or two after the callback:
    // frame by frame, up to twenty, until the window shows the new size in full.
    Image after;
    for (int frames = 1; frames <= 20; ++frames) {
        ASSERT_TRUE(waitForCall(dir, "framebuffer_size_callback 1000 450", frames));
        after = x.grab(window);
        if (!after.empty() && countOther(after, scene::BACKGROUND) == 0) {
            break;
        }
    }
    EXPECT_EQ(after.width(), 1000);
    EXPECT_EQ(after.height(), 450);
    EXPECT_TRUE(allPixelsAre(after, scene::BACKGROUND, "yellow-after-resize"));

    x.requestClose(window);
    const ProbeRun run = finishProbed(vexlo, dir);
    EXPECT_TRUE(exitedWith(run.exit, 0));
    const Console console = parseConsole(run.exit.output);
    EXPECT_EQ(console.plainLines,
              (std::vector<std::string>{scene::NO_PICTURE, scene::UNREADABLE_SHADER}));
    // The viewport starts at the framebuffer's size, then follows the callback.
    EXPECT_TRUE(callsInOrder(run.trace, {"glViewport 0 0 800 600", "glfwWindowShouldClose -> 0",
                                         "framebuffer_size_callback 1000 450",
                                         "glViewport 0 0 1000 450", "glfwWindowShouldClose -> 0"}));
    EXPECT_EQ(calls(run, "glViewport").size(), calls(run, "framebuffer_size_callback").size() + 1);
    // The callback sets the viewport to the size it is given, and makes no other call.
    for (size_t i = 0; i < run.trace.size(); ++i) {
        if (run.trace[i].rfind("framebuffer_size_callback ", 0) == 0) {
            ASSERT_LT(i + 2, run.trace.size());
            EXPECT_EQ(run.trace[i + 1], "glViewport 0 0 " + run.trace[i].substr(26));
            EXPECT_EQ(run.trace[i + 2].rfind("gl", 0) == 0 &&
                          run.trace[i + 2].rfind("glfw", 0) != 0,
                      false)
                << "the callback also called " << run.trace[i + 2];
        }
    }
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

class OddWindowSize : public WindowTest, public ::testing::WithParamInterface<SizeCase> {};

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
                                     sourceDir() / scene::IMAGE_FILE));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OddWindowSize,
                         ::testing::Values(SizeCase{"OnePixel", 1, 1}, SizeCase{"ZeroByZero", 0, 0},
                                           SizeCase{"ZeroHeight", 640, 0},
                                           SizeCase{"LargerThanTheScreen", 3000, 2200}),
                         CaseName());

} // namespace
