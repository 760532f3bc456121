// The pace is taken from the trace as it grows (see trace.h).
#include "frame_budget.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>

double measureFrameTime(TraceReader& counter, Process& process,
                        std::chrono::milliseconds firstFrameLimit) {
    const long warmUp = 3;
    if (!counter.waitFor(warmUp, process, firstFrameLimit)) {
        return -1;
    }
    const long from = counter.swaps();
    const auto start = std::chrono::steady_clock::now();
    auto lastFrame = start;
    // A stalled program (no frame for a minute) has no pace to measure.
    for (long seen = from; process.running();) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto now = std::chrono::steady_clock::now();
        const long swaps = counter.swaps();
        if (swaps - from >= 5 && now - start >= std::chrono::seconds(1)) {
            return std::chrono::duration<double>(now - start).count() /
                   static_cast<double>(swaps - from);
        }
        if (swaps != seen) {
            seen = swaps;
            lastFrame = now;
        } else if (now - lastFrame > std::chrono::minutes(1)) {
            return -1;
        }
    }
    return -1;
}

std::chrono::milliseconds timeForFrames(long frames, double frameTime) {
    // Three times the pace, and a few seconds for start-up and the end of the run.
    return std::chrono::milliseconds(static_cast<long>(3000.0 * frameTime * frames) + 5000);
}

long framesWithin(std::chrono::seconds budget, double frameTime, long least, long most) {
    const auto fit = static_cast<long>(static_cast<double>(budget.count()) / frameTime);
    return std::clamp(fit, least, most);
}

long anonymousResidentKiB(pid_t pid) {
    long anonymous = -1;
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    if (FILE* status = std::fopen(path.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            std::sscanf(line, "RssAnon: %ld", &anonymous);
        }
        std::fclose(status);
    }
    return anonymous;
}
