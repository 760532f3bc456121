// Memory on a long run of the real binary under Xvfb, held against the floor program
// (the same window and loop with nothing drawn) run the same way under the same
// driver, so that what the driver itself gains per frame is not blamed on vexlo.
// This program runs alone (RUN_SERIAL): resident memory is only meaningful without
// the rest of the suite loading the machine.
#include "frame_budget.h"
#include "probe_run.h"
#include "x11_window.h"
#include "xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <thread>

namespace {

using namespace std::chrono_literals;

// One program under the probe on its own Xvfb, closed by the test.
class WatchedRun {
  public:
    explicit WatchedRun(const std::filesystem::path& binary)
        : env_(prepare(server_, dir_)), process_(binary, dir_.path(), env_),
          counter_(env_.at("PROBE_TRACE")) {}

    Process& process() { return process_; }
    SwapCounter& counter() { return counter_; }
    const std::string& display() const { return server_.display(); }

  private:
    static std::map<std::string, std::string> prepare(const Xvfb& server, WorkDir& dir) {
        dir.withProjectData();
        return probeEnvironment(server.display(), dir, untilClosed());
    }

    Xvfb server_;
    WorkDir dir_;
    std::map<std::string, std::string> env_;
    Process process_;
    SwapCounter counter_;
};

// Anonymous resident memory at four frame numbers: early (after warm-up), then at
// 40 %, 70 % and the last frame.
using Marks = std::array<long, 4>;

std::string describe(const Marks& frames, const Marks& kib) {
    std::string text;
    for (size_t i = 0; i < frames.size(); ++i) {
        text += "frame " + std::to_string(frames[i]) + ": " + std::to_string(kib[i]) + " KiB; ";
    }
    return text;
}

// The floor's growth over a stretch of frames, with room for how much that growth
// varies between runs: zink's own memory rises about 290 KiB per 1,000 frames in
// both programs, and in three runs vexlo's rise was 0.96 to 1.15 times the floor's
// over the same frames. Drivers that hold their memory flat (llvmpipe, softpipe)
// leave this at zero.
long driverGrowth(long floorGrowth) {
    return std::max(0L, floorGrowth) * 5 / 4;
}

// Memory stays flat beyond what the driver adds anyway, in anonymous resident memory
// (heap and stacks; library pages read in late are not memory the program holds).
// The run is as long as the driver's pace allows in about 100 seconds, at most 20,000
// frames. A leak grows with the frames, in every stretch of them: of the last two
// stretches (40-70 % and 70-100 %) at least one may add nothing beyond the driver's
// growth and page noise, 64 KiB, which a leak of 11 bytes a frame passes over 6,000
// frames (llvmpipe) and of 230 bytes over 280 (softpipe). One stretch alone may step
// up: on a loaded machine llvmpipe's anonymous memory steps up once by 1,028 KiB, a
// single allocation outside our code (which allocates nothing per frame), and then
// stays flat. From the early mark the figure must stay within 2 MiB of the driver's
// growth.
TEST(Memory, ResidentMemoryStaysFlat) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer's quarantine keeps freed memory resident";
#endif
#ifndef VEXLO_FLOOR
    GTEST_SKIP() << "built without the floor program to compare with (VEXLO_BENCH=OFF)";
#else
    // Both at once: the same machine load, and half the wall time.
    WatchedRun vexlo(vexloBinary());
    WatchedRun floor(VEXLO_FLOOR);
    const double frameTime = measureFrameTime(vexlo.counter(), vexlo.process());
    ASSERT_GT(frameTime, 0) << "vexlo drew no frames";
    const long frames = framesWithin(100s, frameTime, 1000, 20000);
    const Marks marks{frames / 10, frames * 4 / 10, frames * 7 / 10, frames};
    std::cout << "vexlo: " << frameTime * 1000 << " ms a frame; watching " << frames << " frames"
              << std::endl;

    std::array<WatchedRun*, 2> runs{&vexlo, &floor};
    std::array<Marks, 2> kib{};
    std::array<size_t, 2> reached{};
    const auto deadline = std::chrono::steady_clock::now() + timeForFrames(frames, frameTime);
    while (
        std::chrono::steady_clock::now() < deadline &&
        std::any_of(reached.begin(), reached.end(), [&](size_t r) { return r < marks.size(); })) {
        for (size_t r = 0; r < runs.size(); ++r) {
            const long swaps = runs[r]->counter().swaps();
            while (reached[r] < marks.size() && swaps >= marks[reached[r]]) {
                kib[r][reached[r]++] = anonymousResidentKiB(runs[r]->process().pid());
            }
        }
        std::this_thread::sleep_for(10ms);
    }
    for (WatchedRun* run : runs) {
        X11Client x(run->display());
        if (const Window window = x.waitForWindow(run->process().pid(), 5s)) {
            x.requestClose(window);
        }
    }
    const Exit vexloExit = vexlo.process().wait(timeForFrames(10, frameTime));
    const Exit floorExit = floor.process().wait(timeForFrames(10, frameTime));
    ASSERT_EQ(reached[0], marks.size())
        << "vexlo did not reach frame " << marks[reached[0]] << " in time";
    ASSERT_EQ(reached[1], marks.size()) << "the floor did not reach frame " << marks[reached[1]];
    EXPECT_EQ(vexloExit.status, 0);
    EXPECT_EQ(floorExit.status, 0);
    for (size_t r = 0; r < runs.size(); ++r) {
        ASSERT_TRUE(std::all_of(kib[r].begin(), kib[r].end(), [](long k) { return k > 0; }));
    }

    const Marks& v = kib[0];
    const Marks& f = kib[1];
    const std::string history = "vexlo " + describe(marks, v) + "floor " + describe(marks, f);
    std::cout << history << std::endl;
    const long late =
        std::min(v[2] - v[1] - driverGrowth(f[2] - f[1]), v[3] - v[2] - driverGrowth(f[3] - f[2]));
    EXPECT_LE(late, 64) << "grew in both late stretches: " << history;
    EXPECT_LE(v[3] - v[0], driverGrowth(f[3] - f[0]) + 2048) << history;
#endif
}

} // namespace
