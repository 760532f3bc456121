// Escape on the real binary under Xvfb, pressed through XTest: a press and release
// that both arrive between two frames still end the run after the next frame, as
// they would when a quick tap meets a slow driver.
#include "frame_budget.h"
#include "probe_run.h"
#include "x11_window.h"
#include "xvfb.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <thread>

namespace {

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

struct TapCase {
    const char* name;
    bool holdBackFrame; // the program is stopped from before the press until after the release
};
void PrintTo(const TapCase& c, std::ostream* os) {
    *os << c.name;
}

class EscapeTap : public ::testing::TestWithParam<TapCase> {
  protected:
    Xvfb server;
    WorkDir dir;
};

TEST_P(EscapeTap, EndsTheRunAfterTheNextFrame) {
    dir.withProjectData();
    const std::map<std::string, std::string> env =
        probeEnvironment(server.display(), dir, untilClosed());
    Process vexlo(vexloBinary(), dir.path(), env);
    SwapCounter counter(env.at("PROBE_TRACE"));
    const double frameTime = measureFrameTime(counter, vexlo);
    ASSERT_GT(frameTime, 0) << "the frame loop never ran";
    X11Client x(server.display());
    const Window window = x.waitForWindow(vexlo.pid(), timeForFrames(1, frameTime));
    ASSERT_NE(window, 0u);

    if (GetParam().holdBackFrame) {
        kill(vexlo.pid(), SIGSTOP);
        ASSERT_TRUE(waitForState(vexlo.pid(), 'T'));
    }
    x.holdKey(window, "Escape", 0ms);
    x.title(window); // a round trip: the server has taken both key events
    if (GetParam().holdBackFrame) {
        kill(vexlo.pid(), SIGCONT);
    }
    const ProbeRun run = collectProbe(dir, vexlo.wait(timeForFrames(3, frameTime)));
    ASSERT_FALSE(run.exit.timedOut) << "the tap was lost";
    EXPECT_EQ(run.exit.status, 0);
    EXPECT_EQ(run.exit.output, "");

    // The frame that saw the key completes and is the last one.
    const auto seen = std::find(run.trace.begin(), run.trace.end(), "glfwGetKey 256 -> 1");
    ASSERT_NE(seen, run.trace.end());
    const auto closed = std::find(seen, run.trace.end(), "glfwWindowShouldClose -> 1");
    ASSERT_NE(closed, run.trace.end());
    EXPECT_EQ(std::count(seen, closed, "glfwSwapBuffers"), 1);
    EXPECT_EQ(std::count(closed, run.trace.end(), "glfwSwapBuffers"), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, EscapeTap,
                         ::testing::Values(TapCase{"WhileTheProgramIsStopped", true},
                                           TapCase{"WhileItRuns", false}),
                         CaseName());

} // namespace
