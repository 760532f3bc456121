// The probe is driven through its environment variables; see frame_probe.cpp.
#include "probe_run.h"

#include "trace.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

ProbeOptions pinnedAt(const std::string& clock, int frames) {
    ProbeOptions options;
    options.clock = clock;
    options.frames = frames;
    return options;
}

ProbeOptions pinnedAt(double seconds, int frames) {
    // The shortest text that reads back as the same number.
    std::array<char, 32> text{};
    // to_chars with no precision given picks the shortest round-trip form, so 1.3 becomes "1.3".
    // It writes no terminating zero, which is why the string is built from the start of the buffer
    // up to written.ptr.
    const std::to_chars_result written = std::to_chars(text.begin(), text.end(), seconds);
    return pinnedAt(std::string(text.begin(), written.ptr), frames);
}

ProbeOptions untilClosed() {
    return pinnedAt("", -1);
}

// This build's program, or the one VEXLO_TEST_PROGRAM names: tools/mends runs the
// cases against a build of the program with a mend left out.
std::filesystem::path vexloBinary() {
    if (const char* other = std::getenv("VEXLO_TEST_PROGRAM")) {
        return other;
    }
    return VEXLO_BINARY;
}

std::filesystem::path probeLibrary() {
    return VEXLO_PROBE;
}

namespace {

std::string shotPath(const WorkDir& dir) {
    return (dir / ".probe-shot.ppm").string();
}
// This name must stay in step with the "%d" pattern that probeEnvironment hands to the probe:
// frame 2 is looked for as .probe-frame-2.ppm.
std::string framePath(const WorkDir& dir, long number) {
    return (dir / (".probe-frame-" + std::to_string(number) + ".ppm")).string();
}
std::string tracePath(const WorkDir& dir) {
    return (dir / ".probe-trace.txt").string();
}

// Matches whole words at the start of a line: "glfwWindowShouldClose" matches
// "glfwWindowShouldClose -> 1" but no longer name that merely begins the same way. The call may
// carry arguments too, as long as it stops at a word boundary.
bool isCall(const std::string& line, const std::string& call) {
    return line == call || line.rfind(call + " ", 0) == 0;
}

} // namespace

std::map<std::string, std::string> probeEnvironment(const std::string& display, const WorkDir& dir,
                                                    const ProbeOptions& options) {
    // The caller's changes go in first. DISPLAY is only emplaced, so a value in options.env wins
    // over the parameter, while the assignments below replace whatever options.env holds under
    // those names.
    std::map<std::string, std::string> env = options.env;
    env.emplace("DISPLAY", display);
    // Keeps whatever the test run itself preloads (the sanitizer runs do).
    const char* preloaded = std::getenv("LD_PRELOAD");
    std::string preload;
    // Each entry brings its own trailing colon, so {"a.so", "b.so"} gives "a.so:b.so:" ahead of
    // the probe's path, and an empty list leaves nothing in front of it.
    for (const std::string& library : options.preload) {
        preload += library + ":";
    }
    env["LD_PRELOAD"] =
        preload + probeLibrary().string() + (preloaded ? std::string(":") + preloaded : "");
    env["PROBE_CLOCK"] = options.clock;
    env["PROBE_FRAMES"] = std::to_string(options.frames);
    env["PROBE_SHOT"] = options.everyFrame ? (dir / ".probe-frame-%d.ppm").string() : shotPath(dir);
    env["PROBE_TRACE"] = tracePath(dir);
    // Only the width decides whether a resize is asked for; the height is then passed on as it
    // stands. At the default of -1 this function adds no PROBE_RESIZE.
    if (options.resizeWidth >= 0) {
        env["PROBE_RESIZE"] =
            std::to_string(options.resizeWidth) + "," + std::to_string(options.resizeHeight);
    }
    return env;
}

namespace {

// Waits for the run to end while it keeps its pace, and for at most `moreFrames`
// further frames when that is not negative.
ProbeRun finish(Process& process, const WorkDir& dir, std::chrono::milliseconds startUp,
                std::chrono::milliseconds timeout, long moreFrames) {
    const auto started = std::chrono::steady_clock::now();
    TraceReader trace(tracePath(dir));
    // The baseline for moreFrames, since the trace may already hold many frames: with 40 swaps
    // here and moreFrames 10, the loop goes on at 50 swaps and breaks at 51.
    const long before = trace.swaps();
    while (process.running()) {
        trace.read();
        if (trace.stalled(started, startUp) ||
            std::chrono::steady_clock::now() - started > timeout ||
            (moreFrames >= 0 && trace.swaps() - before > moreFrames)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Still running here means stalled or going on: ended at once, marked as timed out.
    return collectProbe(dir, process.wait(std::chrono::milliseconds(0)));
}

} // namespace

ProbeRun runProbed(const std::string& display, const WorkDir& dir, const ProbeOptions& options) {
    Process process(vexloBinary(), dir.path(), probeEnvironment(display, dir, options));
    // The frame limit is off here because the probe closes the window itself; a stall or the
    // timeout still ends the wait.
    return finish(process, dir, options.startUp, options.timeout, -1);
}

ProbeRun finishProbed(Process& process, const WorkDir& dir, long moreFrames) {
    return finish(process, dir, std::chrono::seconds(60), RUN_LIMIT, moreFrames);
}

bool waitForCall(const WorkDir& dir, const std::string& call, int frames,
                 std::chrono::milliseconds startUp) {
    const auto started = std::chrono::steady_clock::now();
    TraceReader trace(tracePath(dir));
    // Declared outside the loop so that the count carries over from one read to the next. The
    // matching line itself only moves it from -1 to 0, so waiting for "glfwSwapBuffers" with
    // frames 1 takes a second swap.
    int swapsAfter = -1; // counting starts at the call
    // There is no Process to ask here, only the trace, so a program that has ended is noticed as
    // one whose trace has stalled.
    while (!trace.stalled(started, startUp)) {
        trace.read([&](const std::string& line) {
            if (swapsAfter < 0 && isCall(line, call)) {
                swapsAfter = 0;
            } else if (swapsAfter >= 0 && line == "glfwSwapBuffers") {
                ++swapsAfter;
            }
        });
        // With frames 0 this holds as soon as the call has been seen; before that, -1 keeps it
        // false.
        if (swapsAfter >= frames) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

::testing::AssertionResult exitedWith(const Exit& exit, int status) {
    if (!exit.timedOut && exit.signal == 0 && exit.status == status) {
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    // Asked before the signal, because a run that Process::wait ends is killed with SIGKILL and
    // would otherwise be reported as merely ended by signal 9.
    if (exit.timedOut) {
        failure << "stalled and was ended";
    } else if (exit.signal != 0) {
        failure << "ended by signal " << exit.signal;
    } else {
        failure << "ended with status " << exit.status;
    }
    return failure << ", not status " << status << "\n--- its standard output:\n"
                   << exit.output << "\n--- its standard error:\n"
                   << exit.errors;
}

TraceParts splitTrace(const std::vector<std::string>& trace) {
    TraceParts parts;
    // Points at the part that receives the next line. For the lines A, "glfwWindowShouldClose ->
    // 0", B, "glfwWindowShouldClose -> 1", C the start-up is A, the one frame holds the first test
    // and B, and the end holds the second test and C.
    std::vector<std::string>* into = &parts.startUp;
    for (const std::string& line : trace) {
        if (line == "glfwWindowShouldClose -> 0") {
            parts.frames.emplace_back();
            // Taken afresh after every emplace_back, which may move the vectors already stored and
            // leave an older pointer dangling.
            into = &parts.frames.back();
        } else if (isCall(line, "glfwWindowShouldClose")) {
            into = &parts.end;
        }
        into->push_back(line);
    }
    return parts;
}

::testing::AssertionResult traceIs(const std::vector<std::string>& trace,
                                   const std::vector<std::string>& expected,
                                   std::map<std::string, std::string>& names) {
    auto words = [](const std::string& line) {
        std::istringstream in(line);
        std::vector<std::string> all;
        for (std::string word; in >> word;) {
            all.push_back(word);
        }
        return all;
    };
    auto matches = [&](const std::string& line, const std::string& pattern) {
        const std::vector<std::string> got = words(line);
        const std::vector<std::string> want = words(pattern);
        for (size_t i = 0; i < want.size(); ++i) {
            // Comes before the length check so that "*" also matches an empty rest: "glClear *"
            // accepts a bare "glClear". Anywhere but last, "*" is an ordinary word.
            if (want[i] == "*" && i + 1 == want.size()) {
                return true;
            }
            if (i >= got.size()) {
                return false;
            }
            if (want[i].size() > 2 && want[i].front() == '{' && want[i].back() == '}') {
                // emplace binds the name at its first use and otherwise returns the word already
                // bound. If "{VBO}" first met 7, a later 8 in its place fails. The map belongs to
                // the caller, so bindings also hold across several traceIs calls that share it.
                if (names.emplace(want[i], got[i]).first->second != got[i]) {
                    return false;
                }
            } else if (want[i] != got[i]) {
                return false;
            }
        }
        return got.size() == want.size();
    };
    // Runs to the longer of the two lengths, so a missing call and an added one both fail, at the
    // first position where one side has nothing more.
    for (size_t i = 0; i < std::max(trace.size(), expected.size()); ++i) {
        if (i >= trace.size() || i >= expected.size() || !matches(trace[i], expected[i])) {
            ::testing::AssertionResult failure = ::testing::AssertionFailure();
            failure << "call " << i + 1 << ": expected \""
                    << (i < expected.size() ? expected[i] : "(nothing more)") << "\", got \""
                    << (i < trace.size() ? trace[i].substr(0, 120) : "(nothing more)")
                    << "\"\n--- the calls made:\n";
            for (const std::string& line : trace) {
                failure << line.substr(0, 120) << "\n";
            }
            return failure;
        }
    }
    return ::testing::AssertionSuccess();
}

ProbeRun collectProbe(const WorkDir& dir, Exit exit) {
    ProbeRun run;
    run.exit = std::move(exit);
    run.lastFrame = Image::readPpm(shotPath(dir));
    // Frames are numbered from 0 and the loop stops at the first number without a file. Each
    // picture is removed once read, so that a later run in the same directory can't pick it up.
    for (long n = 0; std::filesystem::exists(framePath(dir, n)); ++n) {
        run.frames.push_back(Image::readPpm(framePath(dir, n)));
        std::filesystem::remove(framePath(dir, n));
    }
    // With everyFrame the probe is given the numbered pattern instead of the single shot path, so
    // the last numbered picture serves as the last frame.
    if (run.lastFrame.empty() && !run.frames.empty()) {
        run.lastFrame = run.frames.back();
    }
    std::istringstream lines(readFile(tracePath(dir)));
    for (std::string line; std::getline(lines, line);) {
        run.trace.push_back(line);
    }
    // Only after both have been read into the run; a trace left behind would be taken for the next
    // run's by the readers that poll this path.
    std::filesystem::remove(shotPath(dir));
    std::filesystem::remove(tracePath(dir));
    return run;
}

std::vector<std::string> calls(const ProbeRun& run, const std::string& name) {
    std::vector<std::string> found;
    for (const std::string& line : run.trace) {
        if (isCall(line, name)) {
            found.push_back(line);
        }
    }
    return found;
}

std::string resultOf(const ProbeRun& run, const std::string& call) {
    const std::vector<std::string> found = calls(run, call);
    if (found.empty()) {
        // ADD_FAILURE does not leave the function, so the test goes on with "?" as the result.
        ADD_FAILURE() << "no " << call;
        return "?";
    }
    // Takes the last word of the line: "glCreateShader 35633 -> 3" gives "3". On a line with no
    // space, rfind returns npos, and npos + 1 wraps to 0, giving the whole line.
    return found[0].substr(found[0].rfind(' ') + 1);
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
        // Only a word that strtod consumes to its end counts, so "12px" is skipped. The result
        // after the arrow is included: "glCreateShader 35633 -> 3" gives {35633, 3}.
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
        at = std::find_if(at, trace.end(),
                          [&](const std::string& line) { return isCall(line, call); });
        if (at == trace.end()) {
            return ::testing::AssertionFailure() << "missing, or out of order: " << call;
        }
        // Steps past the line just matched, so that one line can't satisfy two wanted entries:
        // {"glClear", "glClear"} needs two such lines.
        ++at;
    }
    return ::testing::AssertionSuccess();
}
