// The window's frame, drawn by the program itself where the desktop leaves it to the
// client (weston, mutter, GNOME Shell), or by the desktop (KWin's Breeze; GNOME Shell,
// openbox and xfwm4 around an X11 window): its title bar and close button seen in the
// desktop's picture of the output, and the desktop's pointer clicking the close button,
// dragging the window by the title bar and resizing it by an edge and a corner.
//
// Built into the program desktop_test, with desktop_test.cpp (tests/CMakeLists.txt).
#include "cube_silhouette.h"
#include "desktop_cases.h"
#include "window_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using cases::operator<<; // each case prints as its name

// The window's frame: where the desktop leaves it to the program, from 3.4 GLFW draws
// the title bar and the edges through a libdecor plugin and hears the desktop's pointer
// on them itself; KWin draws its own around a window of either kind, GNOME Shell and the
// X11 window managers around an X11 window, and hear the pointer there. Seen in a
// picture of the output taken by the desktop (the X server's screen read back), and
// acted on with the desktop's pointer (XTest's on an X server) as a person's hand does.
struct FrameCase {
    const char* name;
    const char* desktop; // a Wayland desktop, or an X11 window manager on Xvfb
    ClientKind kind;
    // Who draws it: a libdecor plugin in the program ("libdecor-cairo", "libdecor-gtk"),
    // or the desktop ("desktop").
    const char* frameBy;
};

const char* const BY_LIBDECOR = "libdecor-";

bool onXvfb(const std::string& desktop) {
    const std::vector<std::string>& managers = windowManagerNames();
    return std::find(managers.begin(), managers.end(), desktop) != managers.end();
}

class OnTheWindowFrame : public ::testing::TestWithParam<FrameCase> {
  protected:
    void SetUp() override {
        const FrameCase& c = GetParam();
        const std::string missing =
            onXvfb(c.desktop) ? windowManagerMissing(c.desktop) : unavailable(c.desktop, c.kind);
        if (!missing.empty()) {
            GTEST_SKIP() << missing;
        }
        const std::string frameBy = c.frameBy;
        if (frameBy.rfind(BY_LIBDECOR, 0) == 0) {
            const std::string plugin = frameBy.substr(std::string(BY_LIBDECOR).size());
            env_ = decorationsBy(plugin);
            if (env_.empty()) {
                GTEST_SKIP() << "the " << plugin << " decoration plugin is not installed "
                             << "(package libdecor-0-plugin-1-" << plugin << ")";
            }
            env_["NO_AT_BRIDGE"] = "1"; // GTK's accessibility bus, which a login session has
        }
        if (onXvfb(c.desktop)) {
            desktop_ = startManagedScreen(c.desktop);
            std::cout << "on " << desktop_->name() << std::endl;
        } else {
            DesktopOptions options;
            options.pictures = true;
            START_DESKTOP(desktop_, c.desktop, c.kind, options);
        }
        const std::string why = desktop_->noPointer(c.kind);
        if (!why.empty()) {
            GTEST_SKIP() << desktop_->name() << " has no pointer for the tests: " << why;
        }
        run_ = std::make_unique<DesktopRun>(*desktop_, c.kind, env_);
        ASSERT_TRUE(run_->drawing()) << "no frames" << run_->story();
        place_ = desktop_->place(run_->pid(), c.kind);
        const Box& content = place_.content;
        const Box& frame = place_.frame;
        titleBar_ = Box{content.x, frame.y, content.width, content.y - frame.y};
        std::cout << "content at " << content.x << "," << content.y << " " << content.width << " x "
                  << content.height << "; frame at " << frame.x << "," << frame.y << " "
                  << frame.width << " x " << frame.height << std::endl;
    }

    // The title bar's colour, row by row: one colour all across, which a theme may
    // shade from the top down (openbox's does).
    std::vector<Rgb> barColours(const Image& picture) const {
        std::vector<Rgb> colours;
        for (int y = titleBar_.y; y < titleBar_.y + titleBar_.height; ++y) {
            colours.push_back(mostCommon(cropped(picture, titleBar_.x, y, titleBar_.width, 1)));
        }
        return colours;
    }

    // The share of the part of the title bar's rows from x on, so wide, near the bar's
    // colour on each row.
    double shareNearTheBar(const Image& picture, const std::vector<Rgb>& colours, int x, int y,
                           int width, int height) const {
        double near = 0;
        for (int row = y; row < y + height; ++row) {
            near += shareNear(cropped(picture, x, row, width, 1), colours.at(row - titleBar_.y));
        }
        return height > 0 ? near / height : 0;
    }

    // The close button's mark as the picture shows it, at the title bar's right end: the
    // first columns from there with something other than the bar's colour in the bar's
    // middle half, and the rows of that band they show it on. Empty when there is none.
    Box closeMark(const Image& picture) const {
        const Box& bar = titleBar_;
        if (bar.height < 4) {
            return Box{};
        }
        const std::vector<Rgb> colours = barColours(picture);
        const int top = bar.y + bar.height / 4;
        const int band = bar.height / 2;
        const auto marked = [&](int x, int y, int width, int height) {
            return width > 0 && height > 0 &&
                   shareNearTheBar(picture, colours, x, y, width, height) < 1.0;
        };
        int right = bar.x + bar.width - 1;
        while (right >= bar.x && !marked(right, top, 1, band)) {
            --right;
        }
        if (right < bar.x) {
            return Box{};
        }
        int left = right;
        while (left > bar.x && marked(left - 1, top, 1, band)) {
            --left;
        }
        const int width = right - left + 1;
        int first = top;
        while (first < top + band && !marked(left, first, width, 1)) {
            ++first;
        }
        int last = top + band - 1;
        while (last > first && !marked(left, last, width, 1)) {
            --last;
        }
        return Box{left, first, width, last - first + 1};
    }

    // Where the pointer takes the frame's right edge, or its bottom one: within the
    // frame's border where it has one there (an X11 manager's frame), else just beyond
    // the frame, where the desktop takes the pointer for resizing though it draws nothing.
    static int grip(int contentEnd, int frameEnd) {
        const int border = frameEnd - contentEnd;
        return border > 0 ? contentEnd + border / 2 : frameEnd + 4;
    }
    int rightGrip() const {
        return grip(place_.content.x + place_.content.width, place_.frame.x + place_.frame.width);
    }
    int bottomGrip() const {
        return grip(place_.content.y + place_.content.height, place_.frame.y + place_.frame.height);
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
        expectCleanEnd(*run_, *desktop_, run_->endBy("the desktop's close request", [&] {
            desktop_->close(run_->pid(), GetParam().kind);
        }));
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
        const WindowPlace after = desktop_->place(run_->pid(), GetParam().kind);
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
TEST_P(OnTheWindowFrame, TitleBarAndCloseButtonAreSeen) {
    const Image picture = pictureOfTheOutput();
    EXPECT_TRUE(showsTheCube(picture, "picture"));
    ASSERT_GE(titleBar_.height, 16) << "no title bar above the GL surface";
    ASSERT_LE(titleBar_.height, 64);
    const Box& bar = titleBar_;
    EXPECT_GT(shareNearTheBar(picture, barColours(picture), bar.x, bar.y, bar.width, bar.height),
              0.6)
        << "the title bar is not of one colour";
    EXPECT_LT(shareNear(cropped(picture, titleBar_), YELLOW), 0.05)
        << "the title bar is the cube's picture";
    // The close button is the last of the title bar's buttons, each about as wide as the
    // bar is high; its mark a glyph, or a disc, smaller than the bar.
    const Box mark = closeMark(picture);
    const int barRight = titleBar_.x + titleBar_.width;
    EXPECT_GE(mark.x, barRight - 2 * titleBar_.height)
        << "no close button's mark at the title bar's right end";
    EXPECT_GE(mark.width, 4) << "no close button's mark at the title bar's right end";
    EXPECT_GE(mark.height, 4) << "no close button's mark at the title bar's right end";
    EXPECT_LE(mark.width, titleBar_.height) << "the title bar ends in no button";
    // A cross (or a disc behind one, or the box openbox draws around each button), about
    // as high as it is wide: not the chevron or bar of a maximise or minimise button.
    EXPECT_LE(std::abs(mark.width - mark.height), std::max(mark.width, mark.height) / 3)
        << "the title bar's last button shows no cross";
    std::cout << "the close button's mark at " << mark.x << "," << mark.y << " " << mark.width
              << " x " << mark.height << std::endl;
    if (HasFailure()) {
        std::cout << "the output's picture: " << keepForInspection(picture, GetParam().name)
                  << std::endl;
    }
    closeAndCheck("seen");
}

// A click on the close button ends the run promptly, with 0 and nothing printed.
TEST_P(OnTheWindowFrame, ClickOnTheCloseButtonEndsTheRun) {
    // Where the picture shows the button's mark.
    const Box mark = closeMark(pictureOfTheOutput());
    ASSERT_GT(mark.width, 0) << "no close button's mark on the title bar";
    expectCleanEnd(*run_, *desktop_, run_->endBy("a click on the close button", [&] {
        desktop_->click(mark.x + mark.width / 2, mark.y + mark.height / 2, run_->settle());
    }));
    EXPECT_TRUE(run_->everyFrameFills(std::string(GetParam().name) + "-clicked"));
}

// A drag on the title bar moves the window by as much; its picture is whole there.
TEST_P(OnTheWindowFrame, DragOnTheTitleBarMovesIt) {
    // Within the output on every desktop: GNOME Shell keeps a window whole on it.
    const int byX = 150;
    const int byY = 40;
    const int fromX = titleBar_.x + titleBar_.width / 3;
    const int fromY = titleBar_.y + titleBar_.height / 2;
    desktop_->drag(fromX, fromY, fromX + byX, fromY + byY, run_->settle());
    const WindowPlace before = place_;
    place_ = desktop_->place(run_->pid(), GetParam().kind);
    EXPECT_EQ(place_.content.x, before.content.x + byX);
    EXPECT_EQ(place_.content.y, before.content.y + byY);
    EXPECT_EQ(place_.content.width, before.content.width);
    EXPECT_EQ(place_.content.height, before.content.height);
    EXPECT_TRUE(showsTheCube(pictureOfTheOutput(), "moved"));
    closeAndCheck("moved");
}

// A drag on the right edge, and on the bottom right corner, resizes the window.
TEST_P(OnTheWindowFrame, DragOnTheRightEdgeResizesIt) {
    const Box& frame = place_.frame;
    resizeBy(rightGrip(), frame.y + frame.height / 2, 120, 0);
}

TEST_P(OnTheWindowFrame, DragOnTheBottomRightCornerResizesIt) {
    resizeBy(rightGrip(), bottomGrip(), 120, 40);
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, OnTheWindowFrame,
    ::testing::Values(
        FrameCase{"WestonCairo", "weston", ClientKind::Wayland, "libdecor-cairo"},
        FrameCase{"WestonGtk", "weston", ClientKind::Wayland, "libdecor-gtk"},
        FrameCase{"MutterCairo", "mutter", ClientKind::Wayland, "libdecor-cairo"},
        FrameCase{"MutterGtk", "mutter", ClientKind::Wayland, "libdecor-gtk"},
        FrameCase{"GnomeShellCairo", "gnome-shell", ClientKind::Wayland, "libdecor-cairo"},
        FrameCase{"GnomeShellGtk", "gnome-shell", ClientKind::Wayland, "libdecor-gtk"},
        FrameCase{"GnomeShellX11", "gnome-shell", ClientKind::X11, "desktop"},
        FrameCase{"KWinBreezeWayland", "kwin", ClientKind::Wayland, "desktop"},
        FrameCase{"KWinBreezeX11", "kwin", ClientKind::X11, "desktop"},
        FrameCase{"OpenboxX11", "openbox", ClientKind::X11, "desktop"},
        FrameCase{"Xfwm4X11", "xfwm4", ClientKind::X11, "desktop"}),
    CaseName());

} // namespace
