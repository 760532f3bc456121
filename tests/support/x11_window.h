// Acting on the program's window from outside, as a user and a window manager would.
#pragma once

#include "image.h"

#include <chrono>
#include <string>
#include <sys/types.h>

// Xlib stays out of this header: its macros clash with the test framework.
struct _XDisplay;
using Window = unsigned long;

class X11Client {
  public:
    explicit X11Client(const std::string& display);
    ~X11Client();
    X11Client(const X11Client&) = delete;
    X11Client& operator=(const X11Client&) = delete;

    // The mapped top-level window of that process; 0 when none appears in time.
    Window waitForWindow(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::string title(Window window);
    void size(Window window, int& width, int& height);
    // Focuses the window and holds the key down through several frames, as a person does.
    void holdKey(Window window, const char* keyName, std::chrono::milliseconds hold);
    // The window manager's close request (WM_DELETE_WINDOW).
    void requestClose(Window window);
    void resize(Window window, int width, int height);
    // Waits until the window's server-side size is the given one.
    bool waitForSize(Window window, int width, int height, std::chrono::milliseconds timeout);
    Image grab(Window window);
    // A round trip: the server has taken every request sent so far.
    void sync();

  private:
    _XDisplay* display_ = nullptr;
};
