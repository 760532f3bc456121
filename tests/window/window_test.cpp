// The window of the real binary, started as a user would on a private Xvfb: no
// window at all, its title and size, the window manager's close request, resizing,
// and the sizes a window can take.
#include "console.h"
#include "cube_reference.h"
#include "expected_calls.h"
#include "probe_run.h"
#include "scene.h"
#include "window_library.h"
#include "x11_window.h"
#include "xvfb.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>

namespace {

using cases::operator<<; // each case prints as its name

using namespace std::chrono_literals;

class WindowTest : public XvfbTest {};

// The window manager's close request (x.requestClose), proven at the moment it is made.
const EndWatch CLOSE_REQUEST{"the window manager's close request"};

// Without a window nothing else runs: one line, status -1, no GL call.
struct NoWindowCase {
    const char* name;
    std::map<std::string, std::string> env;
    bool libraryStarts; // there is a display, only no window for it
};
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
    std::vector<std::string> expected = libraryStartCalls(GetParam().libraryStarts);
    expected.insert(expected.end(),
                    {"glfwWindowHint 0x22002 0x3", "glfwWindowHint 0x22003 0x3",
                     "glfwWindowHint 0x22008 0x32001", "glfwCreateWindow 800 600 Vexlo 0 0 -> 0"});
    const std::vector<std::string> end = endCalls(GetParam().libraryStarts);
    expected.insert(expected.end(), end.begin(), end.end());
    std::map<std::string, std::string> names;
    EXPECT_TRUE(traceIs(run.trace, expected, names));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoWindow,
    ::testing::Values(NoWindowCase{"NoDisplay", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, false},
                      NoWindowCase{"DriverBelow33", {{"MESA_GL_VERSION_OVERRIDE", "3.2"}}, true}),
    CaseName());

TEST_F(WindowTest, WindowIsTitledVexloAt800By600) {
    dir.withProjectData();
    const std::map<std::string, std::string> env =
        probeEnvironment(server.display(), dir, untilClosed());
    Process vexlo(vexloBinary(), dir.path(), env);
    X11Client x(server.display());
    const Window window = x.waitForWindow(vexlo.pid());
    ASSERT_NE(window, 0u) << "no window appeared";
    EXPECT_EQ(x.title(window), scene::TITLE);
    int width = 0;
    int height = 0;
    x.size(window, width, height);
    EXPECT_EQ(width, scene::WIDTH);
    EXPECT_EQ(height, scene::HEIGHT);
    const auto close = [&] { x.requestClose(window); };
    const Ending ending = endBy(vexlo, env.at("PROBE_TRACE"), close, CLOSE_REQUEST);
    EXPECT_TRUE(ending.proven()) << ending.unproven;
    const ProbeRun run = collectProbe(dir, ending.exit);
    EXPECT_TRUE(exitedWith(run.exit, 0));
    EXPECT_EQ(run.exit.output, "") << "the project's own files print nothing";
}

TEST_F(WindowTest, CloseRequestEndsTheRunWithStatusZero) {
    const std::map<std::string, std::string> env =
        probeEnvironment(server.display(), dir, untilClosed());
    Process vexlo(vexloBinary(), dir.path(), env);
    X11Client x(server.display());
    const Window window = x.waitForWindow(vexlo.pid());
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(waitForCall(dir, "glfwSwapBuffers", 1)) << "the frame loop never started";
    const auto close = [&] { x.requestClose(window); };
    const Ending ending = endBy(vexlo, env.at("PROBE_TRACE"), close, CLOSE_REQUEST);
    EXPECT_TRUE(ending.proven()) << ending.unproven;
    const ProbeRun run = collectProbe(dir, ending.exit);
    EXPECT_TRUE(exitedWith(run.exit, 0));
    // The request is seen in the event poll; the next test of the flag ends the loop.
    const TraceParts parts = splitTrace(run.trace);
    ASSERT_FALSE(parts.frames.empty());
    EXPECT_EQ(parts.frames.back().back(), "glfwPollEvents");
    std::vector<std::string> end{"glfwWindowShouldClose -> 1"};
    const std::vector<std::string> library = endCalls(true);
    end.insert(end.end(), library.begin(), library.end());
    EXPECT_EQ(parts.end, end);
}

// Mend x11-dead-manager. A window manager that dies leaves the root naming its check
// window. GLFW before 3.5 then leaves its X error trap set in glfwInit and aborts in
// glfwCreateWindow; so it does while a manager starts and has named a check window that
// does not mark itself yet. The run must start and close as on a bare display; the dead
// mark is cleared on the way where GLFW trips over it, and a live or starting manager's
// is left in place. A starting manager can also finish while GLFW starts again and name
// a check window of its own: that name is the one left.
enum class Holder : std::uint8_t { Nobody, Another, CheckWindow }; // of the screen's selection
struct ManagerMarkCase {
    const char* name;
    bool selfNamed;    // the check window names itself, as a manager's does
    bool managerLives; // its client is still connected
    Holder screen;     // who holds the screen's selection, as a manager does
    bool stale;        // the mark names no live manager
    // In the program's second glfwInit the manager names a new check window, which
    // names itself.
    bool namesAgain = false;
};
class ManagerMark : public WindowTest, public ::testing::WithParamInterface<ManagerMarkCase> {};

TEST_P(ManagerMark, RunStartsAndClosesAndOnlyADeadMarkIsCleared) {
    const ManagerMarkCase& c = GetParam();
    dir.withProjectData();
    auto manager = std::make_unique<X11Client>(server.display());
    const Window check = manager->markAsManager(c.selfNamed);
    X11Client other(server.display());
    if (c.screen == Holder::Another) {
        other.holdScreenSelection();
    } else if (c.screen == Holder::CheckWindow) {
        manager->holdScreenSelection(check);
    }
    X11Client x(server.display());
    if (!c.managerLives) {
        // The server destroys the check window with its client, and gives the client
        // slot, with the very window numbers, to the next to connect: the program.
        manager.reset();
    }
    ProbeOptions options = untilClosed();
    const std::filesystem::path held = dir / ".held-in-glfwInit";
    if (c.namesAgain) {
        options.env["PROBE_HOLD"] = "2," + held.string();
    }
    const std::map<std::string, std::string> env = probeEnvironment(server.display(), dir, options);
    Process vexlo(vexloBinary(), dir.path(), env);
    // A library that does not trip over the mark is not started again.
    Window namedAgain = 0;
    if (c.namesAgain && !windowLibrary().atLeast(3, 5)) {
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (!std::filesystem::exists(held) && vexlo.running() &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(5ms);
        }
        if (std::filesystem::exists(held)) {
            namedAgain = manager->markAsManager(true);
            std::filesystem::remove(held);
        } else {
            ADD_FAILURE() << "the program did not start GLFW a second time";
        }
    }
    const Window window = x.waitForWindow(vexlo.pid());
    if (window == 0) {
        EXPECT_TRUE(exitedWith(vexlo.wait(std::chrono::seconds(5)), 0));
        FAIL() << "no window appeared";
    }
    ASSERT_TRUE(waitForCall(dir, "glfwSwapBuffers", 1)) << "the frame loop never started";
    const auto close = [&] { x.requestClose(window); };
    const Ending ending = endBy(vexlo, env.at("PROBE_TRACE"), close, CLOSE_REQUEST);
    EXPECT_TRUE(ending.proven()) << ending.unproven;
    const ProbeRun run = collectProbe(dir, ending.exit);
    EXPECT_TRUE(exitedWith(run.exit, 0));
    EXPECT_EQ(run.exit.output, "");
    EXPECT_EQ(run.exit.errors, "");
    // A library that does not trip over the mark is left to it.
    const Window mark = x.managerMark();
    if (namedAgain != 0) {
        EXPECT_EQ(mark, namedAgain)
            << std::hex << "the root names 0x" << mark
            << (mark == check ? ", the starting manager's old window," : "") << " not 0x"
            << namedAgain << " that the manager named during the second glfwInit";
    } else {
        EXPECT_EQ(mark, c.stale && !windowLibrary().atLeast(3, 5) ? 0 : check);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManagerMark,
    ::testing::Values(ManagerMarkCase{"DeadManager", true, false, Holder::Nobody, true},
                      // a manager without that mark of its own has taken over
                      ManagerMarkCase{"DeadManagerAnotherHolds", true, false, Holder::Another,
                                      true},
                      ManagerMarkCase{"CheckWindowUnnamed", false, true, Holder::Nobody, true},
                      // one starting as openbox does: its check window holds the screen's
                      // selection and is named on the root before it marks itself
                      ManagerMarkCase{"StartingManager", false, true, Holder::CheckWindow, false},
                      // the same, done starting while GLFW starts again
                      ManagerMarkCase{"StartingManagerNamesItsWindowMeanwhile", false, true,
                                      Holder::CheckWindow, false, true},
                      ManagerMarkCase{"LiveManager", true, true, Holder::Nobody, false}),
    CaseName());

// Without any data file the window still opens and is cleared to yellow, also after a resize.
TEST_F(WindowTest, WithoutDataTheWindowIsYellowAndFollowsResizes) {
    const std::map<std::string, std::string> env =
        probeEnvironment(server.display(), dir, untilClosed());
    Process vexlo(vexloBinary(), dir.path(), env);
    X11Client x(server.display());
    const Window window = x.waitForWindow(vexlo.pid());
    ASSERT_NE(window, 0u);
    // The window shows a swapped frame a little later on some drivers (zink presents
    // from a thread of its own, and the old-size image stays for a frame or two after a
    // resize): frame by frame after the call, up to twenty, until it is yellow in full.
    const auto yellowAfter = [&](const std::string& call) {
        Image picture;
        for (int frames = 1; frames <= 20 && waitForCall(dir, call, frames); ++frames) {
            picture = x.grab(window);
            if (!picture.empty() && countOther(picture, scene::BACKGROUND) == 0) {
                break;
            }
        }
        return picture;
    };
    const Image before = yellowAfter("glfwSwapBuffers");
    ASSERT_FALSE(before.empty()) << "the frame loop never started";
    EXPECT_EQ(before.width(), scene::WIDTH);
    EXPECT_TRUE(allPixelsAre(before, scene::BACKGROUND, "yellow-before-resize"));

    x.resize(window, 1000, 450);
    ASSERT_TRUE(x.waitForSize(window, 1000, 450, 5s));
    const Image after = yellowAfter("framebuffer_size_callback 1000 450");
    ASSERT_FALSE(after.empty()) << "no frame after the resize";
    EXPECT_EQ(after.width(), 1000);
    EXPECT_EQ(after.height(), 450);
    EXPECT_TRUE(allPixelsAre(after, scene::BACKGROUND, "yellow-after-resize"));

    const auto close = [&] { x.requestClose(window); };
    const Ending ending = endBy(vexlo, env.at("PROBE_TRACE"), close, CLOSE_REQUEST);
    EXPECT_TRUE(ending.proven()) << ending.unproven;
    const ProbeRun run = collectProbe(dir, ending.exit);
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
class OddWindowSize : public WindowTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(OddWindowSize, NoGlErrorAndTheLoopGoesOn) {
    const SizeCase& c = GetParam();
    dir.withProjectData();
    ProbeOptions options = pinnedAt(PINNED_CLOCK, 4);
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
        EXPECT_TRUE(matchesReference(run.lastFrame, PINNED_CLOCK, std::string("size-") + c.name,
                                     sourceDir() / scene::IMAGE_FILE));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OddWindowSize,
                         ::testing::Values(SizeCase{"OnePixel", 1, 1}, SizeCase{"ZeroByZero", 0, 0},
                                           SizeCase{"ZeroHeight", 640, 0},
                                           SizeCase{"LargerThanTheScreen", 3000, 2200}),
                         CaseName());

} // namespace
