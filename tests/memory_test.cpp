// Memory on a long run of the real binary under Xvfb. This program runs alone
// (RUN_SERIAL): resident memory is only meaningful without the rest of the suite
// loading the machine.
#include "probe_run.h"
#include "xvfb.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Memory stays flat: the anonymous resident memory (heap and stacks) after 20,000
// frames is within 1 MiB of that after 1,000. Library pages first read in late in
// the run are left out: they are not memory the program holds.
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
    long at20000 = -1;
    for (const std::string& line : calls(run, "rss")) {
        const std::vector<double> v = numbers(line);
        if (v[0] == 1000) {
            at1000 = static_cast<long>(v[2]);
        } else if (v[0] == 20000) {
            at20000 = static_cast<long>(v[2]);
        }
    }
    ASSERT_GT(at1000, 0);
    ASSERT_GT(at20000, 0);
    std::string history;
    for (const std::string& line : calls(run, "rss")) {
        history += line.substr(4) + "; ";
    }
    EXPECT_LE(std::labs(at20000 - at1000), 1024)
        << at1000 << " KiB then " << at20000 << " KiB (frame, total KiB, anonymous KiB: " << history
        << ")";
}

} // namespace
