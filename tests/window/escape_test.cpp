// Escape on the real binary under Xvfb, pressed through XTest: held as a person
// holds it, and tapped so quickly that press and release both arrive between two
// frames, as when a quick tap meets a slow driver. Either way the frame that sees
// the key is completed, and it is the last one.
#include "frame_budget.h"
#include "probe_run.h"
#include "trace.h"
#include "x11_window.h"
#include "xvfb.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <thread>

namespace {

using cases::operator<<; // each case prints as its name

using namespace std::chrono_literals;

// The process's state letter from /proc: 'T' once a stop signal has taken hold.
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')'); // the command name may hold blanks
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
}

bool waitForState(pid_t pid, char state) {
    for (int i = 0; i < 500; ++i) {
        if (processState(pid) == state) {
            return true;
        }
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

struct KeyCase {
    const char* name;
    std::chrono::milliseconds hold; // between press and release
    bool holdBackFrame; // the program is stopped from before the press until after the release
};
class Escape : public XvfbTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(Escape, EndsTheRunAfterTheFrameThatSawIt) {
    dir.withProjectData();
    const std::map<std::string, std::string> env =
        probeEnvironment(server.display(), dir, untilClosed());
    Process vexlo(vexloBinary(), dir.path(), env);
    TraceReader counter(env.at("PROBE_TRACE"));
    const double frameTime = measureFrameTime(counter, vexlo);
    ASSERT_GT(frameTime, 0) << "the frame loop never ran";
    X11Client x(server.display());
    const Window window = x.waitForWindow(vexlo.pid(), timeForFrames(1, frameTime));
    ASSERT_NE(window, 0u);

    EndWatch watch{"Escape"};
    watch.deadline = timeForFrames(3, frameTime) + GetParam().hold;
    watch.moreFrames = -1; // the frames that follow the key are counted below
    const Ending ending = endBy(
        vexlo, env.at("PROBE_TRACE"),
        [&] {
            if (GetParam().holdBackFrame) {
                kill(vexlo.pid(), SIGSTOP);
                ASSERT_TRUE(waitForState(vexlo.pid(), 'T'));
            }
            x.holdKey(window, "Escape", GetParam().hold);
            x.sync(); // the server has taken both key events
            if (GetParam().holdBackFrame) {
                kill(vexlo.pid(), SIGCONT);
            }
        },
        watch);
    EXPECT_TRUE(ending.proven()) << ending.unproven;
    const ProbeRun run = collectProbe(dir, ending.exit);
    ASSERT_FALSE(run.exit.timedOut) << "the key was lost";
    EXPECT_TRUE(exitedWith(run.exit, 0));
    EXPECT_EQ(run.exit.output, "");

    // The frame that saw the key sets the close flag, is cleared, drawn, swapped and
    // polled, and is the last one.
    const auto seen = std::find(run.trace.begin(), run.trace.end(), "glfwGetKey 256 -> 1");
    ASSERT_NE(seen, run.trace.end()) << "Escape was never seen";
    const std::vector<std::string> rest(seen + 1, run.trace.end());
    EXPECT_TRUE(
        callsInOrder(rest, {"glfwSetWindowShouldClose 1", "glClearColor 1 1 0 1", "glClear 0x4100",
                            "glDrawArrays", "glfwSwapBuffers", "glfwPollEvents",
                            "glfwWindowShouldClose -> 1", "glfwTerminate"}));
    const auto closed = std::find(seen, run.trace.end(), "glfwWindowShouldClose -> 1");
    ASSERT_NE(closed, run.trace.end());
    EXPECT_EQ(std::count(seen, closed, "glfwSwapBuffers"), 1) << "one more frame only";
    EXPECT_EQ(std::count(closed, run.trace.end(), "glfwSwapBuffers"), 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, Escape,
                         ::testing::Values(KeyCase{"HeldAsAPersonHoldsIt", 300ms, false},
                                           KeyCase{"TappedWhileTheProgramIsStopped", 0ms, true},
                                           KeyCase{"TappedWhileItRuns", 0ms, false}),
                         CaseName());

} // namespace
