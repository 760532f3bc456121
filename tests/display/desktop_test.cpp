// The real binary on the Wayland desktops people run (desktops.cpp's table), each headless
// in a runtime folder of its own: sway, KWin, mutter, GNOME Shell and weston with its
// desktop and kiosk shells, natively (GLFW 3.4 on) and as an X11 client through their
// Xwayland. What a person there does to the window, the
// desktop's own way: close it, type Escape, resize it. Every run checks that nothing of
// the program's is printed and that every frame after the first fills its framebuffer
// with the cube's outline for that size. What a desktop cannot do headless is skipped
// with its reason. The other acts are beside this file: hidden_test.cpp,
// outputs_test.cpp, session_end_test.cpp, start_up_test.cpp, window_frame_test.cpp.
//
// Built into the program desktop_test with the five other desktop files of this folder
// (hidden, outputs, session_end, start_up, window_frame; tests/CMakeLists.txt).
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

// One desktop, one kind of client. GoogleTest gives a parameterised test every row of its
// suite; these tests' rows are registered a test at a time instead, so that each has the
// rows of the entries it fits: a kiosk, which keeps every window at the output's size,
// has no FollowsAResize rows.
class OnDesktop : public ::testing::Test {
  public:
    explicit OnDesktop(DesktopCase row) : row_(std::move(row)) {}

  protected:
    const DesktopCase& GetParam() const { return row_; }

  private:
    DesktopCase row_;
};

// Every Wayland desktop that fits the test, each kind of client.
std::vector<DesktopCase> rowsOn(bool (*fits)(const DesktopEntry&)) {
    std::vector<DesktopCase> rows;
    for (const DesktopEntry& d : desktopTable()) {
        if (d.onXvfb() || !fits(d)) {
            continue;
        }
        for (ClientKind kind : CLIENT_KINDS) {
            rows.push_back(
                {nameRow(d, {kindName(kind)}), d.name, kind, d.offers(kind).titleBarAtMost});
        }
    }
    return rows;
}

bool everyDesktop(const DesktopEntry& /*entry*/) {
    return true;
}

// The test's rows, as INSTANTIATE_TEST_SUITE_P(Desktops, OnDesktop, ...) would name them:
// Desktops/OnDesktop.EscapeEndsTheRun/SwayX11. Its line is the test's for GoogleTest's
// list (where the index finds it).
template <typename Test>
bool registerRows(const char* test, int line, bool (*fits)(const DesktopEntry&)) {
    for (const DesktopCase& row : rowsOn(fits)) {
        ::testing::RegisterTest("Desktops/OnDesktop", (std::string(test) + "/" + row.name).c_str(),
                                nullptr, row.name.c_str(), __FILE__, line,
                                [row]() -> OnDesktop* { return new Test(row); });
    }
    return true;
}

class NamedForItsLauncherAndClosedByTheDesktop : public OnDesktop {
  public:
    using OnDesktop::OnDesktop;
    void TestBody() override;
};
class EscapeEndsTheRun : public OnDesktop {
  public:
    using OnDesktop::OnDesktop;
    void TestBody() override;
};
class FollowsAResize : public OnDesktop {
  public:
    using OnDesktop::OnDesktop;
    void TestBody() override;
};

// The window as its launcher names it (the desktop entry's id as the Wayland app_id; its
// StartupWMClass as the X11 class), titled "Vexlo" as a task switcher shows it, and the
// desktop's close button (xdg_toplevel.close, WM_DELETE_WINDOW) ends the run with 0.
// Mend wayland-app-id is what the native rows' app_id proves.
const bool NAMED = registerRows<NamedForItsLauncherAndClosedByTheDesktop>(
    "NamedForItsLauncherAndClosedByTheDesktop", __LINE__, everyDesktop);
void NamedForItsLauncherAndClosedByTheDesktop::TestBody() {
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
    expectCleanEnd(run, *desktop, run.endBy("the desktop's close request", [&] {
        desktop->close(run.pid(), c.kind);
    }));
    EXPECT_TRUE(run.everyFrameFills(c.name));
}

// Escape typed on the desktop's keyboard ends the run with 0: the program reads it as
// pressed (glfwGetKey, not before it was typed), and that is what closes the window,
// not some other event the typing brought.
const bool ESCAPE = registerRows<EscapeEndsTheRun>("EscapeEndsTheRun", __LINE__, everyDesktop);
void EscapeEndsTheRun::TestBody() {
    const DesktopCase& c = GetParam();
    std::unique_ptr<Desktop> desktop;
    START_DESKTOP(desktop, c.desktop, c.kind, DesktopOptions{});
    SKIP_UNLESS_IT_CAN(*desktop, Act::Type, c.kind);
    DesktopRun run(*desktop, c.kind);
    ASSERT_TRUE(run.drawing()) << "no frames" << run.story();
    long typed = 0;
    expectCleanEnd(run, *desktop, run.endBy("Escape", [&] {
        typed = static_cast<long>(run.trace().lines().size());
        desktop->typeEscape(run.pid(), c.kind, run.settle());
    }));
    const std::vector<std::string>& trace = run.trace().lines();
    const auto seen = std::find(trace.begin(), trace.end(), "glfwGetKey 256 -> 1");
    ASSERT_NE(seen, trace.end()) << "the program never read Escape as pressed" << run.story();
    EXPECT_GE(seen - trace.begin(), typed) << "Escape read as pressed before it was typed";
    EXPECT_TRUE(callsInOrder(std::vector<std::string>(seen, trace.end()),
                             {"glfwGetKey 256 -> 1", "glfwSetWindowShouldClose 1",
                              "glfwWindowShouldClose -> 1", "glfwTerminate"}));
    EXPECT_EQ(std::count(trace.begin(), seen, "glfwWindowShouldClose -> 1"), 0)
        << "the window closed before Escape was read";
    EXPECT_TRUE(run.everyFrameFills(c.name));
}

// A new size, set by the desktop where it can (otherwise asked for by the window itself,
// as a program may): the framebuffer follows, and every frame fills it.
// Not on a desktop that keeps every window at the output's size.
const bool RESIZE = registerRows<FollowsAResize>(
    "FollowsAResize", __LINE__, [](const DesktopEntry& d) { return !d.keepsOutputSize; });
void FollowsAResize::TestBody() {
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
    expectCleanEnd(run, *desktop, endAsItOffers(run, *desktop, c.kind));
    const std::vector<std::pair<long, Image>> frames = run.keptFrames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().second.width(), size[0]);
    EXPECT_EQ(frames.back().second.height(), size[1]);
    EXPECT_TRUE(run.everyFrameFills(std::string(c.name) + "-resized"));
}

} // namespace
