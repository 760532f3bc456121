// Memory on a long run of the real binary under Xvfb. This program runs alone
// (RUN_SERIAL): resident memory is only meaningful without the rest of the suite
// loading the machine.
#include "probe_run.h"
#include "xvfb.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Memory stays flat: resident memory after 20,000 frames within 1 MiB of that after 1,000.
TEST(Memory, ResidentMemoryStaysFlat) {
    Xvfb server;
    WorkDir dir;
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer's quarantine keeps freed memory resident";
#endif
    dir.withProjectData();
    ProbeOptions options = pinnedAt("", 20000);
    // llvmpipe rasterises on the main thread: with worker threads, its own memory
    // stepped up by a megabyte in some runs, by their timing, not by anything of ours.
    options.env["LP_NUM_THREADS"] = "0";
    options.timeout = std::chrono::seconds(280);
    const ProbeRun run = runProbed(server.display(), dir, options);
    ASSERT_EQ(run.exit.status, 0);
    long at1000 = -1;
    long at20000 = -1;
    for (const std::string& line : calls(run, "rss")) {
        const std::vector<double> v = numbers(line);
        if (v[0] == 1000) {
            at1000 = static_cast<long>(v[1]);
        } else if (v[0] == 20000) {
            at20000 = static_cast<long>(v[1]);
        }
    }
    ASSERT_GT(at1000, 0);
    ASSERT_GT(at20000, 0);
    std::string history;
    for (const std::string& line : calls(run, "rss")) {
        history += line.substr(4) + "; ";
    }
    EXPECT_LE(std::labs(at20000 - at1000), 1024)
        << at1000 << " KiB then " << at20000 << " KiB (frame KiB: " << history << ")";
}

} // namespace
