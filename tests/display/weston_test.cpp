// The real binary on a headless weston, natively as a Wayland client and as an X11
// client through Xwayland, at output scale 1 and 2, under weston's desktop shell
// (the window keeps the size it asks for) and its kiosk shell (the compositor sizes
// the window in its very first message, before the resize callback exists).
#include "cube_silhouette.h"
#include "desktop_run.h"
#include "probe_run.h"
#include "weston.h"
#include "window_library.h"
#include "x11_window.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using cases::operator<<; // each case prints as its name

using namespace std::chrono_literals;

// The output's size in screen coordinates, as weston's headless backend takes it; in
// pixels it is this times the scale.
const int OUTPUT_WIDTH = 1200;
const int OUTPUT_HEIGHT = 800;
// The size asked for in the resize run, in screen coordinates.
const int RESIZED_WIDTH = 640;
const int RESIZED_HEIGHT = 400;

struct DisplayCase {
    const char* name;
    bool native; // a Wayland client; otherwise an X11 client through Xwayland
    const char* shell;
    int scale;
    int width; // the framebuffer the program gets, in pixels
    int height;
    bool framed; // less the frame weston's X11 window manager draws around it
};
class OnWeston : public ::testing::TestWithParam<DisplayCase> {
  protected:
    void SetUp() override {
        const DisplayCase& c = GetParam();
        if (c.native && !noNativeWayland().empty()) {
            GTEST_SKIP() << noNativeWayland();
        }
        ASSERT_TRUE(westonInstalled()) << "weston is not installed (packages weston, xwayland)";
        if (c.native) {
            ASSERT_FALSE(std::string(VEXLO_WESTON_SEAT).empty())
                << "built without the seat module weston's headless backend needs for GLFW "
                   "(package libweston-N-dev)";
        }
        WestonOptions options;
        options.width = OUTPUT_WIDTH;
        options.height = OUTPUT_HEIGHT;
        options.scale = c.scale;
        options.shell = c.shell;
        options.xwayland = !c.native;
        options.seatModule = VEXLO_WESTON_SEAT;
        weston = std::make_unique<Weston>(options);
        if (c.native) {
            // The run pins the decorations to the cairo plugin, so that they are drawn the
            // same way on every system.
            ASSERT_FALSE(decorationsBy("cairo").empty())
                << "the cairo decoration plugin is not installed (libdecor-0-plugin-1-cairo)";
        }
    }

    // The program as the case's client on it, closed by the probe after the frames.
    static RunOptions closedAfter(int frames) {
        RunOptions options;
        options.frames = frames;
        return options;
    }
    std::unique_ptr<DesktopRun> start(const RunOptions& options) {
        return std::make_unique<DesktopRun>(
            *weston, GetParam().native ? ClientKind::Wayland : ClientKind::X11, options);
    }

    // The frame fills the framebuffer with the cube drawn for that size.
    static void expectPictureFills(const Image& frame, const std::string& label) {
        EXPECT_TRUE(matchesSilhouette(frame,
                                      CubeSilhouette(PINNED_CLOCK, frame.width(), frame.height()),
                                      std::string("wayland-") + GetParam().name + "-" + label))
            << label;
    }

    std::unique_ptr<Weston> weston;
};

// Every frame, natively; through Xwayland every frame after the first event poll. At
// scale 2 a later callback (the scale arriving) hides a viewport left at the creation
// size by the next frames, so the last frame alone would not show it. Through
// Xwayland the first frame is drawn before any event is handled: a size set while the
// window is mapped (its window manager) reaches the program only at the next poll.
// Natively the probe counts only frames drawn into a surface of the framebuffer's
// size: Mesa's llvmpipe and softpipe, on Wayland's shared-memory buffers, take on a
// new size only at a swap, and GLFW 3.5 skips swaps while the compositor is late.
TEST_P(OnWeston, StartsSilentlyAndFillsTheFramebuffer) {
    const DisplayCase& c = GetParam();
    const int frames = 5;
    RunOptions options = closedAfter(frames);
    options.everyFrame = true;
    const ProbeRun run = start(options)->finished();
    ASSERT_TRUE(exitedWith(run.exit, 0)) << weston->log();
    EXPECT_EQ(run.exit.output, "");
    EXPECT_EQ(withoutDriverNotes(run.exit.errors), "");
    ASSERT_EQ(run.frames.size(), static_cast<size_t>(frames));
    for (size_t n = c.native ? 0 : 1; n < run.frames.size(); ++n) {
        expectPictureFills(run.frames[n], "frame" + std::to_string(n));
    }
    // The desktop shell keeps the size asked for, in pixels times the scale for a
    // native client; the kiosk shell gives the whole output.
    if (c.framed) {
        EXPECT_GT(run.lastFrame.width(), c.width * 9 / 10);
        EXPECT_LE(run.lastFrame.width(), c.width);
        EXPECT_GT(run.lastFrame.height(), c.height * 9 / 10);
        EXPECT_LE(run.lastFrame.height(), c.height);
    } else {
        EXPECT_EQ(run.lastFrame.width(), c.width);
        EXPECT_EQ(run.lastFrame.height(), c.height);
    }
}

TEST_P(OnWeston, FollowsAResize) {
    const DisplayCase& c = GetParam();
    RunOptions options = closedAfter(40);
    options.askForSize(3, RESIZED_WIDTH, RESIZED_HEIGHT);
    const ProbeRun run = start(options)->finished();
    ASSERT_TRUE(exitedWith(run.exit, 0)) << weston->log();
    EXPECT_EQ(run.exit.output, "");
    EXPECT_EQ(withoutDriverNotes(run.exit.errors), "");
    const std::vector<std::string> resized = calls(run, "framebuffer_size_callback");
    ASSERT_FALSE(resized.empty()) << "no resize reached the program";
    const std::vector<double> size = numbers(resized.back());
    std::cout << "asked for " << RESIZED_WIDTH << " x " << RESIZED_HEIGHT << ", settled at "
              << size[0] << " x " << size[1] << " pixels" << std::endl;
    EXPECT_EQ(run.lastFrame.width(), size[0]);
    EXPECT_EQ(run.lastFrame.height(), size[1]);
    EXPECT_EQ(calls(run, "glViewport").back(), "glViewport 0 0 " + resized.back().substr(26));
    if (std::string(c.shell) == "desktop") {
        const int scale = c.native ? c.scale : 1;
        EXPECT_EQ(run.lastFrame.width(), RESIZED_WIDTH * scale);
        EXPECT_EQ(run.lastFrame.height(), RESIZED_HEIGHT * scale);
    }
    expectPictureFills(run.lastFrame, "resized");
}

INSTANTIATE_TEST_SUITE_P(
    Weston, OnWeston,
    ::testing::Values(
        DisplayCase{"WaylandDesktopScale1", true, "desktop", 1, 800, 600, false},
        DisplayCase{"WaylandDesktopScale2", true, "desktop", 2, 1600, 1200, false},
        DisplayCase{"WaylandKioskScale1", true, "kiosk", 1, OUTPUT_WIDTH, OUTPUT_HEIGHT, false},
        DisplayCase{"WaylandKioskScale2", true, "kiosk", 2, 2 * OUTPUT_WIDTH, 2 * OUTPUT_HEIGHT,
                    false},
        // Xwayland's X11 clients draw in screen coordinates at every scale.
        DisplayCase{"XwaylandDesktopScale1", false, "desktop", 1, 800, 600, false},
        DisplayCase{"XwaylandDesktopScale2", false, "desktop", 2, 800, 600, false},
        DisplayCase{"XwaylandKioskScale1", false, "kiosk", 1, OUTPUT_WIDTH, OUTPUT_HEIGHT, true},
        DisplayCase{"XwaylandKioskScale2", false, "kiosk", 2, OUTPUT_WIDTH, OUTPUT_HEIGHT, true}),
    CaseName());

// weston with no seat, as on a machine with no input device: the program starts all the
// same, as a Wayland client or an X11 one through Xwayland where weston runs it, and
// draws until the probe closes it; with neither it says "error window" and ends with
// -1. Never by a signal: GLFW 3.4's glfwInit dies of SIGSEGV on a compositor without a
// seat, which mend wayland-no-seat (src/window_system.cpp) keeps it from meeting.
struct SeatlessCase {
    const char* name;
    bool xwayland; // weston runs Xwayland, and the program's environment names its display
};
class WithoutASeat : public ::testing::TestWithParam<SeatlessCase> {};

TEST_P(WithoutASeat, TheProgramDrawsOrSaysWhyAndNeverCrashes) {
    const SeatlessCase& c = GetParam();
    ASSERT_TRUE(westonInstalled()) << "weston is not installed (packages weston, xwayland)";
    WestonOptions options;
    options.xwayland = c.xwayland;
    Weston weston(options);
    std::map<std::string, std::string> client = weston.nativeClient();
    if (c.xwayland) {
        client["DISPLAY"] = weston.x11Client().at("DISPLAY");
    }
    RunOptions closed;
    closed.frames = 5;
    closed.everyFrame = true;
    // GTK's plugin warns on standard error of a seat it cannot find; cairo's draws the same.
    closed.env = decorationsBy("cairo");
    const auto log = [&] { return weston.log(); };
    DesktopRun run(client, log, closed);
    const ProbeRun result = run.finished();
    ASSERT_EQ(result.exit.signal, 0) << "ended by a signal" << run.story(result.exit);
    if (c.xwayland) {
        ASSERT_TRUE(exitedWith(result.exit, 0)) << run.story(result.exit);
        EXPECT_TRUE(silent(result.exit)) << run.story(result.exit);
        EXPECT_EQ(result.frames.size(), 5u);
    } else if (result.exit.status == 255) {
        EXPECT_EQ(result.exit.output, "error window\n");
    } else {
        ASSERT_TRUE(exitedWith(result.exit, 0)) << run.story(result.exit);
        EXPECT_TRUE(silent(result.exit)) << run.story(result.exit);
        EXPECT_EQ(result.frames.size(), 5u);
    }
}

INSTANTIATE_TEST_SUITE_P(Weston, WithoutASeat,
                         ::testing::Values(SeatlessCase{"WithXwayland", true},
                                           SeatlessCase{"Alone", false}),
                         CaseName());

} // namespace
