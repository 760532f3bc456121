// The program's window on outputs of a scale (sway, KWin, mutter), moved between two
// outputs of different scales (sway, KWin), and its output taken away and given back
// (sway, KWin): the framebuffer follows the scale, and every frame after the first fills it
// with the cube's outline for that size.
//
// Built into the program desktop_test, with desktop_test.cpp (tests/CMakeLists.txt).
#include "desktop_cases.h"
#include "scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using cases::operator<<; // each case prints as its name

using namespace std::chrono_literals;

// One output at a scale: the framebuffer is the window's size times the scale for a
// native client (800 x 600 screen coordinates), and stays 800 x 600 for an X11 client,
// whose picture Xwayland scales; every frame after the first fills it.
struct ScaleCase {
    std::string name;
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
    expectCleanEnd(run, *desktop, endAsItOffers(run, *desktop, c.kind));
    const std::vector<std::pair<long, Image>> frames = run.keptFrames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().second.width(), c.width);
    EXPECT_EQ(frames.back().second.height(), c.height);
    EXPECT_TRUE(run.everyFrameFills(c.name));
}

// Each desktop at each of its scales (desktops.cpp: weston's headless backend takes whole
// scales only, and weston_test runs it at 2), a native client at every one and an X11
// client at the last: Xwayland scales its picture, and one scale shows that.
std::vector<ScaleCase> everyScale() {
    std::vector<ScaleCase> rows;
    const auto row = [&](const DesktopEntry& d, ClientKind kind, double scale) {
        std::ostringstream digits;
        digits << scale; // 1.25 is named "125"
        std::string word = digits.str();
        word.erase(std::remove(word.begin(), word.end(), '.'), word.end());
        const double pixels = kind == ClientKind::Wayland ? scale : 1;
        rows.push_back({nameRow(d, {word, kindName(kind)}), d.name, kind, scale,
                        static_cast<int>(scene::WIDTH * pixels),
                        static_cast<int>(scene::HEIGHT * pixels)});
    };
    for (const DesktopEntry& d : desktopTable()) {
        for (double scale : d.scales) {
            row(d, ClientKind::Wayland, scale);
        }
        if (!d.scales.empty()) {
            row(d, ClientKind::X11, d.scales.back());
        }
    }
    return rows;
}
INSTANTIATE_TEST_SUITE_P(Desktops, Scale, ::testing::ValuesIn(everyScale()), CaseName());

// Two outputs with different scales, the window moved from the first to the second; then
// moved back, or its output taken away and given back and the window moved onto it again.
// The framebuffer follows each output's scale, frames keep coming, every frame fills it,
// and a close ends the run cleanly. The output's going is where programs on GLFW 3.4 have
// been seen to crash or stop drawing.
struct MoveCase {
    std::string name;
    const char* desktop;
    ClientKind kind;
    std::optional<OutputLoss> loss = std::nullopt; // none: moved back by the desktop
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
    // What the trace shows from line `from` on: its frames and the sizes it was told.
    const auto since = [&](long from) {
        const std::vector<std::string>& all = run.trace().lines();
        long swaps = 0;
        std::string sizes;
        for (auto i = static_cast<size_t>(from); i < all.size(); ++i) {
            if (all[i].rfind("glfwSwapBuffers", 0) == 0) {
                ++swaps;
            } else if (all[i].rfind("framebuffer_size_callback ", 0) == 0) {
                sizes += "; told " + all[i].substr(26);
            }
        }
        return " (since: " + std::to_string(swaps) + " frames" + sizes + ")";
    };
    // After what was done from trace line `from`: the window drawing on that output, at
    // its scale, told of a new size where it has one.
    const auto drawsOn = [&](long from, int output, int scale, bool newSize) {
        const std::string size =
            std::to_string(scene::WIDTH * scale) + " " + std::to_string(scene::HEIGHT * scale);
        if (newSize && c.kind == ClientKind::Wayland) {
            ASSERT_GE(run.trace().waitFor("framebuffer_size_callback " + size, from, 5,
                                          run.process(), run.forFrames(60)),
                      0)
                << "no frames at " << size << " on output " << output << since(from) << run.story();
        } else {
            ASSERT_GE(
                run.trace().waitFor("glfwSwapBuffers", from, 20, run.process(), run.forFrames(40)),
                0)
                << "no frames on output " << output << since(from) << run.story();
        }
        std::cout << "on output " << output << ": " << size << std::endl;
    };
    const auto now = [&] { return static_cast<long>(run.trace().lines().size()); };
    long from = now();
    desktop->moveToOutput(run.pid(), c.kind, 1);
    drawsOn(from, 1, factor, true);
    if (HasFatalFailure()) {
        return;
    }
    from = now();
    if (!c.loss) {
        desktop->moveToOutput(run.pid(), c.kind, 0);
        drawsOn(from, 0, 1, true);
    } else {
        const std::string why = desktop->loseOutput(1, *c.loss);
        if (!why.empty()) {
            GTEST_SKIP() << desktop->name() << " cannot " << outputLossName(*c.loss)
                         << " headless: " << why;
        }
        // The window may be out of sight now: sway puts the workspaces of an output that
        // goes on the output left, behind the one shown there (KWin moves the window to
        // it, shown), and a dark output shows nothing. A native window out of sight is
        // sent no frame callbacks and sleeps, as when hidden; an X11 one goes on drawing.
        const int left = *c.loss == OutputLoss::PowerOff ? 1 : 0;
        if (c.kind == ClientKind::X11) {
            drawsOn(from, left, 1, false);
            if (HasFatalFailure()) {
                return;
            }
        } else {
            std::this_thread::sleep_for(run.endDeadline());
            std::cout << "out of sight" << since(from) << std::endl;
        }
        // Had the loss ended it, that would be over by now.
        ASSERT_TRUE(run.process().running()) << run.story(run.process().wait(0ms));
        if (*c.loss != OutputLoss::PowerOff) {
            // Brought onto the output left: a native window takes on its scale (it may
            // have been told the size while out of sight).
            const long moved = now();
            desktop->moveToOutput(run.pid(), c.kind, 0);
            drawsOn(c.kind == ClientKind::Wayland ? from : moved, 0, 1, true);
        }
        if (HasFatalFailure()) {
            return;
        }
        from = now();
        const int back = desktop->restoreOutput(1, *c.loss);
        if (*c.loss != OutputLoss::PowerOff) {
            desktop->moveToOutput(run.pid(), c.kind, back);
        }
        drawsOn(from, back, factor, *c.loss != OutputLoss::PowerOff);
    }
    if (HasFatalFailure()) {
        return;
    }
    expectCleanEnd(run, *desktop, run.endBy("the desktop's close request", [&] {
        desktop->close(run.pid(), c.kind);
    }));
    EXPECT_TRUE(run.everyFrameFills(c.name));
}

// Each desktop that moves a window between outputs (desktops.cpp: mutter and weston
// offer no way from outside), each kind of client: moved back, then each way it takes an
// output away.
std::vector<MoveCase> everyMove() {
    const std::pair<OutputLoss, const char*> losses[] = {{OutputLoss::Unplug, "Unplugged"},
                                                         {OutputLoss::Disable, "Disabled"},
                                                         {OutputLoss::PowerOff, "PoweredOff"}};
    std::vector<MoveCase> rows;
    for (const DesktopEntry& d : desktopTable()) {
        for (ClientKind kind : CLIENT_KINDS) {
            if (d.offers(Act::Move, kind)) {
                rows.push_back({nameRow(d, {kindName(kind)}), d.name, kind});
            }
        }
        for (const auto& [loss, word] : losses) {
            if (std::find(d.outputLosses.begin(), d.outputLosses.end(), loss) ==
                d.outputLosses.end()) {
                continue;
            }
            for (ClientKind kind : CLIENT_KINDS) {
                if (d.offers(Act::Move, kind)) {
                    rows.push_back({nameRow(d, {word, kindName(kind)}), d.name, kind, loss});
                }
            }
        }
    }
    return rows;
}
INSTANTIATE_TEST_SUITE_P(Desktops, TwoOutputs, ::testing::ValuesIn(everyMove()), CaseName());

} // namespace
