// An X11 window manager on a test's own X server: openbox (stacking, with frames),
// xfwm4 (stacking, with frames; on a private session bus, where it keeps its settings)
// or i3 (tiling: it sizes every window as it maps it). Started by the test and stopped
// by its process id.
#pragma once

#include "desktop.h"
#include "process.h"
#include "session_bus.h"
#include "x11_window.h"
#include "xvfb.h"

#include <memory>
#include <string>
#include <vector>

class WindowManager {
  public:
    // Starts it on the display and waits until it has taken the screen; throws with its
    // log when it does not. `buttonLayout` is the frame's buttons in its own settings'
    // words (openbox's titleLayout "NLIMC", xfwm4's button_layout "O|HMC"); empty for
    // its default.
    WindowManager(const std::string& name, const std::string& display,
                  const std::string& buttonLayout = "");
    ~WindowManager(); // stops it (and its bus) by process id
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    const std::string& name() const { return name_; } // with its version
    pid_t pid() const { return process_->pid(); }
    std::string log() const;
    // Ends it with the signal (a crash, a logout) and waits until it has gone.
    void end(int signal);

    // The manager's own close of the window: i3's kill command; the others close what a
    // task bar asks them to (_NET_CLOSE_WINDOW) by sending WM_DELETE_WINDOW.
    void close(Window window);
    // The window's class and title as the manager keeps them: i3's tree, or the others'
    // client list (_NET_CLIENT_LIST) and the properties they read. Throws if the manager
    // does not manage the window.
    WindowFacts facts(Window window);
    // The frame's buttons as the manager's settings hold them, in those words: the
    // titleLayout of the rc.xml openbox says it loaded, or xfwm4's button_layout as
    // xfconfd gives it; empty when there is none (i3 has no buttons).
    std::string buttonLayout() const;

  private:
    std::string kind_; // openbox, xfwm4 or i3
    std::string name_;
    std::string display_;
    std::string folder_; // its settings, socket and log
    std::unique_ptr<SessionBus> bus_;
    std::unique_ptr<Process> process_;
};

// "openbox", "xfwm4" or "i3".
const std::vector<std::string>& windowManagerNames();
// Empty when it is installed here; otherwise what is missing.
std::string windowManagerMissing(const std::string& name);

// A screen of the test's own (Xvfb, 1280 x 800 as the desktops' outputs are) with that
// manager on it, as a desktop: the manager frames the window and closes it; the pointer
// is the server's own, driven through XTest; the window's place is what the server and
// the manager tell of it, its picture the screen read back.
std::unique_ptr<Desktop> startManagedScreen(const std::string& manager,
                                            const std::string& buttonLayout = "");
