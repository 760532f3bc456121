// A private headless Wayland compositor for one test: weston with its own runtime
// folder and socket, optionally with Xwayland for X11 clients.
#pragma once

#include "process.h"

#include <map>
#include <memory>
#include <string>

struct WestonOptions {
    int width = 1200; // output size in screen coordinates
    int height = 800;
    int scale = 1;
    std::string shell = "desktop"; // or "kiosk"
    bool xwayland = false;
    std::string seatModule; // a module that adds a seat, when the clients need one
};

class Weston {
  public:
    // Starts weston and waits for its socket; throws if it does not come up.
    explicit Weston(const WestonOptions& options);
    ~Weston(); // stops it by its process id and removes its runtime folder
    Weston(const Weston&) = delete;
    Weston& operator=(const Weston&) = delete;

    // What a client needs to reach it: natively through WAYLAND_DISPLAY, or as an X11
    // client through Xwayland's DISPLAY (Wayland's variable then unset).
    std::map<std::string, std::string> nativeClient() const;
    std::map<std::string, std::string> x11Client();
    std::string log() const;

    pid_t pid() const { return process_->pid(); }

  private:
    std::unique_ptr<Process> process_;
    std::string runtime_;
    std::string socket_;
    std::string logPath_;
    std::string xDisplay_;
};

// Whether weston is installed here.
bool westonInstalled();
