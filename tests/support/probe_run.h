// Runs the real program with the frame probe preloaded and collects what it saw.
#pragma once

#include "image.h"
#include "process.h"
#include "workdir.h"

#include <string>
#include <vector>

struct ProbeOptions {
    std::string clock = "0"; // seconds per frame, comma-separated; the last repeats
    int frames = 3;          // frames drawn before the probe closes the window
    int resizeWidth = 0;     // resize before counting frames, when set
    int resizeHeight = 0;
    std::map<std::string, std::string> env; // more environment changes
};

struct ProbeRun {
    Exit exit;
    Image lastFrame;                // the last frame, read back before its swap
    std::vector<std::string> trace; // the calls, one a line
};

std::filesystem::path vexloBinary();
ProbeRun runProbed(const std::string& display, const WorkDir& dir,
                   const ProbeOptions& options = {});

// The lines of the trace that start with the given call name, in order.
std::vector<std::string> calls(const ProbeRun& run, const std::string& name);
// The numbers after the call name on a trace line.
std::vector<double> numbers(const std::string& line);
