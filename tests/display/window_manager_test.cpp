// The real binary under the X11 window managers of desktops.cpp's table on a private
// Xvfb (openbox and xfwm4, which frame the window and keep its size, and i3, which tiles
// it to the size it gives as it maps it). The picture fills what the manager gives; the manager's
// close ends the run with 0; the manager dying leaves the program running and closable, and a start
// after it died works; the X server going ends the run as the manual says.
#include "case_name.h"
#include "desktop_run.h"
#include "desktops.h"
#include "scene.h"
#include "window_manager.h"
#include "x11_window.h"
#include "xvfb.h"

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using cases::operator<<; // each case prints as its name

using namespace std::chrono_literals;

struct ManagerCase {
    std::string name;
    const char* manager;
    bool tiles; // it gives the window a size of its own as it maps it
};
class UnderAManager : public ::testing::TestWithParam<ManagerCase> {
  protected:
    void SetUp() override {
        const std::string why = desktopMissing(GetParam().manager);
        ASSERT_TRUE(why.empty()) << why << " (tools/install-deps --test installs it)";
        manager = startWindowManager(desktopEntry(GetParam().manager), server.display());
        std::cout << "under " << manager->name() << std::endl;
    }

    std::map<std::string, std::string> client() const {
        return {{"DISPLAY", server.display()}, {"WAYLAND_DISPLAY", ""}};
    }
    std::function<std::string()> managerLog() {
        return [this] { return manager ? manager->log() : std::string("(the manager is gone)"); };
    }

    Xvfb server{1280, 1024};
    std::unique_ptr<WindowManager> manager;
};

// The window as the manager keeps it: its class the desktop entry's StartupWMClass,
// titled "Vexlo"; every frame fills the size the manager gave; the manager's close
// ends the run with 0, nothing printed.
TEST_P(UnderAManager, ThePictureFillsWhatItGivesAndItsCloseEndsWithZero) {
    const ManagerCase& c = GetParam();
    DesktopRun run(client(), managerLog());
    X11Client x(server.display());
    const Window window = x.waitForWindow(run.pid());
    ASSERT_NE(window, 0u) << "no window found, framed or not" << run.story();
    ASSERT_TRUE(run.drawing()) << "no frames" << run.story();
    const WindowFacts facts = manager->facts(window);
    EXPECT_EQ(facts.appId, entryWindowClass());
    EXPECT_EQ(facts.title, scene::TITLE);
    int width = 0;
    int height = 0;
    x.size(window, width, height);
    std::cout << manager->name() << " gave the window " << width << " x " << height << std::endl;
    if (c.tiles) {
        EXPECT_GT(width, scene::WIDTH);
        EXPECT_GT(height, scene::HEIGHT);
    } else {
        EXPECT_EQ(width, scene::WIDTH);
        EXPECT_EQ(height, scene::HEIGHT);
    }
    const Ending ending = run.endBy("the manager's close", [&] { manager->close(window); });
    ASSERT_TRUE(ending.proven()) << ending.unproven << run.story(ending.exit);
    ASSERT_GE(ending.seconds, 0) << "still running after the manager's close"
                                 << run.story(ending.exit);
    EXPECT_TRUE(exitedWith(ending.exit, 0)) << run.story(ending.exit);
    EXPECT_TRUE(silent(ending.exit)) << run.story(ending.exit);
    const std::vector<std::pair<long, Image>> frames = run.keptFrames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().second.width(), width);
    EXPECT_EQ(frames.back().second.height(), height);
    EXPECT_TRUE(run.everyFrameFills(c.name));
}

// Each X11 window manager of the table.
std::vector<ManagerCase> everyManager() {
    std::vector<ManagerCase> rows;
    for (const DesktopEntry& d : desktopTable()) {
        if (d.onXvfb()) {
            rows.push_back({nameRow(d), d.name, d.tiles});
        }
    }
    return rows;
}
INSTANTIATE_TEST_SUITE_P(Managers, UnderAManager, ::testing::ValuesIn(everyManager()), CaseName());

// The manager killed mid-run (SIGTERM as at a logout, SIGKILL as in a crash).
struct DeathCase {
    std::string name;
    const char* manager;
    int signal;
};
// Each manager, by each signal: for its own death, and for the X server's under it.
std::vector<DeathCase> everyDeath() {
    const std::pair<int, const char*> signals[] = {{SIGTERM, "Term"}, {SIGKILL, "Kill"}};
    std::vector<DeathCase> rows;
    for (const DesktopEntry& d : desktopTable()) {
        for (const auto& [signal, word] : signals) {
            if (d.onXvfb()) {
                rows.push_back({nameRow(d, {word}), d.name, signal});
            }
        }
    }
    return rows;
}

class ManagerDies : public ::testing::TestWithParam<DeathCase> {
  protected:
    Xvfb server{1280, 1024};
};

// The program goes on drawing, and a close request straight to its window (the manager
// is gone) ends it with 0; a new start on the display the manager left works as well.
// Mend x11-dead-manager is what the new start proves.
TEST_P(ManagerDies, TheRunGoesOnAndANewStartWorks) {
    const DeathCase& c = GetParam();
    const std::string why = desktopMissing(c.manager);
    ASSERT_TRUE(why.empty()) << why << " (tools/install-deps --test installs it)";
    std::unique_ptr<WindowManager> manager =
        startWindowManager(desktopEntry(c.manager), server.display());
    const std::map<std::string, std::string> client{{"DISPLAY", server.display()},
                                                    {"WAYLAND_DISPLAY", ""}};
    const std::string name = manager->name();
    const auto noLog = [name] { return name + " was killed"; };
    X11Client x(server.display());
    {
        DesktopRun run(client, noLog);
        const Window window = x.waitForWindow(run.pid());
        ASSERT_NE(window, 0u) << "no window found" << run.story();
        ASSERT_TRUE(run.drawing()) << "no frames" << run.story();
        manager->end(c.signal);
        manager.reset();
        const long from = static_cast<long>(run.trace().lines().size());
        ASSERT_GE(
            run.trace().waitFor("glfwSwapBuffers", from, 10, run.process(), run.forFrames(20)), 0)
            << "it stopped drawing when the manager went" << run.story();
        const Ending ending = run.endBy("a close request", [&] { x.requestClose(window); });
        ASSERT_TRUE(ending.proven()) << ending.unproven << run.story(ending.exit);
        ASSERT_GE(ending.seconds, 0) << "still running after the close" << run.story(ending.exit);
        EXPECT_TRUE(exitedWith(ending.exit, 0)) << run.story(ending.exit);
        EXPECT_TRUE(silent(ending.exit)) << run.story(ending.exit);
        EXPECT_TRUE(run.everyFrameFills(std::string(c.name) + "-before"));
    }
    // The display still names the dead manager's check window: the start must not trip
    // over it.
    DesktopRun again(client, noLog);
    const Window window = x.waitForWindow(again.pid());
    ASSERT_NE(window, 0u) << "no window on a new start" << again.story();
    ASSERT_TRUE(again.drawing()) << "no frames on a new start" << again.story();
    const Ending ending = again.endBy("a close request", [&] { x.requestClose(window); });
    ASSERT_TRUE(ending.proven()) << ending.unproven << again.story(ending.exit);
    ASSERT_GE(ending.seconds, 0) << "still running after the close" << again.story(ending.exit);
    EXPECT_TRUE(exitedWith(ending.exit, 0)) << again.story(ending.exit);
    EXPECT_TRUE(silent(ending.exit)) << again.story(ending.exit);
    EXPECT_TRUE(again.everyFrameFills(std::string(c.name) + "-after"));
}

INSTANTIATE_TEST_SUITE_P(Managers, ManagerDies, ::testing::ValuesIn(everyDeath()), CaseName());

class ServerGoes : public ::testing::TestWithParam<DeathCase> {};

// The X server going under a managed window (SIGTERM or SIGKILL to Xvfb) ends the run
// promptly with status 1 and Xlib's line, as the manual says.
TEST_P(ServerGoes, TheRunEndsWithXlibsLine) {
    const DeathCase& c = GetParam();
    const std::string why = desktopMissing(c.manager);
    ASSERT_TRUE(why.empty()) << why << " (tools/install-deps --test installs it)";
    Xvfb server(1280, 1024);
    const std::unique_ptr<WindowManager> manager =
        startWindowManager(desktopEntry(c.manager), server.display());
    DesktopRun run({{"DISPLAY", server.display()}, {"WAYLAND_DISPLAY", ""}},
                   [&manager] { return manager->log(); });
    ASSERT_TRUE(run.drawing()) << "no frames" << run.story();
    const Ending ending = run.endBy(
        "the X server's end", [&] { kill(server.pid(), c.signal); }, Before::Drawing,
        EndsBy::Anything);
    ASSERT_TRUE(ending.proven()) << ending.unproven << run.story(ending.exit);
    ASSERT_GE(ending.seconds, 0) << "still running " << run.endDeadline().count()
                                 << " ms after the X server went" << run.story(ending.exit);
    std::cout << "ended " << ending.seconds << " s after the X server went" << std::endl;
    ASSERT_EQ(ending.exit.signal, 0) << run.story(ending.exit);
    EXPECT_EQ(ending.exit.status, 1) << run.story(ending.exit);
    EXPECT_EQ(ending.exit.output, "");
    EXPECT_TRUE(xlibSaysTheServerWent(withoutDriverNotes(ending.exit.errors), false))
        << run.story(ending.exit);
}

INSTANTIATE_TEST_SUITE_P(Managers, ServerGoes, ::testing::ValuesIn(everyDeath()), CaseName());

} // namespace
