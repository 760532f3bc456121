// Following a running program's frames through its probe trace, the pace the driver
// gives them, and its memory as it goes: budgets that follow the driver.
#pragma once

#include "process.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>

// Reads a probe trace as it grows and counts the buffer swaps in it.
class SwapCounter {
  public:
    explicit SwapCounter(std::filesystem::path trace) : trace_(std::move(trace)) {}

    long swaps(); // so far; reads only what was added since the last call
    // Until the count reaches `wanted`: false if the process ends or the time runs out first.
    bool waitFor(long wanted, Process& process, std::chrono::milliseconds timeout);

  private:
    std::filesystem::path trace_;
    long offset_ = 0;
    std::string partial_;
    long swaps_ = 0;
};

// Seconds per frame on the running program, after a few warm-up frames, over at least
// a second and five frames; negative if the program never gets there. The first frame
// may take long (a driver compiling its shaders, valgrind translating code), so
// waiting for it uses its own generous limit.
double measureFrameTime(SwapCounter& counter, Process& process,
                        std::chrono::milliseconds firstFrameLimit = std::chrono::seconds(120));

// Enough time for this many frames at the measured pace on a loaded machine.
std::chrono::milliseconds timeForFrames(long frames, double frameTime);

// How many frames fit in the time, at the pace, within [least, most].
long framesWithin(std::chrono::seconds budget, double frameTime, long least, long most);

// Anonymous resident memory of a process in KiB (heap and stacks), -1 if unknown.
long anonymousResidentKiB(pid_t pid);
