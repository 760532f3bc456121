// Starts weston's headless backend with --socket in a fresh 0700 runtime folder, so
// runs never meet each other or a desktop's compositor.
#include "weston.h"

#include "workdir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

bool westonInstalled() {
    const std::vector<std::string> places{"/usr/bin/weston", "/usr/local/bin/weston"};
    return std::any_of(places.begin(), places.end(),
                       [](const std::string& path) { return access(path.c_str(), X_OK) == 0; });
}

Weston::Weston(const WestonOptions& options) {
    std::string pattern = (fs::temp_directory_path() / "vexlo-wayland-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    runtime_ = pattern; // mkdtemp makes it 0700, as Wayland requires
    socket_ = "vexlo-" + std::to_string(getpid());
    logPath_ = runtime_ + "/weston.log";
    std::vector<std::string> args{"weston",
                                  "--backend=headless-backend.so",
                                  "--shell=" + options.shell + "-shell.so",
                                  "--socket=" + socket_,
                                  "--width=" + std::to_string(options.width),
                                  "--height=" + std::to_string(options.height),
                                  "--scale=" + std::to_string(options.scale),
                                  "--idle-time=0",
                                  "--no-config",
                                  "--log=" + logPath_};
    if (options.xwayland) {
        args.emplace_back("--xwayland");
        // An X server makes the folder of its sockets itself; weston's Xwayland
        // launcher expects it to be there (a fresh /tmp has none).
        const fs::path sockets = "/tmp/.X11-unix";
        if (!fs::exists(sockets) && fs::create_directory(sockets)) {
            fs::permissions(sockets, fs::perms::all | fs::perms::sticky_bit);
        }
    }
    if (!options.seatModule.empty()) {
        args.push_back("--modules=" + options.seatModule);
    }
    Launch launch;
    launch.command = args;
    launch.env = {{"XDG_RUNTIME_DIR", runtime_}, {"WAYLAND_DISPLAY", ""}, {"DISPLAY", ""}};
    launch.keepOutput = false; // it writes its log to the file named above
    process_ = std::make_unique<Process>(launch);
    // The socket appears once the backend, the shell and the modules are up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(runtime_ + "/" + socket_)) {
        if (!process_->running() || std::chrono::steady_clock::now() > deadline) {
            process_->stop();
            const std::string text = log();
            std::error_code ignored;
            fs::remove_all(runtime_, ignored);
            throw std::runtime_error("weston did not start: " + text);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Weston::~Weston() {
    process_->stop();
    std::error_code ignored;
    fs::remove_all(runtime_, ignored);
}

std::string Weston::log() const {
    return readFile(logPath_);
}

std::map<std::string, std::string> Weston::nativeClient() const {
    return {{"XDG_RUNTIME_DIR", runtime_}, {"WAYLAND_DISPLAY", socket_}, {"DISPLAY", ""}};
}

std::map<std::string, std::string> Weston::x11Client() {
    if (xDisplay_.empty()) {
        // weston names the display it listens on for X11 clients, and starts Xwayland
        // when the first one connects.
        const std::regex listening("xserver listening on display (:[0-9]+)");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::smatch found;
        std::string text;
        while (!std::regex_search(text = log(), found, listening)) {
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("weston has no X11 display: " + text);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        xDisplay_ = found[1];
    }
    return {{"XDG_RUNTIME_DIR", runtime_}, {"WAYLAND_DISPLAY", ""}, {"DISPLAY", xDisplay_}};
}
