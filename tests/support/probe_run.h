// Runs the real program with the frame probe preloaded and collects what it saw.
#pragma once

#include "image.h"
#include "process.h"
#include "workdir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The longest any one run may take, kept below ctest's limit for a case (300 s), so
// that a run that goes on ends as "stalled" with the program's output in the message.
const std::chrono::seconds RUN_LIMIT{240};

struct ProbeOptions {
    std::string clock = "0"; // seconds per frame, comma-separated; the last repeats
    int frames = 3;          // frames drawn before the probe closes the window
    int resizeWidth = -1;    // resize before counting frames, when set
    int resizeHeight = -1;
    bool everyFrame = false; // keep every counted frame, not only the last
    // Deadlines follow the driver: the run may take this long to reach its first frame,
    // and then two hundred of its own frame times (at least five seconds) for any one
    // frame; `timeout` caps the whole.
    std::chrono::seconds startUp{60};
    std::chrono::seconds timeout = RUN_LIMIT;
    std::map<std::string, std::string> env; // more environment changes
    std::vector<std::string> preload;       // more libraries, preloaded ahead of the probe
};

// The clock of the frames whose picture the tests know: a turn with every face drawn at
// a slant.
const double PINNED_CLOCK = 1.3;

// The usual case: the clock pinned, a few frames.
ProbeOptions pinnedAt(const std::string& clock, int frames = 3);
ProbeOptions pinnedAt(double seconds, int frames = 3);
// The real clock, and the window closed by the test, as a user would.
ProbeOptions untilClosed();

struct ProbeRun {
    Exit exit;
    Image lastFrame;                // the last frame, read back before its swap
    std::vector<Image> frames;      // with everyFrame: each counted frame, from the first
    std::vector<std::string> trace; // the calls, one a line
};

std::filesystem::path vexloBinary();
std::filesystem::path probeLibrary();
// Runs to the end: the probe closes the window after the frames.
ProbeRun runProbed(const std::string& display, const WorkDir& dir,
                   const ProbeOptions& options = {});

// For a run the test drives itself: the environment to start it with (frames < 0
// leaves closing to the test), then what the probe saw once it has exited.
std::map<std::string, std::string> probeEnvironment(const std::string& display, const WorkDir& dir,
                                                    const ProbeOptions& options);
ProbeRun collectProbe(const WorkDir& dir, Exit exit);
// For such a run that has been asked to end: waits for it to end within this many
// more frames (any number when negative, as runProbed waits), and collects it; one that
// goes on, or stalls, is ended and marked as timed out.
ProbeRun finishProbed(Process& process, const WorkDir& dir, long moreFrames = 10);
// For a running program: waits until it has made this call (a line, or the start of
// one) and then swapped `frames` more frames; false when the program ends first or
// stalls: no first frame within `startUp`, or no next frame within two hundred of the
// frame times measured so far (at least five seconds).
bool waitForCall(const WorkDir& dir, const std::string& call, int frames,
                 std::chrono::milliseconds startUp = std::chrono::seconds(60));

// Whether the run ended with this exit status; if not, the message carries the
// program's standard output and standard error (a sanitizer's report, say).
::testing::AssertionResult exitedWith(const Exit& exit, int status);

// A trace cut at the close-flag tests: the start-up before the first one, each
// frame from one test to the next, and the end from the last one on.
struct TraceParts {
    std::vector<std::string> startUp;
    std::vector<std::vector<std::string>> frames;
    std::vector<std::string> end;
};
TraceParts splitTrace(const std::vector<std::string>& trace);

// Whether the trace lines are exactly the expected ones, in order, none missing and
// none added. In an expected line a word "{NAME}" stands for whatever word is there
// the first time and must be the same word every later time (GL object names, say);
// a last word "*" stands for the rest of the line.
::testing::AssertionResult traceIs(const std::vector<std::string>& trace,
                                   const std::vector<std::string>& expected,
                                   std::map<std::string, std::string>& names);

// The lines of the trace that start with the given call name, in order.
std::vector<std::string> calls(const ProbeRun& run, const std::string& name);
// The word after "->" on the first line of this call: the name or location GL gave,
// or "?" (and a failure) when there is no such call.
std::string resultOf(const ProbeRun& run, const std::string& call);
// The numbers after the call name on a trace line.
std::vector<double> numbers(const std::string& line);

// Whether the wanted calls (each a line or the start of one) appear in this order,
// with any other calls between them.
::testing::AssertionResult callsInOrder(const std::vector<std::string>& trace,
                                        const std::vector<std::string>& wanted);
