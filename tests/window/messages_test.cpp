// What the real binary prints, read through a pipe while it still runs, the way a
// terminal, a log or a pipeline sees it: each message is there as soon as it is
// printed, not when the program ends.
#include "console.h"
#include "probe_run.h"
#include "scene.h"
#include "x11_window.h"
#include "xvfb.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using cases::operator<<; // each case prints as its name

class MessagesTest : public XvfbTest {};

struct PipeCase {
    const char* name;
    std::vector<std::string> removed; // data files taken away
    std::vector<std::string> lines;   // the plain lines printed
    size_t reports;                   // and how many reports
};
class MessagesAtOnce : public MessagesTest, public ::testing::WithParamInterface<PipeCase> {};

TEST_P(MessagesAtOnce, EachLineIsInThePipeWhileTheProgramRuns) {
    const PipeCase& c = GetParam();
    dir.withProjectData();
    for (const std::string& file : c.removed) {
        dir.remove(file);
    }
    const std::string pipe = (dir / "stdout").string();
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::map<std::string, std::string> env =
        probeEnvironment(server.display(), dir, untilClosed());
    Process vexlo({"sh", "-c", R"(exec "$0" >"$1")", vexloBinary().string(), pipe}, dir.path(),
                  env);
    ASSERT_TRUE(waitForCall(dir, "glfwSwapBuffers", 2)) << "the frame loop never started";
    std::string output;
    char buffer[4096];
    for (ssize_t n = 0; (n = read(reader, buffer, sizeof buffer)) > 0;) {
        output.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_TRUE(vexlo.running()) << "read while the program runs";
    const Console console = parseConsole(output);
    EXPECT_EQ(console.plainLines, c.lines) << output;
    EXPECT_EQ(console.reports.size(), c.reports) << output;
    EXPECT_TRUE(console.wellFormed) << output;

    X11Client x(server.display());
    const Window window = x.waitForWindow(vexlo.pid());
    ASSERT_NE(window, 0u);
    const Ending ending = endBy(
        vexlo, env.at("PROBE_TRACE"), [&] { x.requestClose(window); },
        EndWatch{"the window manager's close request"});
    EXPECT_TRUE(ending.proven()) << ending.unproven;
    EXPECT_TRUE(exitedWith(collectProbe(dir, ending.exit).exit, 0));
    close(reader);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MessagesAtOnce,
    ::testing::Values(PipeCase{"NoImage", {"awesomeface.png"}, {scene::NO_PICTURE}, 0},
                      PipeCase{"NoFiles",
                               {"awesomeface.png", "shaders/shader.vs"},
                               {scene::NO_PICTURE, scene::UNREADABLE_SHADER},
                               3}),
    CaseName());

} // namespace
