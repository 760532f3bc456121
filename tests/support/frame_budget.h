// Following a running program's frames through its probe trace, the pace the driver
// gives them, and its memory as it goes: budgets that follow the driver.
#pragma once

#include "process.h"
#include "trace.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>

// Seconds per frame on the running program, after a few warm-up frames, over at least
// a second and five frames; negative if the program never gets there. The first frame
// may take long (a driver compiling its shaders, valgrind translating code), so
// waiting for it uses its own generous limit.
double measureFrameTime(TraceReader& counter, Process& process,
                        std::chrono::milliseconds firstFrameLimit = std::chrono::seconds(120));

// Enough time for this many frames at the measured pace on a loaded machine.
std::chrono::milliseconds timeForFrames(long frames, double frameTime);

// How many frames fit in the time, at the pace, within [least, most].
long framesWithin(std::chrono::seconds budget, double frameTime, long least, long most);

// Anonymous resident memory of a process in KiB (heap and stacks), -1 if unknown.
long anonymousResidentKiB(pid_t pid);
