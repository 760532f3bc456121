// The program as a desktop's user starts it, with the probes preloaded.
#include "desktop_run.h"

#include "cube_silhouette.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <regex>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

RunOptions withThese(const std::map<std::string, std::string>& env,
                     const std::vector<std::string>& preload) {
    RunOptions options;
    options.env = env;
    options.preload = preload;
    return options;
}

} // namespace

void RunOptions::askForSize(int afterFrames, int width, int height) {
    env["RESIZE_PROBE"] =
        std::to_string(afterFrames) + "," + std::to_string(width) + "," + std::to_string(height);
    preload.emplace_back(VEXLO_RESIZE_PROBE);
}

DesktopRun::DesktopRun(std::map<std::string, std::string> client, std::function<std::string()> log,
                       const std::map<std::string, std::string>& env,
                       const std::vector<std::string>& preload)
    : DesktopRun(std::move(client), std::move(log), withThese(env, preload)) {}

DesktopRun::DesktopRun(std::map<std::string, std::string> client, std::function<std::string()> log,
                       const RunOptions& options)
    : log_(std::move(log)), trace_(dir_ / ".probe-trace.txt") {
    x11_ = client["WAYLAND_DISPLAY"].empty() && !client["DISPLAY"].empty();
    dir_.withProjectData();
    fs::create_directory(dir_ / "kept");
    ProbeOptions probe = pinnedAt(PINNED_CLOCK, options.frames);
    probe.everyFrame = options.everyFrame;
    probe.env = std::move(client);
    for (const auto& [name, value] : options.env) {
        probe.env[name] = value;
    }
    probe.env["FRAME_KEEPER"] = (dir_ / "kept").string();
    probe.preload = options.preload;
    probe.preload.insert(probe.preload.begin(), VEXLO_FRAME_KEEPER);
    env_ = probeEnvironment("", dir_, probe);
    trace_ = TraceReader(env_.at("PROBE_TRACE"), true);
    program_ = std::make_unique<Process>(vexloBinary(), dir_.path(), env_);
}

DesktopRun::DesktopRun(Desktop& desktop, ClientKind kind,
                       const std::map<std::string, std::string>& env,
                       const std::vector<std::string>& preload)
    : DesktopRun(desktop, kind, withThese(env, preload)) {}

DesktopRun::DesktopRun(Desktop& desktop, ClientKind kind, const RunOptions& options)
    : DesktopRun(
          [&] {
              std::map<std::string, std::string> client = desktop.client(kind);
              if (kind == ClientKind::Wayland) {
                  // The decorations drawn the same way on every system: by the cairo
                  // plugin alone, whatever else is installed.
                  for (const auto& [name, value] : decorationsBy("cairo")) {
                      client[name] = value;
                  }
              }
              return client;
          }(),
          [&desktop] { return desktop.log(); }, options) {}

DesktopRun::~DesktopRun() = default;

bool DesktopRun::drawing() {
    frameTime_ = measureFrameTime(trace_, *program_, std::chrono::seconds(60));
    return frameTime_ > 0;
}

std::chrono::milliseconds DesktopRun::endDeadline() const {
    return std::max<std::chrono::milliseconds>(
        1s, std::chrono::milliseconds(static_cast<long>(30000 * std::max(frameTime_, 0.0))));
}

std::chrono::milliseconds DesktopRun::settle() const {
    return std::max<std::chrono::milliseconds>(
        300ms, std::chrono::milliseconds(static_cast<long>(10000 * std::max(frameTime_, 0.0))));
}

std::chrono::milliseconds DesktopRun::forFrames(long frames) const {
    return timeForFrames(frames, std::max(frameTime_, 0.001));
}

Ending DesktopRun::endBy(const std::string& what, const std::function<void()>& act, Before before,
                         EndsBy by) {
    EndWatch watch;
    watch.act = what;
    watch.before = before;
    watch.by = by;
    watch.nextFrame = forFrames(10);
    watch.deadline = endDeadline();
    watch.moreFrames = -1;
    return endBy(act, watch);
}

Ending DesktopRun::endBy(const std::function<void()>& act, const EndWatch& watch) {
    Ending ending = ::endBy(*program_, env_.at("PROBE_TRACE"), act, watch);
    trace_.read(); // every line up to the end
    return ending;
}

ProbeRun DesktopRun::finished() {
    return finishProbed(*program_, dir_, -1);
}

std::vector<std::pair<long, Image>> DesktopRun::keptFrames() const {
    std::vector<std::pair<long, Image>> frames;
    std::ifstream list(dir_ / "kept" / "kept.txt");
    for (std::string line; std::getline(list, line);) {
        std::istringstream words(line);
        long number = -1;
        words >> number;
        if (number >= 1) {
            frames.emplace_back(number,
                                Image::readPpm(dir_ / "kept" / (std::to_string(number) + ".ppm")));
        }
    }
    return frames;
}

std::vector<std::pair<int, int>> DesktopRun::toldSizes() const {
    // The size the program had last been told when it drew each frame: the one it read
    // at the start, then each its resize callback was given.
    std::vector<std::pair<int, int>> told;
    std::pair<int, int> size{-1, -1};
    std::istringstream lines(readFile(env_.at("PROBE_TRACE")));
    for (std::string line; std::getline(lines, line);) {
        int w = 0;
        int h = 0;
        if ((size.first < 0 && std::sscanf(line.c_str(), "glViewport 0 0 %d %d", &w, &h) == 2) ||
            std::sscanf(line.c_str(), "framebuffer_size_callback %d %d", &w, &h) == 2) {
            size = {w, h};
        } else if (line == "glfwSwapBuffers") {
            told.push_back(size);
        }
    }
    return told;
}

::testing::AssertionResult DesktopRun::everyFrameFills(const std::string& name) const {
    const std::string list = readFile(dir_ / "kept" / "kept.txt");
    if (list.find("unreadable") != std::string::npos ||
        list.find("too many") != std::string::npos) {
        return ::testing::AssertionFailure() << "the frame keeper says:\n" << list;
    }
    const std::vector<std::pair<long, Image>> frames = keptFrames();
    const std::vector<std::pair<int, int>> told = toldSizes();
    long checked = 0;
    for (const auto& [number, frame] : frames) {
        // An X server resizes an X11 window at once, and the program hears of it at its
        // next event poll: a frame drawn in between is drawn for the size it knew. The
        // frames from then on are the ones to show the new size filled.
        const std::pair<int, int> size{frame.width(), frame.height()};
        if (x11_ && static_cast<size_t>(number) < told.size() && told[number].first >= 0 &&
            told[number] != size) {
            std::cout << "frame " << number << " (" << size.first << " x " << size.second
                      << ") was drawn before the program heard of its size" << std::endl;
            continue;
        }
        const ::testing::AssertionResult fills =
            matchesSilhouette(frame, CubeSilhouette(PINNED_CLOCK, frame.width(), frame.height()),
                              name + "-frame" + std::to_string(number));
        if (!fills) {
            return ::testing::AssertionFailure() << "frame " << number << ": " << fills.message()
                                                 << "\n(frames kept, number and size:\n"
                                                 << list << ")";
        }
        ++checked;
    }
    if (checked == 0) {
        return ::testing::AssertionFailure() << "no frame after the first was checked:\n" << list;
    }
    return ::testing::AssertionSuccess();
}

std::string DesktopRun::story(const Exit& exit) const {
    std::ostringstream text;
    text << "\n--- the program's standard output:\n"
         << exit.output << "\n--- its standard error:\n"
         << exit.errors << "\n--- the desktop's log:\n"
         << log_();
    return text.str();
}

std::string DesktopRun::story() const {
    // A program that has ended already says why.
    if (!program_->running()) {
        return story(program_->wait(std::chrono::milliseconds(0)));
    }
    return "\n--- the desktop's log:\n" + log_();
}

std::string withoutDriverNotes(const std::string& errors) {
    // Mesa's Vulkan display code, under zink, now and then leaves a note at exit when its
    // buffers are still attached to its own queue: the driver's teardown, not the
    // program's. Under any other driver nothing is taken away.
    const char* driver = std::getenv("VEXLO_TEST_DRIVER");
    if (driver == nullptr || std::string(driver) != "zink") {
        return errors;
    }
    std::istringstream lines(errors);
    std::string kept;
    bool inNote = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("warning: queue \"mesa vk display queue\"", 0) == 0) {
            inNote = true;
            continue;
        }
        if (inNote && line.rfind("  wl_", 0) == 0) {
            continue;
        }
        inNote = false;
        kept += line + "\n";
    }
    return kept;
}

::testing::AssertionResult silent(const Exit& exit) {
    const std::string errors = withoutDriverNotes(exit.errors);
    if (exit.output.empty() && errors.empty()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "it printed\n--- on standard output:\n"
                                         << exit.output << "\n--- on standard error:\n"
                                         << errors;
}

bool xlibSaysTheServerWent(const std::string& errors, bool windowGone) {
    // Each ends with "\r\n".
    static const std::string serverGone =
        R"((X connection to :[0-9]+ broken \(explicit kill or server shutdown\)\.)"
        R"(|XIO:  fatal IO error [0-9]+ \([^)]*\) on X server ":[0-9]+"\r?\n +after [0-9]+ )"
        R"(requests \([0-9]+ known processed\) with [0-9]+ events remaining\.)\r?\n)";
    // Only the requests GLFW and the driver make on the window every frame
    // or as its events come are the desktop's doing: its attributes read (GetWindowAttributes),
    // a property read that the manager changed as it let the window go (GetProperty: GLFW
    // reads WM_STATE when told it changed), Mesa's software presentation reading its size
    // (GetGeometry) and putting each frame into it (PutImage, or MIT-SHM's ShmPutImage,
    // whose major opcode the server gives). Any other request, or another error, is the
    // program's.
    static const std::string windowDestroyed =
        R"(X Error of failed request:  Bad(Drawable|Window) \([^)]*\)\n)"
        R"(  Major opcode of failed request:  )"
        R"((3 \(X_GetWindowAttributes\)\n|14 \(X_GetGeometry\)\n|20 \(X_GetProperty\)\n)"
        R"(|72 \(X_PutImage\)\n)"
        R"(|[0-9]+ \(MIT-SHM\)\n  Minor opcode of failed request:  3 \(X_ShmPutImage\)\n))"
        R"(  Resource id in failed request:  0x[0-9a-f]+\n)"
        R"(  Serial number of failed request:  [0-9]+\n)"
        R"(  Current serial number in output stream:  [0-9]+\n)";
    static const std::regex server(serverGone);
    static const std::regex either(serverGone + "|" + windowDestroyed);
    return std::regex_match(errors, windowGone ? either : server);
}
