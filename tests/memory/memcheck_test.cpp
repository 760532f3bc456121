// The real binary under valgrind's memcheck for up to a few hundred frames: no
// invalid read or write and no decision on uninitialised data, in our code or
// reached from it. Reports inside the GL driver alone are suppressed by memcheck.supp,
// and inside the Vulkan driver under zink by lavapipe.supp.
#include "frame_budget.h"
#include "png_fixture.h"
#include "probe_run.h"
#include "process.h"
#include "x11_window.h"
#include "xvfb.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>

namespace {

using namespace std::chrono_literals;

// Every frame runs the same code, so a few hundred frames show all a longer run would;
// fewer on a slow driver (softpipe under valgrind draws about one frame a second): as
// many as a minute of the measured pace fits, but never under 20.
const long MOST_FRAMES = 200;
const long LEAST_FRAMES = 20;

struct MemcheckCase {
    const char* name;
    bool rgbFixture; // a 3-channel PNG in place of the project's image
};
using cases::operator<<;

// lavapipe.supp names an error kind that valgrind has had only since 3.21, and an
// older valgrind refuses the whole file.
bool knowsReallocZero() {
    WorkDir dir;
    Process version(std::vector<std::string>{"valgrind", "--version"}, dir.path(), {});
    int major = 0;
    int minor = 0;
    const Exit exit = version.wait();
    return std::sscanf(exit.output.c_str(), "valgrind-%d.%d", &major, &minor) == 2 &&
           (major > 3 || (major == 3 && minor >= 21));
}

// Under zink, lavapipe's X11 presentation sometimes still puts its last image to the
// window after the window is gone (valgrind's slowness widens the gap), and Xlib's
// default handler ends the process with status 1 and exactly this report: the
// driver's teardown, not the program's.
bool lavapipeTeardownError(const Exit& exit) {
    const char* driver = std::getenv("VEXLO_TEST_DRIVER");
    static const std::regex report(
        "X Error of failed request:  BadDrawable \\(invalid Pixmap or Window parameter\\)\n"
        "  Major opcode of failed request:  72 \\(X_PutImage\\)\n"
        "  Resource id in failed request:  0x[0-9a-f]+\n"
        "  Serial number of failed request:  [0-9]+\n"
        "  Current serial number in output stream:  [0-9]+\n");
    return driver != nullptr && std::string(driver) == "zink" && exit.status == 1 &&
           std::regex_match(exit.errors, report);
}

class Memcheck : public ::testing::TestWithParam<MemcheckCase> {};

TEST_P(Memcheck, NoErrorsOverAFewHundredFrames) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "valgrind does not run AddressSanitizer builds";
#endif
    Xvfb server;
    WorkDir dir;
    dir.withProjectData();
    if (GetParam().rgbFixture) {
        PngImage fixture;
        fixture.width = 33; // odd: rows of 99 bytes, not a multiple of 4
        fixture.height = 17;
        fixture.colourType = 2;
        for (uint32_t i = 0; i < fixture.width * fixture.height; ++i) {
            fixture.samples.insert(fixture.samples.end(), {static_cast<uint8_t>(i), 90, 200});
        }
        dir.write("awesomeface.png", encodePng(fixture));
    }
    const std::string log = (dir / ".memcheck.log").string();
    const std::map<std::string, std::string> env =
        probeEnvironment(server.display(), dir, untilClosed());
    std::vector<std::string> command{
        "valgrind", "--tool=memcheck", "--error-exitcode=99", "--leak-check=no",
        "--suppressions=" + (sourceDir() / "tests/sanitizers/memcheck.supp").string()};
    if (knowsReallocZero()) {
        command.push_back("--suppressions=" +
                          (sourceDir() / "tests/sanitizers/lavapipe.supp").string());
    }
    command.push_back("--log-file=" + log);
    command.push_back(vexloBinary().string());
    Process vexlo(command, dir.path(), env);
    TraceReader counter(env.at("PROBE_TRACE"));
    const double frameTime = measureFrameTime(counter, vexlo);
    ASSERT_GT(frameTime, 0) << "no frames under valgrind: " << readFile(log);
    const long frames = framesWithin(60s, frameTime, LEAST_FRAMES, MOST_FRAMES);
    std::cout << "under valgrind: " << frameTime * 1000 << " ms a frame; " << frames << " frames"
              << std::endl;
    EXPECT_TRUE(counter.waitFor(frames, vexlo, timeForFrames(frames, frameTime)))
        << counter.swaps() << " of " << frames << " frames at " << frameTime << " s a frame";
    X11Client x(server.display());
    const Window window = x.waitForWindow(vexlo.pid(), timeForFrames(1, frameTime));
    ASSERT_NE(window, 0u) << "no window to close";
    EndWatch watch{"the window manager's close request"};
    watch.nextFrame = timeForFrames(1, frameTime);
    watch.deadline = timeForFrames(2, frameTime);
    const auto close = [&] { x.requestClose(window); };
    const Ending ending = endBy(vexlo, env.at("PROBE_TRACE"), close, watch);
    EXPECT_TRUE(ending.proven()) << ending.unproven;
    const ProbeRun run = collectProbe(dir, ending.exit);
    if (!lavapipeTeardownError(run.exit)) {
        EXPECT_TRUE(exitedWith(run.exit, 0)) << readFile(log);
    }
    EXPECT_EQ(run.exit.output, "");
    EXPECT_GE(calls(run, "glfwSwapBuffers").size(), static_cast<size_t>(frames));
    const std::string report = readFile(log);
    EXPECT_NE(report.find("ERROR SUMMARY: 0 errors"), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(Images, Memcheck,
                         ::testing::Values(MemcheckCase{"ProjectImage", false},
                                           MemcheckCase{"RgbFixture", true}),
                         CaseName());

} // namespace
