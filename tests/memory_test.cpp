// Memory on a long run of the real binary under Xvfb. This program runs alone
// (RUN_SERIAL): resident memory is only meaningful without the rest of the suite
// loading the machine.
#include "probe_run.h"
#include "xvfb.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Memory stays flat, in anonymous resident memory (heap and stacks; library pages
// read in late are not memory the program holds). A leak grows with the frames, so
// the second 10,000 frames may add nothing beyond page noise: 64 KiB, which a leak
// of 7 bytes a frame would pass. From frame 1,000 to 20,000 the figure must stay
// within 2 MiB: in some runs after a heavy suite it stepped up once by 1,028 KiB,
// a single allocation outside our code (which allocates nothing per frame), and
// then stayed flat.
TEST(Memory, ResidentMemoryStaysFlat) {
    Xvfb server;
    WorkDir dir;
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer's quarantine keeps freed memory resident";
#endif
    dir.withProjectData();
    ProbeOptions options = pinnedAt("", 20000);
    options.timeout = std::chrono::seconds(280);
    const ProbeRun run = runProbed(server.display(), dir, options);
    ASSERT_EQ(run.exit.status, 0);
    long at1000 = -1;
    long at10000 = -1;
    long at20000 = -1;
    for (const std::string& line : calls(run, "rss")) {
        const std::vector<double> v = numbers(line);
        if (v[0] == 1000) {
            at1000 = static_cast<long>(v[2]);
        } else if (v[0] == 10000) {
            at10000 = static_cast<long>(v[2]);
        } else if (v[0] == 20000) {
            at20000 = static_cast<long>(v[2]);
        }
    }
    ASSERT_GT(at1000, 0);
    ASSERT_GT(at10000, 0);
    ASSERT_GT(at20000, 0);
    std::string history;
    for (const std::string& line : calls(run, "rss")) {
        history += line.substr(4) + "; ";
    }
    EXPECT_LE(std::labs(at20000 - at10000), 64)
        << at10000 << " KiB then " << at20000
        << " KiB (frame, total KiB, anonymous KiB: " << history << ")";
    EXPECT_LE(std::labs(at20000 - at1000), 2048)
        << at1000 << " KiB then " << at20000 << " KiB (frame, total KiB, anonymous KiB: " << history
        << ")";
}

} // namespace
