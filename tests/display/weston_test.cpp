// The real binary on a headless weston, natively as a Wayland client and as an X11
// client through Xwayland, at output scale 1 and 2, under weston's desktop shell
// (the window keeps the size it asks for) and its kiosk shell (the compositor sizes
// the window in its very first message, before the resize callback exists).
#include "console.h"
#include "cube_silhouette.h"
#include "probe_run.h"
#include "weston.h"
#include "x11_window.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace {

using namespace std::chrono_literals;

// A frame drawn at a pinned clock, so the outline is known.
const double CLOCK = 1.3;
const char* const CLOCK_TEXT = "1.3";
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
};
void PrintTo(const DisplayCase& c, std::ostream* os) {
    *os << c.name;
}

// The window system library vexlo runs with speaks Wayland itself from 3.4 on.
// What the program wrote on stderr, less the note Mesa's Vulkan display code (zink)
// sometimes leaves at exit when its buffers are still attached to its own queue: the
// driver's teardown, not the program's.
std::string withoutDriverTeardownNote(const std::string& errors) {
    std::istringstream lines(errors);
    std::string kept;
    bool inNote = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("warning: queue \"mesa vk display queue\"", 0) == 0) {
            inNote = true;
            continue;
        }
        if (inNote && line.rfind("  wl_", 0) == 0) {
            continue;
        }
        inNote = false;
        kept += line + "\n";
    }
    return kept;
}

bool glfwSpeaksWayland(std::string& version) {
    int major = 0;
    int minor = 0;
    int revision = 0;
    glfwGetVersion(&major, &minor, &revision);
    version = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(revision);
    return major > 3 || (major == 3 && minor >= 4);
}

class OnWeston : public ::testing::TestWithParam<DisplayCase> {
  protected:
    void SetUp() override {
        const DisplayCase& c = GetParam();
        std::string version;
        if (c.native && !glfwSpeaksWayland(version)) {
            GTEST_SKIP() << "GLFW " << version
                         << " speaks X11 only: native Wayland needs GLFW 3.4 (Debian 13)";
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
        client = c.native ? weston->nativeClient() : weston->x11Client();
        dir.withProjectData();
    }

    // The frame fills the framebuffer with the cube drawn for that size.
    void expectPictureFills(const Image& frame, const std::string& label) {
        ASSERT_FALSE(frame.empty()) << label << ": no frame read back";
        const SilhouetteMismatch m =
            compareWithSilhouette(frame, CubeSilhouette(CLOCK, frame.width(), frame.height()));
        EXPECT_GT(m.cubePixels, 0) << label;
        EXPECT_EQ(m.yellowInsideCube + m.notYellowOutside, 0)
            << label << ": " << m.yellowInsideCube << " background pixels inside the outline, "
            << m.notYellowOutside << " others outside it, in " << frame.width() << " x "
            << frame.height() << ": "
            << keepForInspection(frame, std::string("wayland-") + GetParam().name + "-" + label);
    }

    std::unique_ptr<Weston> weston;
    std::map<std::string, std::string> client;
    WorkDir dir;
};

// Every frame after the first event poll. At scale 2 a later callback (the scale
// arriving) hides a viewport left at the creation size by the third frame, so the
// last frame alone would not show it. The first frame is drawn before any event is
// handled: a size set while the window is mapped (Xwayland's window manager) reaches
// the program only at the next poll, and Mesa's llvmpipe and softpipe, on Wayland's
// shared-memory buffers, take on a new size only after the first swap.
TEST_P(OnWeston, StartsSilentlyAndFillsTheFramebuffer) {
    const DisplayCase& c = GetParam();
    const int frames = 5;
    ProbeOptions options = pinnedAt(CLOCK_TEXT, frames);
    options.env = client;
    std::map<std::string, std::string> env = probeEnvironment("", dir, options);
    env["PROBE_SHOT"] = (dir / "frame-%d.ppm").string();
    Process vexlo(vexloBinary(), dir.path(), env);
    const Exit exit = vexlo.wait(options.timeout);
    ASSERT_EQ(exit.status, 0) << exit.output << exit.errors << weston->log();
    EXPECT_EQ(exit.output, "");
    EXPECT_EQ(withoutDriverTeardownNote(exit.errors), "");
    std::vector<Image> shots;
    for (int n = 1; n < frames; ++n) {
        shots.push_back(Image::readPpm(dir / ("frame-" + std::to_string(n) + ".ppm")));
        expectPictureFills(shots.back(), "frame" + std::to_string(n));
    }
    if (c.native) {
        // The desktop shell keeps the size asked for, in pixels times the scale; the
        // kiosk shell gives the whole output.
        const bool kiosk = std::string(c.shell) == "kiosk";
        EXPECT_EQ(shots.back().width(), (kiosk ? OUTPUT_WIDTH : 800) * c.scale);
        EXPECT_EQ(shots.back().height(), (kiosk ? OUTPUT_HEIGHT : 600) * c.scale);
    }
}

TEST_P(OnWeston, FollowsAResize) {
    const DisplayCase& c = GetParam();
    ProbeOptions options = pinnedAt(CLOCK_TEXT, 40);
    options.env = client;
    options.env["RESIZE_PROBE"] =
        "3," + std::to_string(RESIZED_WIDTH) + "," + std::to_string(RESIZED_HEIGHT);
    std::map<std::string, std::string> env = probeEnvironment("", dir, options);
    env["LD_PRELOAD"] = std::string(VEXLO_RESIZE_PROBE) + ":" + env["LD_PRELOAD"];
    Process vexlo(vexloBinary(), dir.path(), env);
    const ProbeRun run = collectProbe(dir, vexlo.wait(options.timeout));
    ASSERT_EQ(run.exit.status, 0) << run.exit.output << run.exit.errors << weston->log();
    EXPECT_EQ(run.exit.output, "");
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
    ::testing::Values(DisplayCase{"WaylandDesktopScale1", true, "desktop", 1},
                      DisplayCase{"WaylandDesktopScale2", true, "desktop", 2},
                      DisplayCase{"WaylandKioskScale1", true, "kiosk", 1},
                      DisplayCase{"WaylandKioskScale2", true, "kiosk", 2},
                      DisplayCase{"XwaylandDesktopScale1", false, "desktop", 1},
                      DisplayCase{"XwaylandDesktopScale2", false, "desktop", 2},
                      DisplayCase{"XwaylandKioskScale1", false, "kiosk", 1},
                      DisplayCase{"XwaylandKioskScale2", false, "kiosk", 2}),
    CaseName());

} // namespace
