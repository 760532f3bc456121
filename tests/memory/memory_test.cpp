// Memory on a long run of the real binary, on Xvfb and natively on a headless weston,
// held against the floor program (the same window and loop with nothing drawn, started
// the same way) run at the same time under the same driver, so that what the driver
// itself gains per frame is not blamed on vexlo. This program runs alone (RUN_SERIAL):
// resident memory is only meaningful without the rest of the suite loading the
// machine.
//
// The heap probe (program_heap.h) tells the program's own blocks from the libraries'
// by the caller of every allocator entry point, so that a leak in the program of a few
// bytes a frame, or a resize, fails here as the program's own even where the driver's
// heap moves by more.
#include "case_name.h"
#include "frame_budget.h"
#include "probe_run.h"
#include "weston.h"
#include "window_library.h"
#include "x11_window.h"
#include "xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// What the memory probe records at a frame, in the order of its line.
enum Figure : std::uint8_t {
    ANONYMOUS_KIB, // anonymous resident memory: heap and stacks
    HEAP_BYTES,    // handed out by the allocator and not given back
    OWN_BYTES,     // of those, held by the program's own code
    OWN_BLOCKS,    // in this many blocks
    OWN_PEAK,      // the most bytes its own code has held at once since the record before
};
using Figures = std::array<long, 5>;

const long EVERY = 100; // frames between the probe's records

struct MemoryCase {
    const char* name;
    bool wayland; // natively on weston; otherwise on Xvfb
    // The window made smaller and given its size back between records, so the resize
    // callback runs all along. Resident memory is then not weighed: on Debian testing's
    // Mesa a resize now and then steps it up by about a framebuffer (1 to 2 MiB), the
    // heap and both programs' own code staying flat.
    bool resizes;
};
using cases::operator<<;

// One program under the frame probe and the memory probe on a display server of its
// own, closed by the test as a user would.
class WatchedRun {
  public:
    WatchedRun(const std::filesystem::path& binary, const MemoryCase& kind)
        : env_(prepare(kind)), process_(binary, dir_.path(), env_),
          counter_(env_.at("PROBE_TRACE")) {}

    Process& process() { return process_; }
    TraceReader& counter() { return counter_; }
    std::string log() const { return weston_ ? weston_->log() : ""; }

    void close() {
        if (weston_) {
            weston_->close(process_.pid(), ClientKind::Wayland);
            return;
        }
        X11Client x(xvfb_->display());
        if (const Window window = x.waitForWindow(process_.pid(), 5s)) {
            x.requestClose(window);
        }
    }

    // The figures at the frame, once the run has ended.
    Figures at(long frame) const {
        std::ifstream in(dir_ / "memory.txt");
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            long number = 0;
            Figures f{};
            if (words >> number >> f[ANONYMOUS_KIB] >> f[HEAP_BYTES] >> f[OWN_BYTES] >>
                    f[OWN_BLOCKS] >> f[OWN_PEAK] &&
                number == frame) {
                return f;
            }
        }
        return {-1, -1, -1, -1, -1};
    }

  private:
    std::map<std::string, std::string> prepare(const MemoryCase& kind) {
        dir_.withProjectData();
        ProbeOptions options = untilClosed();
        if (kind.wayland) {
            WestonOptions westonOptions;
            westonOptions.seatModule = VEXLO_WESTON_SEAT; // the close, and the seat GLFW needs
            weston_ = std::make_unique<Weston>(westonOptions);
            options.env = weston_->nativeClient();
            options.env.merge(decorationsBy("cairo"));
        } else {
            xvfb_ = std::make_unique<Xvfb>();
        }
        options.preload = {VEXLO_MEMORY_PROBE};
        options.env["MEMORY_PROBE_OUT"] = (dir_ / "memory.txt").string();
        options.env["MEMORY_PROBE_EVERY"] = std::to_string(EVERY);
        options.env["MEMORY_PROBE_RESIZE"] = kind.resizes ? "1" : "0";
        return probeEnvironment(xvfb_ ? xvfb_->display() : "", dir_, options);
    }

    std::unique_ptr<Xvfb> xvfb_;
    std::unique_ptr<Weston> weston_;
    WorkDir dir_;
    std::map<std::string, std::string> env_;
    Process process_;
    TraceReader counter_;
};

// Four frame numbers: early (after warm-up), then at 40 %, 70 % and the last frame.
using Marks = std::array<long, 4>;

std::string describe(const Marks& frames, const std::array<Figures, 4>& figures, Figure figure,
                     const char* unit) {
    std::string text;
    for (size_t i = 0; i < frames.size(); ++i) {
        text += "frame " + std::to_string(frames[i]) + ": " + std::to_string(figures[i][figure]) +
                " " + unit + "; ";
    }
    return text;
}

// The floor's growth over a stretch of frames, with room for how much that growth
// varies between runs. Under zink the driver's own memory rises about 290 KiB per
// 1,000 frames in both programs (280 to 290 bytes a frame of heap). Over the same
// frames vexlo's resident memory rose 0.96 to 1.15 times the floor's on 15 cores, and
// 1.5 to 1.9 times on 2 (Mesa 22.3.6), outside the heap: its heap rose as the floor's,
// so the heap has the floor's rise as its room, resident memory twice that. Drivers
// that hold their memory flat (llvmpipe, softpipe) leave this at zero.
long driverGrowth(long floorGrowth, long times) {
    return std::max(0L, floorGrowth) * times;
}

class Memory : public ::testing::TestWithParam<MemoryCase> {};

// The run is as long as the driver's pace allows in about 45 seconds, 1,000 to
// 20,000 frames, and the figures read at four marks. Three bounds:
// - the program's own code (program_heap.h: what the C and C++ runtime allocates for
//   it counts) holds not one byte nor one block more at any later mark than at the
//   early one, nor more at once in the frames before it: it allocates nothing per
//   frame that it keeps, so a lost allocation, or a container that keeps growing (a
//   buffer that doubles now and then as well, or a passing one), shows, however
//   small, under every driver. The
//   floor's own code (the window system it shares with the program) is held the same,
//   or a leak there would grow both and hide in the comparisons below;
// - the whole heap grows no more than the floor's does (with the driver's room above)
//   plus 16 KiB in at least one of the three stretches after the early mark, and
//   256 KiB and one of Mesa's uniform buffers from the early mark: what the program
//   makes the libraries keep;
// - anonymous resident memory likewise, with 64 KiB and 3 MiB: the driver's side,
//   where pages come in steps (not in the row that resizes; see MemoryCase).
// Mesa streams each draw's uniforms through buffers of 1 MiB (192 bytes a frame with
// Mesa 22 and 25, 256 with Mesa 26: a new buffer every 5,461 or 4,096 frames), which
// the floor, drawing nothing, never needs. Under llvmpipe the first one or two new
// buffers are fresh mappings, each a step of 1,028 KiB resident, and later ones reuse
// freed memory (flat to 60,000 frames); Mesa 26 also keeps one buffer more in use from
// the first turnover on. So two stretches may step up, never all three.
TEST_P(Memory, NothingGrowsFrameByFrame) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer's runtime owns the allocator the probe would watch";
#endif
#ifndef VEXLO_FLOOR
    GTEST_SKIP() << "built without the floor program to compare with (VEXLO_BENCH=OFF)";
#else
    const bool wayland = GetParam().wayland;
    if (wayland) {
        if (const std::string cause = noNativeWayland(); !cause.empty()) {
            GTEST_SKIP() << cause;
        }
        ASSERT_TRUE(westonInstalled()) << "weston is not installed (package weston)";
        ASSERT_FALSE(std::string(VEXLO_WESTON_SEAT).empty())
            << "built without the seat module weston's headless backend needs for GLFW "
               "(package libweston-N-dev)";
    }
    // Both at once: the same machine load, and half the wall time.
    WatchedRun vexlo(vexloBinary(), GetParam());
    WatchedRun floor(VEXLO_FLOOR, GetParam());
    const double frameTime = measureFrameTime(vexlo.counter(), vexlo.process());
    ASSERT_GT(frameTime, 0) << "vexlo drew no frames" << vexlo.log();
    const long frames = framesWithin(45s, frameTime, 1000, 20000) / EVERY * EVERY;
    const auto mark = [&](long percent) {
        // The early mark's record covers frames after the start-up's, not the start-up.
        return std::max(2 * EVERY, frames * percent / 100 / EVERY * EVERY);
    };
    const Marks marks{mark(10), mark(40), mark(70), frames};
    std::cout << "vexlo: " << frameTime * 1000 << " ms a frame; watching " << frames << " frames"
              << std::endl;

    // Both must reach the last mark, each keeping its pace: a run with no frame for two
    // hundred frame times (at least five seconds) has stalled.
    std::array<WatchedRun*, 2> runs{&vexlo, &floor};
    std::array<long, 2> seen{};
    std::array<std::chrono::steady_clock::time_point, 2> lastFrame;
    lastFrame.fill(std::chrono::steady_clock::now());
    const auto stall = std::max<std::chrono::steady_clock::duration>(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(200 * frameTime)),
        5s);
    const auto deadline = std::chrono::steady_clock::now() + timeForFrames(frames, frameTime);
    std::string stalled;
    while (stalled.empty() && (seen[0] <= frames || seen[1] <= frames)) {
        const auto now = std::chrono::steady_clock::now();
        for (size_t r = 0; r < runs.size(); ++r) {
            const long swaps = runs[r]->counter().swaps();
            if (swaps != seen[r]) {
                seen[r] = swaps;
                lastFrame[r] = now;
            } else if (seen[r] <= frames && (now - lastFrame[r] > stall || now > deadline)) {
                stalled = std::string(r == 0 ? "vexlo" : "the floor") + " stalled at frame " +
                          std::to_string(swaps) + " of " + std::to_string(frames);
            }
        }
        std::this_thread::sleep_for(10ms);
    }
    for (WatchedRun* run : runs) {
        run->close();
    }
    const Exit vexloExit = vexlo.process().wait(timeForFrames(10, frameTime));
    const Exit floorExit = floor.process().wait(timeForFrames(10, frameTime));
    ASSERT_TRUE(stalled.empty()) << stalled << vexlo.log();
    EXPECT_TRUE(exitedWith(vexloExit, 0));
    EXPECT_TRUE(exitedWith(floorExit, 0));

    std::array<std::array<Figures, 4>, 2> figures{};
    for (size_t r = 0; r < runs.size(); ++r) {
        for (size_t m = 0; m < marks.size(); ++m) {
            figures[r][m] = runs[r]->at(marks[m]);
            ASSERT_GE(figures[r][m][OWN_BYTES], 0) << "no figures for frame " << marks[m];
            ASSERT_GT(figures[r][m][ANONYMOUS_KIB], 0);
        }
    }
    const std::array<Figures, 4>& v = figures[0];
    const std::array<Figures, 4>& f = figures[1];

    for (size_t r = 0; r < runs.size(); ++r) {
        const std::array<Figures, 4>& run = figures[r];
        const std::string who = r == 0 ? "vexlo's" : "the floor's";
        for (const auto& [figure, unit] :
             {std::pair{OWN_BYTES, "bytes"}, std::pair{OWN_BLOCKS, "blocks"},
              std::pair{OWN_PEAK, "bytes at most"}}) {
            const std::string history = describe(marks, run, figure, unit);
            std::cout << who << " own code: " << history << std::endl;
            for (size_t m = 1; m < marks.size(); ++m) {
                EXPECT_LE(run[m][figure], run[0][figure])
                    << who << " own code holds more and more: " << history;
            }
        }
    }

    const auto bound = [&](Figure figure, long times, long stretchRoom, long totalRoom,
                           const char* unit) {
        const std::string history = "vexlo " + describe(marks, v, figure, unit) + "floor " +
                                    describe(marks, f, figure, unit);
        std::cout << history << std::endl;
        auto grew = [&](size_t from, size_t to) {
            return v[to][figure] - v[from][figure] -
                   driverGrowth(f[to][figure] - f[from][figure], times);
        };
        EXPECT_LE(std::min({grew(0, 1), grew(1, 2), grew(2, 3)}), stretchRoom)
            << "grew in every stretch: " << history;
        EXPECT_LE(grew(0, 3), totalRoom) << history;
    };
    // A uniform buffer as the allocator maps it: 1 MiB, aligned to a page.
    const long uniformBuffer = 1032L * 1024;
    bound(HEAP_BYTES, 1, 16L * 1024, 256L * 1024 + uniformBuffer, "bytes");
    if (!GetParam().resizes) {
        bound(ANONYMOUS_KIB, 2, 64, 3072, "KiB");
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(On, Memory,
                         ::testing::Values(MemoryCase{"Xvfb", false, false},
                                           MemoryCase{"XvfbResizing", false, true},
                                           MemoryCase{"Weston", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The floor is a fair floor only while it starts and runs its frames exactly as vexlo
// does, less the scene: the mesh, the texture and the GPU program at start-up, and the
// matrices and the draw in every frame.
TEST(Memory, TheFloorStartsAndLoopsAsTheProgramDoes) {
#ifndef VEXLO_FLOOR
    GTEST_SKIP() << "built without the floor program (VEXLO_BENCH=OFF)";
#else
    Xvfb server;
    WorkDir dir;
    dir.withProjectData();
    const ProbeRun program = runProbed(server.display(), dir, pinnedAt("0", 3));
    Process floorProcess(VEXLO_FLOOR, dir.path(),
                         probeEnvironment(server.display(), dir, pinnedAt("0", 3)));
    const ProbeRun floor = finishProbed(floorProcess, dir, -1);
    ASSERT_TRUE(exitedWith(program.exit, 0));
    ASSERT_TRUE(exitedWith(floor.exit, 0));

    // The program's calls without the scene's: in the start-up from the mesh to the GPU
    // program's stages deleted, in each frame from the clock to the draw; the window's
    // title as the floor's.
    const auto starts = [](const std::string& prefix) {
        return [prefix](const std::string& line) { return line.rfind(prefix, 0) == 0; };
    };
    const TraceParts parts = splitTrace(program.trace);
    const auto mesh =
        std::find_if(parts.startUp.begin(), parts.startUp.end(), starts("glGenVertexArrays"));
    const auto stages =
        std::find_if(parts.startUp.rbegin(), parts.startUp.rend(), starts("glDeleteShader"));
    ASSERT_TRUE(mesh != parts.startUp.end() && stages != parts.startUp.rend());
    std::vector<std::string> expected(parts.startUp.begin(), mesh);
    expected.insert(expected.end(), stages.base(), parts.startUp.end());
    std::replace(expected.begin(), expected.end(),
                 std::string("glfwCreateWindow 800 600 Vexlo 0 0 -> 1"),
                 std::string("glfwCreateWindow 800 600 Vexlo floor 0 0 -> 1"));
    for (const std::vector<std::string>& frame : parts.frames) {
        const auto clock = std::find_if(frame.begin(), frame.end(), starts("glfwGetTime"));
        const auto draw = std::find_if(clock, frame.end(), starts("glDrawArrays"));
        ASSERT_NE(draw, frame.end()) << "a frame without its draw";
        expected.insert(expected.end(), frame.begin(), clock);
        expected.insert(expected.end(), draw + 1, frame.end());
    }
    expected.insert(expected.end(), parts.end.begin(), parts.end.end());
    std::map<std::string, std::string> names;
    EXPECT_TRUE(traceIs(floor.trace, expected, names));
#endif
}

} // namespace
