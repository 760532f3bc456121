// The probe is driven through its environment variables; see frame_probe.cpp.
#include "probe_run.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <thread>

ProbeOptions pinnedAt(const std::string& clock, int frames) {
    ProbeOptions options;
    options.clock = clock;
    options.frames = frames;
    return options;
}

ProbeOptions untilClosed() {
    return pinnedAt("", -1);
}

std::filesystem::path vexloBinary() {
    return VEXLO_BINARY;
}

namespace {

std::string shotPath(const WorkDir& dir) {
    return (dir / ".probe-shot.ppm").string();
}
std::string tracePath(const WorkDir& dir) {
    return (dir / ".probe-trace.txt").string();
}

} // namespace

std::map<std::string, std::string> probeEnvironment(const std::string& display, const WorkDir& dir,
                                                    const ProbeOptions& options) {
    std::map<std::string, std::string> env = options.env;
    env.emplace("DISPLAY", display);
    // Keeps whatever the test run itself preloads (the sanitizer runs do).
    const char* preloaded = std::getenv("LD_PRELOAD");
    env["LD_PRELOAD"] = std::string(VEXLO_PROBE) + (preloaded ? std::string(":") + preloaded : "");
    env["PROBE_CLOCK"] = options.clock;
    env["PROBE_FRAMES"] = std::to_string(options.frames);
    env["PROBE_SHOT"] = shotPath(dir);
    env["PROBE_TRACE"] = tracePath(dir);
    if (options.resizeWidth >= 0) {
        env["PROBE_RESIZE"] =
            std::to_string(options.resizeWidth) + "," + std::to_string(options.resizeHeight);
    }
    return env;
}

ProbeRun runProbed(const std::string& display, const WorkDir& dir, const ProbeOptions& options) {
    Process process(vexloBinary(), dir.path(), probeEnvironment(display, dir, options));
    return collectProbe(dir, process.wait(options.timeout));
}

bool waitForCall(const WorkDir& dir, const std::string& call, int frames,
                 std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::istringstream lines(readFile(tracePath(dir)));
        int swapsAfter = -1; // counting starts at the call
        for (std::string line; std::getline(lines, line);) {
            if (swapsAfter < 0 && (line == call || line.rfind(call + " ", 0) == 0)) {
                swapsAfter = 0;
            } else if (swapsAfter >= 0 && line == "glfwSwapBuffers") {
                ++swapsAfter;
            }
        }
        if (swapsAfter >= frames) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

ProbeRun collectProbe(const WorkDir& dir, Exit exit) {
    ProbeRun run;
    run.exit = std::move(exit);
    run.lastFrame = Image::readPpm(shotPath(dir));
    std::istringstream lines(readFile(tracePath(dir)));
    for (std::string line; std::getline(lines, line);) {
        run.trace.push_back(line);
    }
    std::filesystem::remove(shotPath(dir));
    std::filesystem::remove(tracePath(dir));
    return run;
}

std::vector<std::string> calls(const ProbeRun& run, const std::string& name) {
    std::vector<std::string> found;
    for (const std::string& line : run.trace) {
        if (line == name || line.rfind(name + " ", 0) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

std::vector<double> numbers(const std::string& line) {
    std::istringstream words(line);
    std::string word;
    words >> word; // the call's name
    std::vector<double> values;
    while (words >> word) {
        if (word == "->") {
            continue;
        }
        char* end = nullptr;
        const double value = std::strtod(word.c_str(), &end);
        if (end != word.c_str() && *end == '\0') {
            values.push_back(value);
        }
    }
    return values;
}

::testing::AssertionResult callsInOrder(const std::vector<std::string>& trace,
                                        const std::vector<std::string>& wanted) {
    auto at = trace.begin();
    for (const std::string& call : wanted) {
        at = std::find_if(at, trace.end(), [&](const std::string& line) {
            return line == call || line.rfind(call + " ", 0) == 0;
        });
        if (at == trace.end()) {
            return ::testing::AssertionFailure() << "missing, or out of order: " << call;
        }
        ++at;
    }
    return ::testing::AssertionSuccess();
}
