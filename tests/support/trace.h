// The probe's trace of a running program, read as it grows: its calls, one a line, the
// buffer swaps among them and the pace they come at.
#pragma once

#include "process.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class TraceReader {
  public:
    // With `keepLines` every line read is kept for lines(); a long run's trace, tens of
    // megabytes, is only counted.
    explicit TraceReader(std::filesystem::path path, bool keepLines = false)
        : path_(std::move(path)), keepLines_(keepLines) {}

    // Reads what was added since the last read, whole lines only (one still being
    // written waits for the next read), and calls `seen` for each.
    void read(const std::function<void(const std::string&)>& seen = nullptr);
    // The buffer swaps so far; reads first.
    long swaps();
    // Every line so far, with `keepLines`; reads first.
    const std::vector<std::string>& lines();

    // No first frame within the start-up allowance, or no frame for two hundred frame
    // times: on a busy machine one frame can take many times the mean.
    bool stalled(std::chrono::steady_clock::time_point started,
                 std::chrono::milliseconds startUp) const;
    // Until the count reaches `wanted`: false if the process ends or the time runs out
    // first.
    bool waitFor(long wanted, Process& process, std::chrono::milliseconds timeout);
    // With `keepLines`: until a line starting with `call` appears at or after line
    // `from`, and then `frames` more swaps: the index of that line, or -1 when the
    // program ends or the time runs out.
    long waitFor(const std::string& call, long from, int frames, Process& process,
                 std::chrono::milliseconds timeout);

  private:
    std::filesystem::path path_;
    bool keepLines_ = false;
    std::streamoff offset_ = 0;
    std::string partial_;
    std::vector<std::string> lines_;
    long swaps_ = 0;
    std::chrono::steady_clock::time_point firstSwap_;
    std::chrono::steady_clock::time_point lastSwap_;
};
