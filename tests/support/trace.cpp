// The trace is read incrementally, in large pieces, from where the last read ended.
#include "trace.h"

#include <algorithm>
#include <fstream>
#include <thread>

// Each call opens the file afresh and seeks to offset_. A file that cannot be opened yet counts as
// no new lines, so polling may begin before the trace exists.
void TraceReader::read(const std::function<void(const std::string&)>& seen) {
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
        return;
    }
    in.seekg(offset_);
    char buffer[1 << 16];
    // The last, short piece makes the read fail but still leaves a byte count: 70000 new bytes
    // come as 65536 and then 4464. Without the gcount test that tail would be missed.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        const std::streamsize got = in.gcount();
        // The offset also covers the bytes of an unfinished line, because partial_ holds them and
        // they must not be read twice.
        offset_ += static_cast<std::streamoff>(got);
        partial_.append(buffer, static_cast<size_t>(got));
        size_t start = 0;
        for (size_t end = partial_.find('\n'); end != std::string::npos;
             end = partial_.find('\n', start)) {
            if (partial_.compare(start, end - start, "glfwSwapBuffers") == 0) {
                // This is when the swap was read, not when it was made, so the pace is only as
                // fine as the caller's polling.
                lastSwap_ = std::chrono::steady_clock::now();
                if (swaps_++ == 0) {
                    firstSwap_ = lastSwap_;
                }
            }
            if (seen || keepLines_) { // a line is made only for those who keep or look
                std::string line = partial_.substr(start, end - start);
                // The callback comes before the move below, which gives up the line's text.
                if (seen) {
                    seen(line);
                }
                if (keepLines_) {
                    lines_.push_back(std::move(line));
                }
            }
            start = end + 1;
        }
        // Erasing once per piece avoids shifting the buffer for every line. After "ab\ncd", start
        // is 3 and "cd" stays for the next piece.
        partial_.erase(0, start);
    }
}

long TraceReader::swaps() {
    read();
    return swaps_;
}

const std::vector<std::string>& TraceReader::lines() {
    read();
    return lines_;
}

// Nothing is read here: the answer rests on the swaps found by the last read, so the caller has to
// keep reading between checks.
bool TraceReader::stalled(std::chrono::steady_clock::time_point started,
                          std::chrono::milliseconds startUp) const {
    const auto now = std::chrono::steady_clock::now();
    if (swaps_ == 0) {
        return now - started > startUp;
    }
    // n swaps span n - 1 intervals: 101 swaps over 5 s give 50 ms each, hence a limit of 10 s.
    // With a single swap the mean is zero and the floor below decides.
    const auto frameTime = swaps_ > 1 ? (lastSwap_ - firstSwap_) / (swaps_ - 1)
                                      : std::chrono::steady_clock::duration::zero();
    // A floor of five seconds for the first frames, which say little about the pace.
    return now - lastSwap_ >
           std::max<std::chrono::steady_clock::duration>(frameTime * 200, std::chrono::seconds(5));
}

bool TraceReader::waitFor(long wanted, Process& process, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (swaps() < wanted) {
        if (!process.running() || std::chrono::steady_clock::now() > deadline) {
            // The program may have written its last swaps between the count above and its exit, so
            // they are counted once more.
            return swaps() >= wanted;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

long TraceReader::waitFor(const std::string& call, long from, int frames, Process& process,
                          std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    long found = -1;
    for (;;) {
        const std::vector<std::string>& all = lines();
        int after = 0;
        // Once the line is found, each poll counts the swaps afresh from there, which is why
        // `after` restarts at zero. A `from` beyond the lines read so far just waits for more.
        for (long i = found >= 0 ? found : from; i < static_cast<long>(all.size()); ++i) {
            // rfind with position 0 tests the start of the line only, so arguments may follow the
            // name.
            if (found < 0 && all[i].rfind(call, 0) == 0) {
                found = i;
            } else if (found >= 0 && all[i] == "glfwSwapBuffers") {
                ++after;
            }
        }
        if (found >= 0 && after >= frames) {
            return found;
        }
        if (!process.running() || std::chrono::steady_clock::now() > deadline) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
