// The real binary on the Wayland desktops people run, each headless in a runtime folder
// of its own: sway, KWin, mutter and weston, natively (the window library 3.4 on) and
// as an X11 client through their Xwayland. What a person there does to the window, the
// desktop's own way: close it, type Escape, resize it, hide it, change the scale, move
// it to another output, and end the session under it. Every run checks that nothing of
// the program's is printed and that every frame after the first fills its framebuffer
// with the cube's outline for that size. Where the program draws the window's frame
// itself (weston, mutter), its title bar is seen in the compositor's picture of the
// output, and the desktop's pointer clicks its close button, drags it by the title bar
// and resizes it by an edge and a corner. What a desktop cannot do headless is skipped
// with its reason.
#include "case_name.h"
#include "cube_silhouette.h"
#include "desktop.h"
#include "desktop_run.h"
#include "scene.h"
#include "window_library.h"
#include "x11_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <csignal>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using cases::operator<<; // each case prints as its name

using namespace std::chrono_literals;

// Why a case cannot run here, or empty: the desktop missing, or no native client.
std::string unavailable(const std::string& desktop, ClientKind kind) {
    if (kind == ClientKind::Wayland && !noNativeWayland().empty()) {
        return noNativeWayland();
    }
    return desktopMissing(desktop);
}

// The desktop, or a skip when it cannot run here (not installed: tools/install-deps
// --test brings every desktop the release has) or does not offer what is asked; a
// desktop that is there and does not start is a failure.
#define START_DESKTOP(into, desktop, kind, options)                                                \
    do {                                                                                           \
        const std::string why = unavailable(desktop, kind);                                        \
        if (!why.empty()) {                                                                        \
            GTEST_SKIP() << why;                                                                   \
        }                                                                                          \
        try {                                                                                      \
            (into) = startDesktop(desktop, options);                                               \
        } catch (const NotOffered& notOffered) {                                                   \
            GTEST_SKIP() << notOffered.what();                                                     \
        }                                                                                          \
        std::cout << "on " << (into)->name() << std::endl;                                         \
    } while (false)

#define SKIP_UNLESS_IT_CAN(desktop, act, kind)                                                     \
    do {                                                                                           \
        const std::string why = (desktop).cannot(act, kind);                                       \
        if (!why.empty()) {                                                                        \
            GTEST_SKIP() << (desktop).name() << " cannot " << actName(act)                         \
                         << " headless: " << why;                                                  \
        }                                                                                          \
    } while (false)

std::string seconds(double value) {
    std::ostringstream text;
    text.precision(3);
    text << value << " s";
    return text.str();
}

// The run ended by itself within the deadline, with status 0 and nothing printed, and
// the desktop is still there (a compositor that crashes ends a native client with 0
// too); how long it took is printed for the record.
void expectCleanEnd(DesktopRun& run, const Desktop& desktop, const Ending& ending,
                    const std::string& after) {
    ASSERT_GE(ending.seconds, 0) << "still running " << run.endDeadline().count() << " ms after "
                                 << after << " (then at " << static_cast<int>(ending.cpuAfter * 100)
                                 << " % of a core)" << run.story(ending.exit);
    std::cout << "ended " << seconds(ending.seconds) << " after " << after << " (deadline "
              << run.endDeadline().count() << " ms, " << seconds(run.frameTime()) << " a frame)"
              << std::endl;
    EXPECT_TRUE(exitedWith(ending.exit, 0)) << run.story(ending.exit);
    EXPECT_TRUE(silent(ending.exit)) << run.story(ending.exit);
    EXPECT_TRUE(alive(desktop.pid()))
        << desktop.name() << " itself ended" << run.story(ending.exit);
}

// One desktop, one kind of client.
struct DesktopCase {
    const char* name;
    const char* desktop;
    ClientKind kind;
    // A size the desktop sets holds the window's own title bar when the client draws it
    // (KWin here has no decoration plugin, so libdecor draws one inside the window):
    // the framebuffer then is that much lower.
    int titleBarAtMost;
};
class OnDesktop : public ::testing::TestWithParam<DesktopCase> {};

// The window as its launcher names it (the desktop entry's id as the Wayland app_id; its
// StartupWMClass as the X11 class), titled "Vexlo" as a task switcher shows it, and the
// desktop's close button (xdg_toplevel.close, WM_DELETE_WINDOW) ends the run with 0.
TEST_P(OnDesktop, NamedForItsLauncherAndClosedByTheDesktop) {
    const DesktopCase& c = GetParam();
    DesktopOptions options;
    options.traceRequests = true; // weston tells the app_id only through its request log
    std::unique_ptr<Desktop> desktop;
    START_DESKTOP(desktop, c.desktop, c.kind, options);
    SKIP_UNLESS_IT_CAN(*desktop, Act::Close, c.kind);
    DesktopRun run(*desktop, c.kind);
    ASSERT_TRUE(run.drawing()) << "no frames" << run.story();
    if (desktop->cannot(Act::Tell, c.kind).empty()) {
        const WindowFacts facts = desktop->facts(run.pid(), c.kind);
        std::cout << desktop->name() << " shows the window as \"" << facts.appId << "\", titled \""
                  << facts.title << "\"" << std::endl;
        EXPECT_EQ(facts.appId, c.kind == ClientKind::Wayland ? VEXLO_APP_ID : entryWindowClass());
        EXPECT_EQ(facts.title, scene::TITLE);
    } else {
        std::cout << "how the window is named is not checked here: "
                  << desktop->cannot(Act::Tell, c.kind) << std::endl;
    }
    desktop->close(run.pid(), c.kind);
    expectCleanEnd(run, *desktop, run.waitForEnd(), "the desktop's close request");
    EXPECT_TRUE(run.everyFrameFills(c.name));
}

// Escape typed on the desktop's keyboard ends the run with 0.
TEST_P(OnDesktop, EscapeEndsTheRun) {
    const DesktopCase& c = GetParam();
    std::unique_ptr<Desktop> desktop;
    START_DESKTOP(desktop, c.desktop, c.kind, DesktopOptions{});
    SKIP_UNLESS_IT_CAN(*desktop, Act::Type, c.kind);
    DesktopRun run(*desktop, c.kind);
    ASSERT_TRUE(run.drawing()) << "no frames" << run.story();
    desktop->typeEscape(run.pid(), c.kind, run.settle());
    expectCleanEnd(run, *desktop, run.waitForEnd(), "Escape");
    EXPECT_TRUE(run.everyFrameFills(c.name));
}

// A new size, set by the desktop where it can (otherwise asked for by the window itself,
// as a program may): the framebuffer follows, and every frame fills it.
TEST_P(OnDesktop, FollowsAResize) {
    const DesktopCase& c = GetParam();
    const int width = 900;
    const int height = 500;
    std::unique_ptr<Desktop> desktop;
    START_DESKTOP(desktop, c.desktop, c.kind, DesktopOptions{});
    const bool byDesktop = desktop->cannot(Act::Resize, c.kind).empty();
    RunOptions options;
    if (!byDesktop) {
        std::cout << "the window asks for the size itself: " << desktop->cannot(Act::Resize, c.kind)
                  << std::endl;
        options.askForSize(10, width, height);
    }
    DesktopRun run(*desktop, c.kind, options);
    ASSERT_TRUE(run.drawing()) << "no frames" << run.story();
    const long from = static_cast<long>(run.trace().lines().size());
    if (byDesktop) {
        desktop->resize(run.pid(), c.kind, width, height);
    }
    const long resized =
        run.trace().waitFor("framebuffer_size_callback " + std::to_string(width),
                            byDesktop ? from : 0, 5, run.process(), run.forFrames(60));
    ASSERT_GE(resized, 0) << "no framebuffer " << width << " wide reached the program"
                          << run.story();
    const std::vector<double> size = numbers(run.trace().lines()[resized]);
    std::cout << "asked for " << width << " x " << height << ", got " << size[0] << " x " << size[1]
              << " pixels" << std::endl;
    EXPECT_LE(size[1], height);
    EXPECT_GE(size[1], height - (byDesktop ? c.titleBarAtMost : 0));
    EXPECT_EQ(run.trace().lines()[resized + 1],
              "glViewport 0 0 " + std::to_string(static_cast<int>(size[0])) + " " +
                  std::to_string(static_cast<int>(size[1])));
    // Ended as the desktop best offers: its close, or Escape.
    if (desktop->cannot(Act::Close, c.kind).empty()) {
        desktop->close(run.pid(), c.kind);
    } else {
        desktop->typeEscape(run.pid(), c.kind, run.settle());
    }
    expectCleanEnd(run, *desktop, run.waitForEnd(), "the end of the session's first frames");
    const std::vector<std::pair<long, Image>> frames = run.keptFrames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().second.width(), size[0]);
    EXPECT_EQ(frames.back().second.height(), size[1]);
    EXPECT_TRUE(run.everyFrameFills(std::string(c.name) + "-resized"));
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, OnDesktop,
    ::testing::Values(DesktopCase{"SwayWayland", "sway", ClientKind::Wayland, 0},
                      DesktopCase{"SwayX11", "sway", ClientKind::X11, 0},
                      DesktopCase{"KWinWayland", "kwin", ClientKind::Wayland, 40},
                      DesktopCase{"KWinX11", "kwin", ClientKind::X11, 0},
                      DesktopCase{"MutterWayland", "mutter", ClientKind::Wayland, 0},
                      DesktopCase{"MutterX11", "mutter", ClientKind::X11, 0},
                      DesktopCase{"GnomeShellWayland", "gnome-shell", ClientKind::Wayland, 40},
                      DesktopCase{"WestonWayland", "weston", ClientKind::Wayland, 0},
                      DesktopCase{"WestonX11", "weston", ClientKind::X11, 0}),
    CaseName());

// A window hidden by the desktop (another workspace, the scratchpad, minimised).
struct HiddenCase {
    const char* name;
    const char* desktop;
    ClientKind kind;
    Act how;
};
class Hidden : public ::testing::TestWithParam<HiddenCase> {};

// CPU seconds a second the process uses over that long.
double coresUsed(pid_t pid, std::chrono::milliseconds span) {
    const double before = cpuSeconds(pid);
    std::this_thread::sleep_for(span);
    return (cpuSeconds(pid) - before) / std::chrono::duration<double>(span).count();
}

// A close request while the window is hidden ends the run as promptly as when it is
// shown, with 0. A hidden native window draws nothing (no swap in the trace) and costs
// next to no CPU: it sleeps until it is shown, when it draws again, or asked to close.
TEST_P(Hidden, SleepsAndACloseEndsIt) {
    const HiddenCase& c = GetParam();
    std::unique_ptr<Desktop> desktop;
    START_DESKTOP(desktop, c.desktop, c.kind, DesktopOptions{});
    SKIP_UNLESS_IT_CAN(*desktop, c.how, c.kind);
    SKIP_UNLESS_IT_CAN(*desktop, Act::Close, c.kind);
    DesktopRun run(*desktop, c.kind);
    ASSERT_TRUE(run.drawing()) << "no frames" << run.story();
    // Long enough for the clock's ticks (a hundredth of a second) to say little.
    const auto span = std::max<std::chrono::milliseconds>(
        2s, std::chrono::milliseconds(static_cast<long>(60000 * run.frameTime())));
    const double visible = coresUsed(run.pid(), span);
    // The frame in flight when it was hidden may still be swapped; then a native window's
    // drawing stops, and the program is asleep once no frame has come for the quiet span.
    // (An X11 client's frames are not paced: it goes on drawing.)
    const auto quiet = std::max<std::chrono::milliseconds>(
        500ms, std::chrono::milliseconds(static_cast<long>(20000 * run.frameTime())));
    const auto untilQuiet = [&] {
        const auto deadline = std::chrono::steady_clock::now() + run.forFrames(200);
        long swaps = run.trace().swaps();
        auto lastSwap = std::chrono::steady_clock::now();
        while (c.kind == ClientKind::Wayland &&
               std::chrono::steady_clock::now() - lastSwap < quiet &&
               std::chrono::steady_clock::now() < deadline && run.process().running()) {
            std::this_thread::sleep_for(10ms);
            if (run.trace().swaps() != swaps) {
                swaps = run.trace().swaps();
                lastSwap = std::chrono::steady_clock::now();
            }
        }
    };
    desktop->hide(run.pid(), c.kind, c.how);
    untilQuiet();
    const long before = run.trace().swaps();
    const double hidden = coresUsed(run.pid(), span);
    const long drawn = run.trace().swaps() - before;
    std::cout << "visible: " << static_cast<int>(visible * 100)
              << " % of a core; hidden: " << static_cast<int>(hidden * 100) << " %, " << drawn
              << " frames in " << span.count() << " ms" << std::endl;
    if (c.kind == ClientKind::Wayland) {
        EXPECT_EQ(drawn, 0) << "still drawing while hidden";
        // What a sleeping program is left with is the odd event from the compositor; a
        // twentieth of a core is far below drawing's cost and above the clock's grain.
        EXPECT_LT(hidden, 0.05) << "visible it used " << visible;
    } else {
        std::cout << "not checked for X11 clients, whose frames Xwayland does not pace"
                  << std::endl;
    }
    ASSERT_TRUE(run.process().running()) << run.story(run.process().wait(0ms));
    if (c.kind == ClientKind::Wayland) {
        // Shown again, it draws again: its sleep ends with the first frame shown.
        desktop->show(run.pid(), c.kind, c.how);
        ASSERT_GE(run.trace().waitFor("glfwSwapBuffers",
                                      static_cast<long>(run.trace().lines().size()), 10,
                                      run.process(), run.forFrames(60)),
                  0)
            << "no frames once shown again" << run.story();
        // Hidden again, the close is sent once the program is asleep: that is where the
        // window library, left to itself, keeps it from being heard.
        desktop->hide(run.pid(), c.kind, c.how);
        untilQuiet();
        ASSERT_TRUE(run.process().running()) << run.story(run.process().wait(0ms));
    }
    desktop->close(run.pid(), c.kind);
    expectCleanEnd(run, *desktop, run.waitForEnd(), "a close request while hidden");
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, Hidden,
    // mutter and weston offer no way to hide a Wayland window from outside (the cases
    // would only skip); weston none for X11 windows either.
    ::testing::Values(
        HiddenCase{"SwayWorkspaceWayland", "sway", ClientKind::Wayland, Act::Workspace},
        HiddenCase{"SwayWorkspaceX11", "sway", ClientKind::X11, Act::Workspace},
        HiddenCase{"SwayScratchpadWayland", "sway", ClientKind::Wayland, Act::Scratchpad},
        HiddenCase{"SwayScratchpadX11", "sway", ClientKind::X11, Act::Scratchpad},
        HiddenCase{"KWinMinimisedWayland", "kwin", ClientKind::Wayland, Act::Minimise},
        HiddenCase{"KWinMinimisedX11", "kwin", ClientKind::X11, Act::Minimise},
        HiddenCase{"MutterMinimisedX11", "mutter", ClientKind::X11, Act::Minimise}),
    CaseName());

// The session ends under the program: the compositor asked to end (SIGTERM), or it and
// everything it started killed at once (SIGKILL), as when a session crashes; or, on X11,
// a window manager gone first, its mark left on the root naming its destroyed check
// window, and then the compositor asked to end.
enum class Loss : std::uint8_t { Term, KillAll, ManagerFirst };
struct EndCase {
    const char* name;
    const char* desktop;
    ClientKind kind;
    Loss loss;
    const char* plugin; // the decoration plugin, for native clients
};
class SessionEnd : public ::testing::TestWithParam<EndCase> {};

// GDK's, inside the gtk decoration plugin, which ends the process itself: one line, by
// whichever of its reads met the end first.
const std::regex
    GDK_LOST(R"(Gdk-Message: [0-9:.]+: )"
             R"((Error reading events from display: (Broken pipe|Connection reset by peer))"
             R"(|Lost connection to Wayland compositor\.)\n)");

// The run ends promptly, not by a signal (no crash, no core), with what the manual says:
// native Wayland status 0 and nothing printed (with the gtk plugin GDK may end it first,
// status 1 with its one line); an X11 client status 1 with Xlib's line.
TEST_P(SessionEnd, TheRunEndsPromptlyAsTheManualSays) {
    const EndCase& c = GetParam();
    std::map<std::string, std::string> env;
    if (std::string(c.plugin) != "cairo") {
        env = decorationsBy(c.plugin);
        if (env.empty()) {
            GTEST_SKIP() << "the " << c.plugin << " decoration plugin is not installed";
        }
        // GTK looks for an accessibility bus on the session bus; a login session has one,
        // the test's private bus does not.
        env["NO_AT_BRIDGE"] = "1";
    }
    std::unique_ptr<Desktop> desktop;
    START_DESKTOP(desktop, c.desktop, c.kind, DesktopOptions{});
    DesktopRun run(*desktop, c.kind, env);
    ASSERT_TRUE(run.drawing()) << "no frames" << run.story();
    const std::vector<pid_t> tree = desktop->processes();
    if (c.loss == Loss::ManagerFirst) {
        // A manager of the test's own marks the root, and goes with its connection; the
        // program draws on for some frames past the stale mark.
        const std::map<std::string, std::string> client = desktop->client(c.kind);
        const auto authority = client.find("XAUTHORITY");
        {
            X11Client manager(client.at("DISPLAY"),
                              authority != client.end() ? authority->second : "");
            manager.markAsManager(true);
            manager.sync();
        }
        run.trace().waitFor("glfwSwapBuffers", static_cast<long>(run.trace().lines().size()), 5,
                            run.process(), run.forFrames(30));
    }
    if (c.loss != Loss::KillAll) {
        kill(desktop->pid(), SIGTERM);
    } else {
        for (pid_t pid : tree) {
            kill(pid, SIGKILL);
        }
    }
    const Ending ending = run.waitForEnd();
    ASSERT_GE(ending.seconds, 0) << "still running " << run.endDeadline().count()
                                 << " ms after the session ended (then at "
                                 << static_cast<int>(ending.cpuAfter * 100) << " % of a core)"
                                 << run.story(ending.exit);
    std::cout << "ended " << seconds(ending.seconds) << " after the session went (deadline "
              << run.endDeadline().count() << " ms, " << seconds(run.frameTime())
              << " a frame), with status " << ending.exit.status << std::endl;
    ASSERT_EQ(ending.exit.signal, 0) << run.story(ending.exit);
    EXPECT_EQ(ending.exit.output, "");
    const std::string errors = withoutDriverNotes(ending.exit.errors);
    if (c.kind == ClientKind::X11) {
        EXPECT_EQ(ending.exit.status, 1) << run.story(ending.exit);
        EXPECT_TRUE(xlibSaysTheServerWent(errors, true))
            << ::testing::PrintToString(errors) << run.story(ending.exit);
    } else if (std::string(c.plugin) == "gtk" && ending.exit.status == 1) {
        EXPECT_TRUE(std::regex_match(errors, GDK_LOST)) << run.story(ending.exit);
    } else {
        EXPECT_EQ(ending.exit.status, 0) << run.story(ending.exit);
        EXPECT_EQ(errors, "") << run.story(ending.exit);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, SessionEnd,
    ::testing::Values(
        EndCase{"SwayTermWayland", "sway", ClientKind::Wayland, Loss::Term, "cairo"},
        EndCase{"SwayKillAllWayland", "sway", ClientKind::Wayland, Loss::KillAll, "cairo"},
        EndCase{"SwayTermX11", "sway", ClientKind::X11, Loss::Term, "cairo"},
        EndCase{"SwayKillAllX11", "sway", ClientKind::X11, Loss::KillAll, "cairo"},
        EndCase{"SwayTermWaylandGtk", "sway", ClientKind::Wayland, Loss::Term, "gtk"},
        EndCase{"KWinTermWayland", "kwin", ClientKind::Wayland, Loss::Term, "cairo"},
        EndCase{"KWinKillAllWayland", "kwin", ClientKind::Wayland, Loss::KillAll, "cairo"},
        EndCase{"KWinTermX11", "kwin", ClientKind::X11, Loss::Term, "cairo"},
        EndCase{"KWinKillAllX11", "kwin", ClientKind::X11, Loss::KillAll, "cairo"},
        EndCase{"KWinTermWaylandGtk", "kwin", ClientKind::Wayland, Loss::Term, "gtk"},
        EndCase{"MutterTermWayland", "mutter", ClientKind::Wayland, Loss::Term, "cairo"},
        EndCase{"MutterKillAllWayland", "mutter", ClientKind::Wayland, Loss::KillAll, "cairo"},
        EndCase{"MutterTermX11", "mutter", ClientKind::X11, Loss::Term, "cairo"},
        EndCase{"MutterKillAllX11", "mutter", ClientKind::X11, Loss::KillAll, "cairo"},
        EndCase{"MutterTermWaylandGtk", "mutter", ClientKind::Wayland, Loss::Term, "gtk"},
        EndCase{"WestonTermWayland", "weston", ClientKind::Wayland, Loss::Term, "cairo"},
        EndCase{"WestonKillAllWayland", "weston", ClientKind::Wayland, Loss::KillAll, "cairo"},
        EndCase{"WestonTermX11", "weston", ClientKind::X11, Loss::Term, "cairo"},
        EndCase{"WestonKillAllX11", "weston", ClientKind::X11, Loss::KillAll, "cairo"},
        EndCase{"WestonTermWaylandGtk", "weston", ClientKind::Wayland, Loss::Term, "gtk"},
        EndCase{"WestonManagerFirstX11", "weston", ClientKind::X11, Loss::ManagerFirst, "cairo"}),
    CaseName());

const char* const DECORATIONS_WITHOUT_COMPOSITOR =
    "libdecor-cairo-WARNING: Could not get required globals\n"
    "Failed to load plugin 'libdecor-cairo.so': failed to init\n"
    "No plugins found, falling back on no decorations\n";

// The compositor goes while the program is still starting: it ends promptly all the
// same, either as above or, without a window, with "error window" and -1.
class StartUp : public ::testing::TestWithParam<DesktopCase> {};

TEST_P(StartUp, TheCompositorGoingEndsTheRun) {
    const DesktopCase& c = GetParam();
    std::unique_ptr<Desktop> desktop;
    START_DESKTOP(desktop, c.desktop, c.kind, DesktopOptions{});
    const auto started = std::chrono::steady_clock::now();
    DesktopRun run(*desktop, c.kind);
    // glfwInit has returned (the first call after it is recorded once it is made): the
    // library is connected and about to make the window. (GLFW 3.4 itself crashes when
    // the compositor goes during glfwInit's first round trips, before the program can do
    // anything.)
    ASSERT_GE(run.trace().waitFor("glfwGetVersion", 0, 0, run.process(), 60s), 0) << run.story();
    const auto connecting = std::chrono::steady_clock::now() - started;
    kill(desktop->pid(), SIGTERM);
    // No frame to pace by yet: ten times what connecting took, and at least a second.
    const auto deadline = std::max<std::chrono::milliseconds>(
        1s, std::chrono::duration_cast<std::chrono::milliseconds>(connecting * 10));
    const Ending ending = run.waitForEnd(deadline);
    ASSERT_GE(ending.seconds, 0) << "still running " << deadline.count()
                                 << " ms after the compositor went (then at "
                                 << static_cast<int>(ending.cpuAfter * 100) << " % of a core)"
                                 << run.story(ending.exit);
    std::cout << "ended " << seconds(ending.seconds) << " after the compositor went, "
              << std::chrono::duration_cast<std::chrono::milliseconds>(connecting).count()
              << " ms into the start, with status " << ending.exit.status << std::endl;
    ASSERT_EQ(ending.exit.signal, 0) << run.story(ending.exit);
    if (ending.exit.status == scene::NO_WINDOW_STATUS) {
        EXPECT_EQ(ending.exit.output, std::string(scene::NO_WINDOW) + "\n");
        // The decoration library, asked for its plugin after the compositor went, says
        // that it found none that would start; that is all that may be printed.
        const std::string errors = withoutDriverNotes(ending.exit.errors);
        EXPECT_TRUE(errors.empty() || errors == DECORATIONS_WITHOUT_COMPOSITOR)
            << run.story(ending.exit);
    } else {
        EXPECT_TRUE(exitedWith(ending.exit, 0)) << run.story(ending.exit);
        EXPECT_TRUE(silent(ending.exit)) << run.story(ending.exit);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, StartUp,
    // Native clients only: Xlib ends an X11 client whose server goes, whenever it goes.
    ::testing::Values(DesktopCase{"Sway", "sway", ClientKind::Wayland, 0},
                      DesktopCase{"KWin", "kwin", ClientKind::Wayland, 0},
                      DesktopCase{"Mutter", "mutter", ClientKind::Wayland, 0},
                      DesktopCase{"Weston", "weston", ClientKind::Wayland, 0}),
    CaseName());

// One output at a scale: the framebuffer is the window's size times the scale for a
// native client (800 x 600 screen coordinates), and stays 800 x 600 for an X11 client,
// whose picture Xwayland scales; every frame after the first fills it.
struct ScaleCase {
    const char* name;
    const char* desktop;
    ClientKind kind;
    double scale;
    int width;
    int height;
};
class Scale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(Scale, TheFramebufferIsScaledAndFilled) {
    const ScaleCase& c = GetParam();
    DesktopOptions options;
    options.scales = {c.scale};
    std::unique_ptr<Desktop> desktop;
    START_DESKTOP(desktop, c.desktop, c.kind, options);
    DesktopRun run(*desktop, c.kind);
    ASSERT_TRUE(run.drawing()) << "no frames" << run.story();
    // The scale can reach the window after its first frames: some more.
    ASSERT_TRUE(run.trace().waitFor("glfwSwapBuffers", run.trace().lines().size(), 10,
                                    run.process(), run.forFrames(20)) >= 0)
        << run.story();
    if (desktop->cannot(Act::Close, c.kind).empty()) {
        desktop->close(run.pid(), c.kind);
    } else {
        desktop->typeEscape(run.pid(), c.kind, run.settle());
    }
    expectCleanEnd(run, *desktop, run.waitForEnd(), "the end of the session");
    const std::vector<std::pair<long, Image>> frames = run.keptFrames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().second.width(), c.width);
    EXPECT_EQ(frames.back().second.height(), c.height);
    EXPECT_TRUE(run.everyFrameFills(c.name));
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, Scale,
    // weston's headless backend takes whole scales only, and weston_test runs it at 2.
    ::testing::Values(ScaleCase{"Sway125Wayland", "sway", ClientKind::Wayland, 1.25, 1000, 750},
                      ScaleCase{"Sway15Wayland", "sway", ClientKind::Wayland, 1.5, 1200, 900},
                      ScaleCase{"Sway2Wayland", "sway", ClientKind::Wayland, 2, 1600, 1200},
                      ScaleCase{"Sway2X11", "sway", ClientKind::X11, 2, 800, 600},
                      ScaleCase{"KWin125Wayland", "kwin", ClientKind::Wayland, 1.25, 1000, 750},
                      ScaleCase{"KWin15Wayland", "kwin", ClientKind::Wayland, 1.5, 1200, 900},
                      ScaleCase{"KWin2Wayland", "kwin", ClientKind::Wayland, 2, 1600, 1200},
                      ScaleCase{"KWin2X11", "kwin", ClientKind::X11, 2, 800, 600},
                      ScaleCase{"Mutter125Wayland", "mutter", ClientKind::Wayland, 1.25, 1000, 750},
                      ScaleCase{"Mutter15Wayland", "mutter", ClientKind::Wayland, 1.5, 1200, 900},
                      ScaleCase{"Mutter2Wayland", "mutter", ClientKind::Wayland, 2, 1600, 1200},
                      ScaleCase{"Mutter2X11", "mutter", ClientKind::X11, 2, 800, 600}),
    CaseName());

// Two outputs with different scales, the window moved from the first to the second and
// back: the framebuffer follows each output's scale, and every frame fills it.
struct MoveCase {
    const char* name;
    const char* desktop;
    ClientKind kind;
};
class TwoOutputs : public ::testing::TestWithParam<MoveCase> {};

TEST_P(TwoOutputs, TheFramebufferFollowsTheWindowAcross) {
    const MoveCase& c = GetParam();
    DesktopOptions options;
    options.scales = {1, 2};
    std::unique_ptr<Desktop> desktop;
    START_DESKTOP(desktop, c.desktop, c.kind, options);
    SKIP_UNLESS_IT_CAN(*desktop, Act::Move, c.kind);
    DesktopRun run(*desktop, c.kind);
    ASSERT_TRUE(run.drawing()) << "no frames" << run.story();
    // It opens on the first output, at scale 1.
    const std::vector<std::string>& lines = run.trace().lines();
    const auto told = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& line) {
        return line.rfind("glViewport ", 0) == 0;
    });
    ASSERT_NE(told, lines.rend());
    EXPECT_EQ(numbers(*told), (std::vector<double>{0, 0, 800, 600})) << *told;
    // A native window takes on the output's scale; an X11 one keeps its pixels.
    const int factor = c.kind == ClientKind::Wayland ? 2 : 1;
    for (const auto& [output, scale] : {std::pair{1, factor}, std::pair{0, 1}}) {
        const long from = static_cast<long>(run.trace().lines().size());
        desktop->moveToOutput(run.pid(), c.kind, output);
        const std::string size =
            std::to_string(scene::WIDTH * scale) + " " + std::to_string(scene::HEIGHT * scale);
        if (c.kind == ClientKind::Wayland) {
            ASSERT_GE(run.trace().waitFor("framebuffer_size_callback " + size, from, 5,
                                          run.process(), run.forFrames(60)),
                      0)
                << "the framebuffer did not become " << size << " on output " << output
                << run.story();
        } else {
            ASSERT_GE(
                run.trace().waitFor("glfwSwapBuffers", from, 20, run.process(), run.forFrames(40)),
                0)
                << run.story();
        }
        std::cout << "on output " << output << ": " << size << std::endl;
    }
    desktop->close(run.pid(), c.kind);
    expectCleanEnd(run, *desktop, run.waitForEnd(), "the desktop's close request");
    EXPECT_TRUE(run.everyFrameFills(c.name));
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, TwoOutputs,
    // mutter and weston offer no way to move a window between outputs from outside.
    ::testing::Values(MoveCase{"SwayWayland", "sway", ClientKind::Wayland},
                      MoveCase{"SwayX11", "sway", ClientKind::X11},
                      MoveCase{"KWinWayland", "kwin", ClientKind::Wayland},
                      MoveCase{"KWinX11", "kwin", ClientKind::X11}),
    CaseName());

// The window's own frame, where the desktop leaves it to the program: from 3.4 the
// window library draws the title bar and the edges through a decoration plugin, and
// hears the desktop's pointer on them itself. Seen in a picture of the output taken by
// the compositor, and acted on with the desktop's pointer as a person's hand does.
struct FrameCase {
    const char* name;
    const char* desktop;
    const char* plugin;
    int closeFromRight; // the close button's middle, from the frame's right edge
};

// The share of a picture's pixels within a box that are near a colour.
double shareNear(const Image& picture, const Box& box, Rgb colour) {
    long near = 0;
    for (int y = box.y; y < box.y + box.height; ++y) {
        for (int x = box.x; x < box.x + box.width; ++x) {
            const Rgb p = picture.at(x, y);
            near += std::abs(p[0] - colour[0]) + std::abs(p[1] - colour[1]) +
                        std::abs(p[2] - colour[2]) <
                    24;
        }
    }
    return box.width * box.height > 0 ? static_cast<double>(near) / (box.width * box.height) : 0;
}

Image cropped(const Image& picture, const Box& box) {
    Image part(box.width, box.height);
    for (int y = 0; y < box.height; ++y) {
        for (int x = 0; x < box.width; ++x) {
            part.set(x, y, picture.at(box.x + x, box.y + y));
        }
    }
    return part;
}

// The colour most of a box's pixels have.
Rgb mostCommon(const Image& picture, const Box& box) {
    std::map<Rgb, long> counts;
    for (int y = box.y; y < box.y + box.height; ++y) {
        for (int x = box.x; x < box.x + box.width; ++x) {
            ++counts[picture.at(x, y)];
        }
    }
    Rgb most{};
    long best = -1;
    for (const auto& [colour, count] : counts) {
        if (count > best) {
            most = colour;
            best = count;
        }
    }
    return most;
}

class OnTheFrame : public ::testing::TestWithParam<FrameCase> {
  protected:
    void SetUp() override {
        const FrameCase& c = GetParam();
        const std::string missing = unavailable(c.desktop, ClientKind::Wayland);
        if (!missing.empty()) {
            GTEST_SKIP() << missing;
        }
        env_ = decorationsBy(c.plugin);
        if (env_.empty()) {
            GTEST_SKIP() << "the " << c.plugin << " decoration plugin is not installed "
                         << "(package libdecor-0-plugin-1-" << c.plugin << ")";
        }
        env_["NO_AT_BRIDGE"] = "1"; // GTK's accessibility bus, which a login session has
        DesktopOptions options;
        options.pictures = true;
        START_DESKTOP(desktop_, c.desktop, ClientKind::Wayland, options);
        const std::string why = desktop_->noPointer(ClientKind::Wayland);
        if (!why.empty()) {
            GTEST_SKIP() << desktop_->name() << " has no pointer for the tests: " << why;
        }
        run_ = std::make_unique<DesktopRun>(*desktop_, ClientKind::Wayland, env_);
        ASSERT_TRUE(run_->drawing()) << "no frames" << run_->story();
        place_ = desktop_->place(run_->pid(), ClientKind::Wayland);
        const Box& content = place_.content;
        const Box& frame = place_.frame;
        titleBar_ = Box{content.x, frame.y, content.width, content.y - frame.y};
        std::cout << "content at " << content.x << "," << content.y << " " << content.width << " x "
                  << content.height << "; frame at " << frame.x << "," << frame.y << " "
                  << frame.width << " x " << frame.height << std::endl;
    }

    // The close button's middle, on the title bar.
    std::pair<int, int> closeButton() const {
        return {place_.frame.x + place_.frame.width - GetParam().closeFromRight,
                titleBar_.y + titleBar_.height / 2};
    }

    // A picture of the output once the pointer is out of the window's way and the
    // compositor has shown a few more frames.
    Image pictureOfTheOutput() {
        desktop_->pointTo(0, 799);
        run_->trace().waitFor("glfwSwapBuffers", static_cast<long>(run_->trace().lines().size()), 5,
                              run_->process(), run_->forFrames(30));
        return desktop_->picture();
    }

    // The GL surface where the desktop says it is shows the cube's picture for its size.
    ::testing::AssertionResult showsTheCube(const Image& picture, const std::string& label) {
        const Box& content = place_.content;
        if (content.x < 0 || content.y < 0 || content.x + content.width > picture.width() ||
            content.y + content.height > picture.height()) {
            return ::testing::AssertionFailure() << "the window is not all on the output";
        }
        return matchesSilhouette(cropped(picture, content),
                                 CubeSilhouette(PINNED_CLOCK, content.width, content.height),
                                 std::string(GetParam().name) + "-" + label);
    }

    // Ended by the desktop, cleanly; every frame filled its framebuffer.
    void closeAndCheck(const std::string& label) {
        desktop_->close(run_->pid(), ClientKind::Wayland);
        expectCleanEnd(*run_, *desktop_, run_->waitForEnd(), "the desktop's close request");
        EXPECT_TRUE(run_->everyFrameFills(std::string(GetParam().name) + "-" + label));
    }

    // Dragged by the pointer from a point by so much: the framebuffer takes the new size,
    // told to the program and set as its viewport, and every frame fills it.
    void resizeBy(int fromX, int fromY, int byX, int byY) {
        const long from = static_cast<long>(run_->trace().lines().size());
        desktop_->drag(fromX, fromY, fromX + byX, fromY + byY, run_->settle());
        const int width = place_.content.width + byX;
        const int height = place_.content.height + byY;
        const std::string size = std::to_string(width) + " " + std::to_string(height);
        const long resized = run_->trace().waitFor("framebuffer_size_callback " + size, from, 5,
                                                   run_->process(), run_->forFrames(60));
        ASSERT_GE(resized, 0) << "no framebuffer of " << size << " reached the program"
                              << run_->story();
        EXPECT_EQ(run_->trace().lines()[resized + 1], "glViewport 0 0 " + size);
        const WindowPlace after = desktop_->place(run_->pid(), ClientKind::Wayland);
        EXPECT_EQ(after.content.width, width);
        EXPECT_EQ(after.content.height, height);
        closeAndCheck("resized");
        const std::vector<std::pair<long, Image>> frames = run_->keptFrames();
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back().second.width(), width);
        EXPECT_EQ(frames.back().second.height(), height);
    }

    std::map<std::string, std::string> env_;
    std::unique_ptr<Desktop> desktop_;
    std::unique_ptr<DesktopRun> run_;
    WindowPlace place_;
    Box titleBar_;
};

// A title bar above the GL surface, all across it, of one colour that is not the cube's
// picture, with the close button's mark at its right end; below, the cube's picture.
TEST_P(OnTheFrame, TitleBarAndCloseButtonAreSeen) {
    const Image picture = pictureOfTheOutput();
    EXPECT_TRUE(showsTheCube(picture, "picture"));
    ASSERT_GE(titleBar_.height, 16) << "no title bar above the GL surface";
    ASSERT_LE(titleBar_.height, 64);
    const Rgb bar = mostCommon(picture, titleBar_);
    EXPECT_GT(shareNear(picture, titleBar_, bar), 0.6) << "the title bar is not of one colour";
    EXPECT_LT(shareNear(picture, titleBar_, YELLOW), 0.05) << "the title bar is the cube's picture";
    const auto [x, y] = closeButton();
    const int half = titleBar_.height / 3;
    const Box mark{x - half, y - half, 2 * half, 2 * half};
    EXPECT_LT(shareNear(picture, mark, bar), 0.95) << "no close button's mark at " << x << "," << y;
    EXPECT_GT(shareNear(picture, mark, bar), 0.3) << "no close button's mark at " << x << "," << y;
    if (HasFailure()) {
        std::cout << "the output's picture: " << keepForInspection(picture, GetParam().name)
                  << std::endl;
    }
    closeAndCheck("seen");
}

// A click on the close button ends the run promptly, with 0 and nothing printed.
TEST_P(OnTheFrame, ClickOnTheCloseButtonEndsTheRun) {
    const auto [x, y] = closeButton();
    desktop_->click(x, y, run_->settle());
    expectCleanEnd(*run_, *desktop_, run_->waitForEnd(), "a click on the close button");
    EXPECT_TRUE(run_->everyFrameFills(std::string(GetParam().name) + "-clicked"));
}

// A drag on the title bar moves the window by as much; its picture is whole there.
TEST_P(OnTheFrame, DragOnTheTitleBarMovesIt) {
    // Within the output on every desktop: GNOME Shell keeps a window whole on it.
    const int byX = 150;
    const int byY = 40;
    const int fromX = titleBar_.x + titleBar_.width / 3;
    const int fromY = titleBar_.y + titleBar_.height / 2;
    desktop_->drag(fromX, fromY, fromX + byX, fromY + byY, run_->settle());
    const WindowPlace before = place_;
    place_ = desktop_->place(run_->pid(), ClientKind::Wayland);
    EXPECT_EQ(place_.content.x, before.content.x + byX);
    EXPECT_EQ(place_.content.y, before.content.y + byY);
    EXPECT_EQ(place_.content.width, before.content.width);
    EXPECT_EQ(place_.content.height, before.content.height);
    EXPECT_TRUE(showsTheCube(pictureOfTheOutput(), "moved"));
    closeAndCheck("moved");
}

// A drag on the right edge, and on the bottom right corner, resizes the window.
TEST_P(OnTheFrame, DragOnTheRightEdgeResizesIt) {
    const Box& frame = place_.frame;
    resizeBy(frame.x + frame.width + 4, frame.y + frame.height / 2, 120, 0);
}

TEST_P(OnTheFrame, DragOnTheBottomRightCornerResizesIt) {
    const Box& frame = place_.frame;
    resizeBy(frame.x + frame.width + 4, frame.y + frame.height + 4, 120, 40);
}

INSTANTIATE_TEST_SUITE_P(Desktops, OnTheFrame,
                         ::testing::Values(FrameCase{"WestonCairo", "weston", "cairo", 16},
                                           FrameCase{"WestonGtk", "weston", "gtk", 20},
                                           FrameCase{"MutterCairo", "mutter", "cairo", 16},
                                           FrameCase{"MutterGtk", "mutter", "gtk", 20},
                                           FrameCase{"GnomeShellCairo", "gnome-shell", "cairo", 16},
                                           FrameCase{"GnomeShellGtk", "gnome-shell", "gtk", 20}),
                         CaseName());

} // namespace
