// The compositor gone while the program is still starting, on each desktop: the run
// ends promptly all the same.
//
// Built into the program desktop_test, with desktop_test.cpp (tests/CMakeLists.txt).
#include "desktop_cases.h"
#include "scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

const char* const DECORATIONS_WITHOUT_COMPOSITOR =
    "libdecor-cairo-WARNING: Could not get required globals\n"
    "Failed to load plugin 'libdecor-cairo.so': failed to init\n"
    "No plugins found, falling back on no decorations\n";

// The compositor goes while the program is still starting: it ends promptly all the
// same, either as at the session's end (session_end_test.cpp) or, without a window,
// with "error window" and -1.
class StartUp : public ::testing::TestWithParam<DesktopCase> {};

// Mend wayland-lost-connection, at the end: GLFW's terminate is left out there.
TEST_P(StartUp, TheCompositorGoingEndsTheRun) {
    const DesktopCase& c = GetParam();
    std::unique_ptr<Desktop> desktop;
    START_DESKTOP(desktop, c.desktop, c.kind, DesktopOptions{});
    const auto started = std::chrono::steady_clock::now();
    DesktopRun run(*desktop, c.kind);
    // glfwInit has returned (the program's first window hint, which follows it on every
    // GLFW, is recorded once it is made): the library is connected and about to make the
    // window. (GLFW 3.4 itself crashes when the compositor goes during glfwInit's first
    // round trips, before the program can do anything.)
    ASSERT_GE(run.trace().waitFor("glfwWindowHint", 0, 0, run.process(), 60s), 0) << run.story();
    const auto connecting = std::chrono::steady_clock::now() - started;
    // No frame to pace by yet: ten times what connecting took, and at least a second.
    const auto deadline = std::max<std::chrono::milliseconds>(
        1s, std::chrono::duration_cast<std::chrono::milliseconds>(connecting * 10));
    EndWatch watch;
    watch.act = "the compositor's end";
    watch.before = Before::Asleep; // still starting: no frame yet
    watch.by = EndsBy::Anything;
    watch.deadline = deadline;
    const Ending ending = run.endBy([&] { kill(desktop->pid(), SIGTERM); }, watch);
    ASSERT_TRUE(ending.proven()) << ending.unproven << run.story(ending.exit);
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

// Each compositor (a shell on another's compositor has that one's rows), native clients
// only: Xlib ends an X11 client whose server goes, whenever it goes.
std::vector<DesktopCase> everyCompositor() {
    std::vector<DesktopCase> rows;
    for (const DesktopEntry& d : desktopTable()) {
        if (d.shellOn == nullptr && !d.onXvfb()) {
            rows.push_back({nameRow(d), d.name, ClientKind::Wayland, 0});
        }
    }
    return rows;
}
INSTANTIATE_TEST_SUITE_P(Desktops, StartUp, ::testing::ValuesIn(everyCompositor()), CaseName());

} // namespace
