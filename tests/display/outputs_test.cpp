// The program's window on outputs of a scale (sway, KWin, mutter), and moved between two
// outputs of different scales (sway, KWin): the framebuffer follows the scale, and every
// frame after the first fills it with the cube's outline for that size.
#include "desktop_cases.h"
#include "scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using cases::operator<<; // each case prints as its name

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

} // namespace
