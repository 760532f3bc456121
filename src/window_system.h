// The window library's start, frame presentation and end, mended where it gets a
// desktop's moment wrong on its own: a start after a dead X11 window manager, a close
// while the window is hidden, a Wayland compositor that goes away.
#pragma once

#include <cstdint>

struct GLFWwindow;
struct wl_callback;
struct wl_display;
struct wl_surface;

// glfwInit, and the library ready for this desktop; windows created after it carry the
// desktop entry's name. A write to a display server that has gone no longer raises
// SIGPIPE in the process.
void startWindowLibrary();

// One window's frames on their way to the screen; kept by the frame loop.
class WindowFrames {
  public:
    explicit WindowFrames(GLFWwindow* window);

    // Swaps the frame drawn onto the screen and takes the window's events.
    void present();
    // Drops what is still awaited from the compositor; the library's end comes next.
    void forget();

  private:
    static void shown(void* data, wl_callback* callback, uint32_t time);
    // The window's events; then, on Wayland, sleep until the frame is shown, a close is
    // asked for or the compositor is gone.
    void handleEvents();
    bool connectionLost();

    GLFWwindow* window_;
    wl_display* display_ = nullptr; // null off Wayland, where nothing here acts
    wl_surface* surface_ = nullptr;
    wl_callback* pending_ = nullptr; // the last frame swapped, until it is shown
};

// glfwTerminate, where it can return; the frames' end first when there are any.
void endWindowLibrary();
void endWindowLibrary(WindowFrames& frames);
