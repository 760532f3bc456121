// The probe is driven through its environment variables; see frame_probe.cpp.
#include "probe_run.h"

#include <sstream>

std::filesystem::path vexloBinary() {
    return VEXLO_BINARY;
}

ProbeRun runProbed(const std::string& display, const WorkDir& dir, const ProbeOptions& options) {
    const std::string shot = (dir / ".probe-shot.ppm").string();
    const std::string trace = (dir / ".probe-trace.txt").string();
    std::map<std::string, std::string> env = options.env;
    env.emplace("DISPLAY", display);
    env["LD_PRELOAD"] = VEXLO_PROBE;
    env["PROBE_CLOCK"] = options.clock;
    env["PROBE_FRAMES"] = std::to_string(options.frames);
    env["PROBE_SHOT"] = shot;
    env["PROBE_TRACE"] = trace;
    if (options.resizeWidth > 0) {
        env["PROBE_RESIZE"] =
            std::to_string(options.resizeWidth) + "," + std::to_string(options.resizeHeight);
    }
    ProbeRun run;
    {
        Process process(vexloBinary(), dir.path(), env);
        run.exit = process.wait();
    }
    run.lastFrame = Image::readPpm(shot);
    std::istringstream lines(readFile(trace));
    for (std::string line; std::getline(lines, line);) {
        run.trace.push_back(line);
    }
    std::filesystem::remove(shot);
    std::filesystem::remove(trace);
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
