// The program's window hidden by the desktop (another workspace, the scratchpad,
// minimised) on sway, KWin, mutter and GNOME Shell: it sleeps, wakes when shown, and a
// close request ends it while hidden.
//
// Built into the program desktop_test, with desktop_test.cpp (tests/CMakeLists.txt).
#include "desktop_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using cases::operator<<; // each case prints as its name

using namespace std::chrono_literals;

// A window hidden by the desktop (another workspace, the scratchpad, minimised).
struct HiddenCase {
    std::string name;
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
// Mend wayland-frame-wait (src/window_system.cpp) is what the native rows prove.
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
        // GLFW, left to itself, keeps it from being heard.
        desktop->hide(run.pid(), c.kind, c.how);
        untilQuiet();
        ASSERT_TRUE(run.process().running()) << run.story(run.process().wait(0ms));
    }
    // A window that sleeps while hidden only has to be running when the close comes; one
    // that went on drawing must still draw.
    const Before atTheClose =
        c.kind == ClientKind::X11 && drawn > 0 ? Before::Drawing : Before::Asleep;
    EndWatch watch;
    watch.act = "a close request while hidden";
    watch.before = atTheClose;
    watch.nextFrame = run.forFrames(10);
    watch.deadline = run.endDeadline();
    watch.moreFrames = -1;
    if (c.kind == ClientKind::X11) {
        // An X11 client goes on drawing while hidden, and the manager and the X server
        // pass the request on with it: on 2 loaded cores it reached the program 0.01 to
        // 2.2 s after it was sent (at 21 to 67 ms a frame), and the program then ended
        // within 20 to 65 ms. So the end is due within the program's own time from when
        // it was told, which its trace shows: the frame that reads its close flag set.
        watch.toldWithin = run.forFrames(100);
    }
    expectCleanEnd(run, *desktop, run.endBy([&] { desktop->close(run.pid(), c.kind); }, watch));
}

// Every way each desktop hides a window of each kind (desktops.cpp: mutter without GNOME
// Shell and weston offer none for a Wayland window; weston none for X11 windows either).
std::vector<HiddenCase> everyWayToHide() {
    const std::pair<Act, const char*> ways[] = {{Act::Workspace, "Workspace"},
                                                {Act::Scratchpad, "Scratchpad"},
                                                {Act::Minimise, "Minimised"}};
    std::vector<HiddenCase> rows;
    for (const DesktopEntry& d : desktopTable()) {
        for (const auto& [how, word] : ways) {
            for (ClientKind kind : CLIENT_KINDS) {
                if (d.offers(how, kind)) {
                    rows.push_back({nameRow(d, {word, kindName(kind)}), d.name, kind, how});
                }
            }
        }
    }
    return rows;
}
INSTANTIATE_TEST_SUITE_P(Desktops, Hidden, ::testing::ValuesIn(everyWayToHide()), CaseName());

} // namespace
