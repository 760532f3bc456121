// The window's frame the program draws itself, where the desktop leaves it to the client
// (weston, mutter, GNOME Shell): its title bar and close button seen in the compositor's
// picture of the output, and the desktop's pointer clicking the close button, dragging
// the window by the title bar and resizing it by an edge and a corner.
#include "cube_silhouette.h"
#include "desktop_cases.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using cases::operator<<; // each case prints as its name

// The window's own frame, where the desktop leaves it to the program: from 3.4 GLFW
// draws the title bar and the edges through a libdecor plugin, and hears the desktop's
// pointer on them itself. Seen in a picture of the output taken by
// the compositor, and acted on with the desktop's pointer as a person's hand does.
struct FrameCase {
    const char* name;
    const char* desktop;
    const char* plugin;
    int closeFromRight; // the close button's middle, from the frame's right edge
};

class OnTheWindowFrame : public ::testing::TestWithParam<FrameCase> {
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
TEST_P(OnTheWindowFrame, TitleBarAndCloseButtonAreSeen) {
    const Image picture = pictureOfTheOutput();
    EXPECT_TRUE(showsTheCube(picture, "picture"));
    ASSERT_GE(titleBar_.height, 16) << "no title bar above the GL surface";
    ASSERT_LE(titleBar_.height, 64);
    const Rgb bar = mostCommon(cropped(picture, titleBar_));
    EXPECT_GT(shareNear(cropped(picture, titleBar_), bar), 0.6)
        << "the title bar is not of one colour";
    EXPECT_LT(shareNear(cropped(picture, titleBar_), YELLOW), 0.05)
        << "the title bar is the cube's picture";
    const auto [x, y] = closeButton();
    const int half = titleBar_.height / 3;
    const Box mark{x - half, y - half, 2 * half, 2 * half};
    EXPECT_LT(shareNear(cropped(picture, mark), bar), 0.95)
        << "no close button's mark at " << x << "," << y;
    EXPECT_GT(shareNear(cropped(picture, mark), bar), 0.3)
        << "no close button's mark at " << x << "," << y;
    if (HasFailure()) {
        std::cout << "the output's picture: " << keepForInspection(picture, GetParam().name)
                  << std::endl;
    }
    closeAndCheck("seen");
}

// A click on the close button ends the run promptly, with 0 and nothing printed.
TEST_P(OnTheWindowFrame, ClickOnTheCloseButtonEndsTheRun) {
    const auto [x, y] = closeButton();
    desktop_->click(x, y, run_->settle());
    expectCleanEnd(*run_, *desktop_, run_->waitForEnd(), "a click on the close button");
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
    place_ = desktop_->place(run_->pid(), ClientKind::Wayland);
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
    resizeBy(frame.x + frame.width + 4, frame.y + frame.height / 2, 120, 0);
}

TEST_P(OnTheWindowFrame, DragOnTheBottomRightCornerResizesIt) {
    const Box& frame = place_.frame;
    resizeBy(frame.x + frame.width + 4, frame.y + frame.height + 4, 120, 40);
}

INSTANTIATE_TEST_SUITE_P(Desktops, OnTheWindowFrame,
                         ::testing::Values(FrameCase{"WestonCairo", "weston", "cairo", 16},
                                           FrameCase{"WestonGtk", "weston", "gtk", 20},
                                           FrameCase{"MutterCairo", "mutter", "cairo", 16},
                                           FrameCase{"MutterGtk", "mutter", "gtk", 20},
                                           FrameCase{"GnomeShellCairo", "gnome-shell", "cairo", 16},
                                           FrameCase{"GnomeShellGtk", "gnome-shell", "gtk", 20}),
                         CaseName());

} // namespace
