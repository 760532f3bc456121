// Acting on the program's window from outside, as a user and a window manager would.
#pragma once

#include "image.h"

#include <chrono>
#include <string>
#include <vector>
#include <sys/types.h>

// Xlib stays out of this header: its macros clash with the test framework.
struct _XDisplay;
using Window = unsigned long;

// A window's place on the screen, in the root window's coordinates.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class X11Client {
  public:
    explicit X11Client(const std::string& display);
    // With the X authority file the server wants (Xwayland under mutter has one).
    X11Client(const std::string& display, const std::string& authority);
    ~X11Client();
    X11Client(const X11Client&) = delete;
    X11Client& operator=(const X11Client&) = delete;

    // The mapped window of that process, anywhere in the tree (a window manager puts it
    // in a frame of its own): the one that carries its _NET_WM_PID and a WM_CLASS. 0 when
    // none appears in time.
    Window waitForWindow(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::string title(Window window);
    // _NET_WM_NAME, the title a task switcher shows.
    std::string netTitle(Window window);
    // The class half of WM_CLASS, which desktops match against StartupWMClass.
    std::string windowClass(Window window);
    void size(Window window, int& width, int& height);
    // Focuses the window and holds the key down through several frames, as a person does.
    void holdKey(Window window, const char* keyName, std::chrono::milliseconds hold);
    // The window manager's close request (WM_DELETE_WINDOW), sent straight to the window.
    void requestClose(Window window);
    // Asks the window manager to close the window (_NET_CLOSE_WINDOW, what a task bar or
    // wmctrl -c sends); the manager then sends its own close request.
    void askManagerToClose(Window window);
    // Asks the window manager to minimise the window (ICCCM's WM_CHANGE_STATE).
    void iconify(Window window);
    // The windows the manager lists as its clients (_NET_CLIENT_LIST), as task bars read them.
    std::vector<Window> managedWindows();
    // Whether a window manager is up: the root names a check window that names itself.
    bool managerReady();
    void resize(Window window, int width, int height);
    // Waits until the window's server-side size is the given one.
    bool waitForSize(Window window, int width, int height, std::chrono::milliseconds timeout);
    Image grab(Window window);
    // The whole screen, every window as the server shows it.
    Image grabScreen();
    // The window's inside (its own pixels, not its border) on the screen.
    ScreenRect placeOnScreen(Window window);
    // The outside of the window the manager framed it in: the root's child that holds
    // it, its border included. The window's own place when no manager framed it.
    ScreenRect framePlace(Window window);
    // The frame's widths around the window as the manager tells them (EWMH's
    // _NET_FRAME_EXTENTS: left, right, top, bottom); empty when it tells none.
    std::vector<long> frameExtents(Window window);
    // The pointer and its left button on the screen, through XTest.
    void pointTo(int x, int y);
    void button(bool pressed);
    // A round trip: the server has taken every request sent so far.
    void sync();
    // Marks the root as a window manager does (EWMH): it names a new check window of this
    // client's, which names itself when selfNamed. The window goes with this client.
    Window markAsManager(bool selfNamed);
    // Takes the screen's WM_S0 selection, as a window manager does first when it starts,
    // for `owner` (a window of this client's) or a new window.
    void holdScreenSelection(Window owner = 0);
    // The window the root names as the manager's check window; 0 when it names none.
    Window managerMark();
    // The X server's time now, as a client learns it (the PropertyNotify of a change to a
    // window of its own): the timestamp of a request a person's act sends.
    unsigned long serverTime();

  private:
    _XDisplay* display_ = nullptr;
    Window clock_ = 0; // the window whose property changes tell the time
};
