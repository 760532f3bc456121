// An X11 window manager on a test's own X server, one of desktops.cpp's table: openbox
// (stacking, with frames), xfwm4 (stacking, with frames; on a private session bus, where
// it keeps its settings) or i3 (tiling: it sizes every window as it maps it). Started by
// the test and stopped by its process id. A screen of the test's own (Xvfb, 1280 x 800
// as the desktops' outputs are) with a manager on it is a desktop (the entry's start):
// the manager frames the window and closes it; the pointer is the server's own, driven
// through XTest; the window's place is what the server and the manager tell of it, its
// picture the screen read back.
#pragma once

#include "desktop.h"
#include "process.h"
#include "session_bus.h"
#include "x11_window.h"
#include "xvfb.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct DesktopEntry;

class WindowManager {
  public:
    virtual ~WindowManager(); // stops it (and its bus) by process id
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    const std::string& name() const { return name_; } // with its version
    pid_t pid() const { return process_->pid(); }
    std::string log() const;
    // Ends it with the signal (a crash, a logout) and waits until it has gone.
    void end(int signal);

    // The manager's own close of the window: what a task bar asks it to
    // (_NET_CLOSE_WINDOW), by sending WM_DELETE_WINDOW; i3's kill command.
    virtual void close(Window window);
    // The window's class and title as the manager keeps them: its client list
    // (_NET_CLIENT_LIST) and the properties it reads; i3's tree. Throws if the manager
    // does not manage the window.
    virtual WindowFacts facts(Window window);
    // The frame's buttons as the manager's settings hold them, in those words (openbox's
    // titleLayout "NLIMC", xfwm4's button_layout "O|HMC"), read back from what it
    // loaded; empty where it has none (i3 has no buttons).
    virtual std::string buttonLayout() const { return ""; }

  protected:
    // Its folder, its name and the environment it is to run with, for the subclass's
    // start.
    WindowManager(const DesktopEntry& entry, const std::string& display);
    // Runs it so, and waits until it has taken the screen and `up` (if any) holds;
    // throws with its log when it does not.
    void start(const std::vector<std::string>& command, const std::function<bool()>& up = {});

    std::string program_;
    std::string name_;
    std::string display_;
    std::string folder_; // its settings, socket and log
    std::map<std::string, std::string> env_;
    std::unique_ptr<SessionBus> bus_;
    std::unique_ptr<Process> process_;
};

// Starts an X11 window manager of desktops.cpp's table (an entry onXvfb()) on the
// display, its frame's buttons laid out so (in its own settings' words; empty for its
// default), and waits until it has taken the screen.
std::unique_ptr<WindowManager> startWindowManager(const DesktopEntry& entry,
                                                  const std::string& display,
                                                  const std::string& buttonLayout = "");
