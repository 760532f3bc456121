// The window's frame, drawn by the program itself where the desktop leaves it to the
// client (weston, mutter, GNOME Shell), or by the desktop (KWin's Breeze; GNOME Shell,
// openbox and xfwm4 around an X11 window): its title bar and close button seen in the
// desktop's picture of the output, and the desktop's pointer clicking the close button,
// dragging the window by the title bar and resizing it by an edge and a corner.
//
// Built into the program desktop_test, with desktop_test.cpp (tests/CMakeLists.txt).
#include "cube_silhouette.h"
#include "desktop_cases.h"
#include "desktops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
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
// The rows are the entries' frames (frameRows, desktops.h): who draws each, and the
// layouts of its buttons, set in the desktop's own settings, that it is run with.
// Declared here, where the test framework finds how a case prints: as its name.
struct FrameCase : FrameRow {};

std::vector<FrameCase> frameCases() {
    std::vector<FrameCase> cases;
    for (const FrameRow& row : frameRows()) {
        cases.push_back(FrameCase{row});
    }
    return cases;
}

// Where a layout puts the close button: at the title bar's left end or its right one,
// after so many other buttons from there; `setting` names what held it, for messages.
struct ClosePlace {
    bool found = false;
    bool left = false;
    int after = 0;
    std::string setting;
};

// The close button's place among the buttons from each end of the title bar.
void placeAmong(const std::vector<std::string>& leftEnd, const std::vector<std::string>& rightEnd,
                const std::string& close, ClosePlace& place) {
    const auto onLeft = std::find(leftEnd.begin(), leftEnd.end(), close);
    const auto onRight = std::find(rightEnd.rbegin(), rightEnd.rend(), close);
    place.found = onLeft != leftEnd.end() || onRight != rightEnd.rend();
    place.left = onLeft != leftEnd.end();
    place.after =
        static_cast<int>(place.left ? onLeft - leftEnd.begin() : onRight - rightEnd.rbegin());
}

// Where the desktop's settings put the close button, read in the desktop's words: each
// button a letter or a word between commas, the title (the gap between the bar's two
// ends) at the split; without one, all on the left.
ClosePlace closePlaceIn(const ButtonWords& words, const std::string& layout) {
    ClosePlace place;
    place.setting = std::string(words.setting) + " \"" + layout + "\"";
    std::vector<std::string> leftEnd;
    std::vector<std::string> rightEnd;
    bool right = false;
    std::string name;
    const auto button = [&] {
        // A spacer is no button.
        if (!name.empty() && name != "spacer") {
            (right ? rightEnd : leftEnd).push_back(name);
        }
        name.clear();
    };
    for (const char c : layout) {
        if (c == words.split) {
            button();
            right = true;
        } else if (!words.words) {
            name = std::string(1, c);
            button();
        } else if (c == ',') {
            button();
        } else {
            name += c;
        }
    }
    button();
    placeAmong(leftEnd, rightEnd, words.close, place);
    return place;
}

// Whether two colours are near, as shareNear counts them.
bool nearColour(const Rgb& a, const Rgb& b) {
    return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) < 24;
}

const char* const BY_LIBDECOR = "libdecor-";

class OnTheWindowFrame : public ::testing::TestWithParam<FrameCase> {
  protected:
    void SetUp() override {
        const FrameCase& c = GetParam();
        // The desktop and the kind first: a plugin matters only where they can run.
        const std::string missing = unavailable(c.desktop, c.kind);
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
        DesktopOptions options;
        options.pictures = true;
        options.buttonLayout = c.buttons;
        START_DESKTOP(desktop_, c.desktop, c.kind, options);
        // The close button where the desktop's settings put it, as they hold the case's
        // layout; a plugin's at the right end.
        close_.found = true;
        if (*c.buttons != '\0') {
            const std::string told = desktop_->buttonLayout();
            close_ = closePlaceIn(c.words, told);
            ASSERT_EQ(told, c.buttons) << "the desktop's settings do not hold the case's layout";
            std::cout << close_.setting << ": the close button at the "
                      << (close_.left ? "left" : "right") << " end, after " << close_.after
                      << " other buttons" << std::endl;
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

    // The close button's mark as the picture shows it, where the layout puts it: from
    // that end of the title bar, the runs of columns with something other than the bar's
    // colour in the bar's middle half, one for each button's mark, the close button's
    // after as many as there are other buttons before it; and the rows its run shows it
    // on. Empty when there is none.
    Box closeMark(const Image& picture) const {
        const Box& bar = titleBar_;
        if (bar.height < 4 || !close_.found) {
            return Box{};
        }
        const std::vector<Rgb> colours = barColours(picture);
        const int top = bar.y + bar.height / 4;
        const int band = bar.height / 2;
        const auto marked = [&](int x, int y, int width, int height) {
            return width > 0 && height > 0 &&
                   shareNearTheBar(picture, colours, x, y, width, height) < 1.0;
        };
        const auto onTheBar = [&](int x) { return x >= bar.x && x < bar.x + bar.width; };
        const int step = close_.left ? 1 : -1;
        int x = close_.left ? bar.x : bar.x + bar.width - 1;
        int left = 0;
        int width = 0;
        for (int run = 0; run <= close_.after; ++run) {
            while (onTheBar(x) && !marked(x, top, 1, band)) {
                x += step;
            }
            if (!onTheBar(x)) {
                return Box{};
            }
            const int start = x;
            while (onTheBar(x + step) && marked(x + step, top, 1, band)) {
                x += step;
            }
            left = std::min(start, x);
            width = std::abs(x - start) + 1;
            x += step;
            if (width < 3) {
                --run; // a line of the frame's edge (openbox lights its left one), no mark
            }
        }
        // Its rows over the bar's whole height: a box around it may reach beyond the band.
        int first = bar.y;
        while (first < bar.y + bar.height && !marked(left, first, width, 1)) {
            ++first;
        }
        int last = bar.y + bar.height - 1;
        while (last > first && !marked(left, last, width, 1)) {
            --last;
        }
        return Box{left, first, width, last - first + 1};
    }

    // What was measured of the mark, led by "not a cross" when it is none. A cross is two
    // strokes along the diagonals of its box, each drawn all along it, which leave the
    // middle of each side open: a box, a chevron or a bar is not.
    // A button may show a disc or a box of its own colour behind the cross: that colour
    // is the background then, and the strokes what is of neither colour.
    std::string measureCross(const Image& picture, const Box& mark) const {
        const std::vector<Rgb> colours = barColours(picture);
        std::vector<std::pair<int, int>> off;
        std::map<Rgb, int> counts;
        for (int y = mark.y; y < mark.y + mark.height; ++y) {
            for (int x = mark.x; x < mark.x + mark.width; ++x) {
                const Rgb colour = picture.at(x, y);
                if (!nearColour(colour, colours.at(y - titleBar_.y))) {
                    off.emplace_back(x, y);
                    ++counts[colour];
                }
            }
        }
        Rgb fill{};
        int filled = 0;
        for (const auto& [colour, count] : counts) {
            if (count > filled) {
                fill = colour;
                filled = count;
            }
        }
        const bool behind = 5 * filled >= 2 * mark.width * mark.height;
        // The strokes, as a grid over the mark's box.
        std::vector<std::vector<bool>> ink(mark.height, std::vector<bool>(mark.width, false));
        for (const auto& [x, y] : off) {
            ink[y - mark.y][x - mark.x] = !behind || !nearColour(picture.at(x, y), fill);
        }
        // A box drawn around the cross (openbox's around each button) is an outline of one
        // colour all round it, with the button's face inside, which is of another: the
        // strokes are what is inside, not of the face's colour, row by row as the bar's.
        // A box of the glyph's own (a maximise button's) has its inner ring of the same
        // colour, or of the bar's.
        int x0 = 0;
        int y0 = 0;
        int x1 = mark.width - 1;
        int y1 = mark.height - 1;
        const auto ringShare = [&](int inset, const Rgb& colour) {
            int on = 0;
            int all = 0;
            for (int y = inset; y < mark.height - inset; ++y) {
                for (int x = inset; x < mark.width - inset; ++x) {
                    if (y == inset || y == mark.height - 1 - inset || x == inset ||
                        x == mark.width - 1 - inset) {
                        on += nearColour(picture.at(mark.x + x, mark.y + y), colour) ? 1 : 0;
                        ++all;
                    }
                }
            }
            return all > 0 ? static_cast<double>(on) / all : 0.0;
        };
        const Rgb outline = picture.at(mark.x, mark.y);
        if (mark.width > 6 && mark.height > 6 && ringShare(0, outline) > 0.95 &&
            ringShare(1, outline) < 0.5 && ringShare(1, colours.at(mark.y - titleBar_.y)) < 0.5) {
            x0 = y0 = 1;
            x1 = mark.width - 2;
            y1 = mark.height - 2;
            for (int y = y0; y <= y1; ++y) {
                const Rgb face = picture.at(mark.x + x0, mark.y + y);
                for (int x = x0; x <= x1; ++x) {
                    ink[y][x] = !nearColour(picture.at(mark.x + x, mark.y + y), face);
                }
            }
        }
        const auto drawnShare = [&](int fromX, int fromY, int toX, int toY) {
            int drawn = 0;
            int all = 0;
            for (int y = fromY; y <= toY; ++y) {
                for (int x = fromX; x <= toX; ++x) {
                    drawn += ink[y][x] ? 1 : 0;
                    ++all;
                }
            }
            return all > 0 ? static_cast<double>(drawn) / all : 0.0;
        };
        // Then the strokes' own box.
        while (x0 < x1 && drawnShare(x0, y0, x0, y1) == 0) {
            ++x0;
        }
        while (x1 > x0 && drawnShare(x1, y0, x1, y1) == 0) {
            --x1;
        }
        while (y0 < y1 && drawnShare(x0, y0, x1, y0) == 0) {
            ++y0;
        }
        while (y1 > y0 && drawnShare(x0, y1, x1, y1) == 0) {
            --y1;
        }
        std::vector<std::pair<int, int>> strokes;
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                if (ink[y][x]) {
                    strokes.emplace_back(x, y);
                }
            }
        }
        if (strokes.size() < 6) {
            return "not a cross: it has no strokes";
        }
        const double w = x1 - x0 + 1;
        const double h = y1 - y0 + 1;
        const double length = std::hypot(w, h);
        const double tolerance = std::max(1.5, 0.2 * std::min(w, h));
        // From each pixel's centre to the nearer diagonal of the strokes' box.
        long onDiagonals = 0;
        for (const auto& [x, y] : strokes) {
            const double u = x - x0 + 0.5;
            const double v = y - y0 + 0.5;
            const double down = std::abs(h * u - w * v) / length;
            const double up = std::abs(h * u + w * v - w * h) / length;
            onDiagonals += std::min(down, up) <= tolerance ? 1 : 0;
        }
        // Each diagonal drawn from near one corner to near the other.
        const auto drawn = [&](bool down) {
            int covered = 0;
            const int points = 11;
            for (int i = 0; i < points; ++i) {
                const double t = 0.1 + 0.08 * i;
                const double u = t * w;
                const double v = (down ? t : 1 - t) * h;
                covered +=
                    std::any_of(strokes.begin(), strokes.end(),
                                [&](const std::pair<int, int>& p) {
                                    return std::hypot(p.first - x0 + 0.5 - u,
                                                      p.second - y0 + 0.5 - v) <= tolerance + 0.5;
                                })
                        ? 1
                        : 0;
            }
            return 100 * covered / points;
        };
        // The middle quarter of each side left open, between the strokes' ends: a box's
        // sides, a chevron's point and a bar are drawn there.
        const auto open = [&](bool across, int at) {
            const int from = across ? x0 : y0;
            const int length = across ? x1 - x0 + 1 : y1 - y0 + 1;
            int drawnThere = 0;
            int there = 0;
            for (int i = from + 3 * length / 8; i < from + (5 * length + 7) / 8; ++i) {
                const bool inked = across ? ink[at][i] : ink[i][at];
                drawnThere += inked ? 1 : 0;
                ++there;
            }
            return 2 * drawnThere < there; // a strokes' smoothed edge may touch it
        };
        const int openSides = (open(true, y0) ? 1 : 0) + (open(true, y1) ? 1 : 0) +
                              (open(false, x0) ? 1 : 0) + (open(false, x1) ? 1 : 0);
        const long share = 100 * onDiagonals / static_cast<long>(strokes.size());
        const int downDrawn = drawn(true);
        const int upDrawn = drawn(false);
        const bool square = std::abs(w - h) <= std::max(w, h) / 3;
        std::stringstream measured;
        measured << (square && openSides == 4 && share >= 80 && downDrawn >= 80 && upDrawn >= 80
                         ? ""
                         : "not a cross: ")
                 << strokes.size() << " pixels " << (behind ? "on a fill " : "") << "in " << w
                 << " x " << h << ", " << share << " % near its diagonals, which they draw "
                 << downDrawn << " % (\\) and " << upDrawn << " % (/) along, " << openSides
                 << " of 4 sides open in the middle";
        return measured.str();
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

    // A hand comes over the title bar before it acts on the window, and acts once the
    // window has the focus: as the pointer first enters an X11 window's frame, GNOME
    // Shell 50's frames helper may fail on a busy machine (GDK's "gdk_device_get_n_axes:
    // assertion" in its log), and the helper started in its place draws the frame anew,
    // taking the focus from the window a moment; a press meanwhile is lost.
    void comeOverTheWindow() {
        desktop_->pointTo(titleBar_.x + titleBar_.width / 2, titleBar_.y + titleBar_.height / 2);
        std::this_thread::sleep_for(run_->settle());
        desktop_->awaitFocus(run_->pid(), GetParam().kind);
        std::this_thread::sleep_for(run_->settle());
    }

    // A picture of the output once the pointer is out of the window's way and the
    // compositor has shown a few more frames.
    Image pictureOfTheOutput() {
        desktop_->pointTo(0, 799);
        run_->trace().waitFor("glfwSwapBuffers", static_cast<long>(run_->trace().lines().size()), 5,
                              run_->process(), run_->forFrames(30));
        seen_ = desktop_->picture();
        return seen_;
    }

    // A failed case keeps its title bar as the last picture showed it (or the output's
    // now, when none was taken), and the whole output.
    void TearDown() override {
        if (!HasFailure() || !desktop_) {
            return;
        }
        Image picture = seen_;
        if (picture.empty()) {
            try {
                picture = desktop_->picture();
            } catch (const std::exception& none) {
                std::cout << "no picture of the output: " << none.what() << std::endl;
                return;
            }
        }
        // "TitleBarAndCloseButtonAreSeen/OpenboxX11", kept as one file's name.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        const Box& bar = titleBar_;
        if (bar.width > 0 && bar.height > 0 && bar.x >= 0 && bar.y >= 0 &&
            bar.x + bar.width <= picture.width() && bar.y + bar.height <= picture.height()) {
            std::cout << "the title bar's picture: "
                      << keepForInspection(cropped(picture, bar), name + "-title-bar") << std::endl;
        }
        std::cout << "the output's picture: " << keepForInspection(picture, name) << std::endl;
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
        comeOverTheWindow();
        const long from = static_cast<long>(run_->trace().lines().size());
        const int width = place_.content.width + byX;
        const int height = place_.content.height + byY;
        const auto resized = [&] {
            const Box now = desktop_->place(run_->pid(), GetParam().kind).content;
            return now.width == width && now.height == height;
        };
        desktop_->drag(fromX, fromY, fromX + byX, fromY + byY, run_->settle(), resized,
                       run_->forFrames(60));
        const std::string size = std::to_string(width) + " " + std::to_string(height);
        const long told = run_->trace().waitFor("framebuffer_size_callback " + size, from, 5,
                                                run_->process(), run_->forFrames(60));
        ASSERT_GE(told, 0) << "no framebuffer of " << size << " reached the program"
                           << run_->story();
        EXPECT_EQ(run_->trace().lines()[told + 1], "glViewport 0 0 " + size);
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
    ClosePlace close_; // where the layout puts the close button
    Image seen_;       // the output, as the last picture showed it
};

// A title bar above the GL surface, all across it, of one colour that is not the cube's
// picture, with a cross where the desktop's layout puts the close button; below, the
// cube's picture.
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
    // The close button where the layout puts it, among buttons each about as wide as the
    // bar is high; its mark a glyph, or a disc, smaller than the bar.
    ASSERT_TRUE(close_.found) << close_.setting << " has no close button";
    const Box mark = closeMark(picture);
    const std::string end = close_.left ? "left" : "right";
    const std::string where = " at the title bar's " + end + " end, after " +
                              std::to_string(close_.after) + " other buttons, as " +
                              close_.setting + " has it";
    const int fromEnd =
        close_.left ? mark.x - titleBar_.x : titleBar_.x + titleBar_.width - (mark.x + mark.width);
    EXPECT_LE(fromEnd, (close_.after + 2) * titleBar_.height) << "no button's mark" << where;
    EXPECT_GE(mark.width, 4) << "no button's mark" << where;
    EXPECT_GE(mark.height, 4) << "no button's mark" << where;
    EXPECT_LE(mark.width, titleBar_.height) << "no button" << where;
    std::cout << "the close button's mark at " << mark.x << "," << mark.y << " " << mark.width
              << " x " << mark.height << std::endl;
    // A cross, about as high as it is wide (or a disc behind one, or the box openbox draws
    // around each button): not the chevron, box or bar of a maximise or minimise button.
    EXPECT_LE(std::abs(mark.width - mark.height), std::max(mark.width, mark.height) / 3)
        << "the button" << where << " shows no cross: it is " << mark.width << " x " << mark.height;
    if (mark.width >= 4 && mark.height >= 4) {
        const std::string measured = measureCross(picture, mark);
        std::cout << "the mark's strokes: " << measured << std::endl;
        EXPECT_EQ(measured.rfind("not a cross", 0), std::string::npos)
            << "the button" << where << " shows no cross: " << measured;
    }
    closeAndCheck("seen");
}

// A click on the close button ends the run promptly, with 0 and nothing printed.
TEST_P(OnTheWindowFrame, ClickOnTheCloseButtonEndsTheRun) {
    // Where the picture shows the button's mark, as the layout places it.
    ASSERT_TRUE(close_.found) << close_.setting << " has no close button";
    const Box mark = closeMark(pictureOfTheOutput());
    ASSERT_GT(mark.width, 0) << "no close button's mark on the title bar";
    comeOverTheWindow();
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
    comeOverTheWindow();
    const WindowPlace before = place_;
    const auto moved = [&] {
        const Box now = desktop_->place(run_->pid(), GetParam().kind).content;
        return now.x == before.content.x + byX && now.y == before.content.y + byY;
    };
    desktop_->drag(fromX, fromY, fromX + byX, fromY + byY, run_->settle(), moved,
                   run_->forFrames(60));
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

// The desktops that let their user move the close button have it at the right end, where
// they put it by default, and at the left, where users set it too.
INSTANTIATE_TEST_SUITE_P(Desktops, OnTheWindowFrame, ::testing::ValuesIn(frameCases()), CaseName());

} // namespace
