// Runs the real program with the frame probe preloaded and collects what it saw.
#pragma once

#include "image.h"
#include "process.h"
#include "workdir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct ProbeOptions {
    std::string clock = "0"; // seconds per frame, comma-separated; the last repeats
    int frames = 3;          // frames drawn before the probe closes the window
    int resizeWidth = -1;    // resize before counting frames, when set
    int resizeHeight = -1;
    std::chrono::seconds timeout{60};
    std::map<std::string, std::string> env; // more environment changes
};

// The usual case: the clock pinned, a few frames.
ProbeOptions pinnedAt(const std::string& clock, int frames = 3);
// The real clock, and the window closed by the test, as a user would.
ProbeOptions untilClosed();

struct ProbeRun {
    Exit exit;
    Image lastFrame;                // the last frame, read back before its swap
    std::vector<std::string> trace; // the calls, one a line
};

std::filesystem::path vexloBinary();
// Runs to the end: the probe closes the window after the frames.
ProbeRun runProbed(const std::string& display, const WorkDir& dir,
                   const ProbeOptions& options = {});

// For a run the test drives itself: the environment to start it with (frames < 0
// leaves closing to the test), then what the probe saw once it has exited.
std::map<std::string, std::string> probeEnvironment(const std::string& display, const WorkDir& dir,
                                                    const ProbeOptions& options);
ProbeRun collectProbe(const WorkDir& dir, Exit exit);
// For a running program: waits until it has made this call (a line, or the start of
// one) and then swapped `frames` more frames; false on timeout.
bool waitForCall(const WorkDir& dir, const std::string& call, int frames,
                 std::chrono::milliseconds timeout);

// The lines of the trace that start with the given call name, in order.
std::vector<std::string> calls(const ProbeRun& run, const std::string& name);
// The numbers after the call name on a trace line.
std::vector<double> numbers(const std::string& line);

// Whether the wanted calls (each a line or the start of one) appear in this order,
// with any other calls between them.
::testing::AssertionResult callsInOrder(const std::vector<std::string>& trace,
                                        const std::vector<std::string>& wanted);
