// The session ended under the program on each desktop, natively and through Xwayland:
// the compositor asked to end, everything killed at once, or on X11 the window manager
// gone first. The run ends promptly with what the manual says.
//
// Built into the program desktop_test, with desktop_test.cpp (tests/CMakeLists.txt).
#include "desktop_cases.h"
#include "x11_window.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

using cases::operator<<; // each case prints as its name

// The session ends under the program: the compositor asked to end (SIGTERM), or it and
// everything it started killed at once (SIGKILL), as when a session crashes; or, on X11,
// a window manager gone first, its mark left on the root naming its destroyed check
// window, and then the compositor asked to end.
enum class Loss : std::uint8_t { Term, KillAll, ManagerFirst };
struct EndCase {
    std::string name;
    const char* desktop;
    ClientKind kind;
    Loss loss;
    const char* plugin; // the decoration plugin, for native clients
};
class SessionEnd : public ::testing::TestWithParam<EndCase> {};

// GDK's, inside the gtk decoration plugin, which ends the process itself: one line, by
// whichever of its reads met the end first.
const std::regex
    GDK_LOST(R"(Gdk-Message: [0-9:.]+: )"
             R"((Error reading events from display: (Broken pipe|Connection reset by peer))"
             R"(|Lost connection to Wayland compositor\.)\n)");

// The run ends promptly, not by a signal (no crash, no core), with what the manual says:
// native Wayland status 0 and nothing printed (with the gtk plugin GDK may end it first,
// status 1 with its one line); an X11 client status 1 with Xlib's line.
// Mend wayland-lost-connection is what the native rows prove.
TEST_P(SessionEnd, TheRunEndsPromptlyAsTheManualSays) {
    const EndCase& c = GetParam();
    std::map<std::string, std::string> env;
    if (std::string(c.plugin) != "cairo") {
        env = decorationsBy(c.plugin);
        if (env.empty()) {
            GTEST_SKIP() << "the " << c.plugin << " decoration plugin is not installed";
        }
        // GTK looks for an accessibility bus on the session bus; a login session has one,
        // the test's private bus does not.
        env["NO_AT_BRIDGE"] = "1";
    }
    std::unique_ptr<Desktop> desktop;
    START_DESKTOP(desktop, c.desktop, c.kind, DesktopOptions{});
    DesktopRun run(*desktop, c.kind, env);
    ASSERT_TRUE(run.drawing()) << "no frames" << run.story();
    const std::vector<pid_t> tree = desktop->processes();
    if (c.loss == Loss::ManagerFirst) {
        // A manager of the test's own marks the root, and goes with its connection; the
        // program draws on for some frames past the stale mark.
        const std::map<std::string, std::string> client = desktop->client(c.kind);
        const auto authority = client.find("XAUTHORITY");
        {
            X11Client manager(client.at("DISPLAY"),
                              authority != client.end() ? authority->second : "");
            manager.markAsManager(true);
            manager.sync();
        }
        run.trace().waitFor("glfwSwapBuffers", static_cast<long>(run.trace().lines().size()), 5,
                            run.process(), run.forFrames(30));
    }
    const auto end = [&] {
        if (c.loss != Loss::KillAll) {
            kill(desktop->pid(), SIGTERM);
        } else {
            for (pid_t pid : tree) {
                kill(pid, SIGKILL);
            }
        }
    };
    const Ending ending = run.endBy("the session's end", end, Before::Drawing, EndsBy::Anything);
    ASSERT_TRUE(ending.proven()) << ending.unproven << run.story(ending.exit);
    ASSERT_GE(ending.seconds, 0) << "still running " << run.endDeadline().count()
                                 << " ms after the session ended (then at "
                                 << static_cast<int>(ending.cpuAfter * 100) << " % of a core)"
                                 << run.story(ending.exit);
    std::cout << "ended " << seconds(ending.seconds) << " after the session went (deadline "
              << run.endDeadline().count() << " ms, " << seconds(run.frameTime())
              << " a frame), with status " << ending.exit.status << std::endl;
    ASSERT_EQ(ending.exit.signal, 0) << run.story(ending.exit);
    EXPECT_EQ(ending.exit.output, "");
    const std::string errors = withoutDriverNotes(ending.exit.errors);
    if (c.kind == ClientKind::X11) {
        EXPECT_EQ(ending.exit.status, 1) << run.story(ending.exit);
        EXPECT_TRUE(xlibSaysTheServerWent(errors, true))
            << ::testing::PrintToString(errors) << run.story(ending.exit);
    } else if (std::string(c.plugin) == "gtk" && ending.exit.status == 1) {
        EXPECT_TRUE(std::regex_match(errors, GDK_LOST)) << run.story(ending.exit);
    } else {
        EXPECT_EQ(ending.exit.status, 0) << run.story(ending.exit);
        EXPECT_EQ(errors, "") << run.story(ending.exit);
    }
}

// Each compositor (a shell on another's compositor has that one's rows): both ends with
// both kinds of client, the compositor's with the gtk plugin, and the manager first
// where the entry has it.
std::vector<EndCase> everySessionEnd() {
    const std::pair<Loss, const char*> ends[] = {{Loss::Term, "Term"}, {Loss::KillAll, "KillAll"}};
    std::vector<EndCase> rows;
    for (const DesktopEntry& d : desktopTable()) {
        if (d.shellOn != nullptr || d.onXvfb()) {
            continue;
        }
        for (ClientKind kind : CLIENT_KINDS) {
            for (const auto& [loss, word] : ends) {
                rows.push_back({nameRow(d, {word, kindName(kind)}), d.name, kind, loss, "cairo"});
            }
        }
        rows.push_back({nameRow(d, {"Term", kindName(ClientKind::Wayland), "Gtk"}), d.name,
                        ClientKind::Wayland, Loss::Term, "gtk"});
        if (d.managerGoesFirst) {
            rows.push_back({nameRow(d, {"ManagerFirst", kindName(ClientKind::X11)}), d.name,
                            ClientKind::X11, Loss::ManagerFirst, "cairo"});
        }
    }
    return rows;
}
INSTANTIATE_TEST_SUITE_P(Desktops, SessionEnd, ::testing::ValuesIn(everySessionEnd()), CaseName());

} // namespace
