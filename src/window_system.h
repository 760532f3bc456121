// GLFW's start, frame presentation and end, with the mends for the desktop moments it
// gets wrong on its own; mends.h lists each mend by name.
#pragma once

#include <memory>

struct GLFWwindow;

// glfwInit, and GLFW ready for this desktop (mends sigpipe, wayland-no-seat,
// x11-dead-manager, wayland-app-id).
void startWindowLibrary();

// One window's frames on their way to the screen; kept by the frame loop.
class WindowFrames {
  public:
    explicit WindowFrames(GLFWwindow* window);
    ~WindowFrames();
    WindowFrames(const WindowFrames&) = delete;
    WindowFrames& operator=(const WindowFrames&) = delete;

    // Swaps the frame drawn onto the screen and takes the window's events (mends
    // wayland-frame-wait, wayland-lost-connection).
    void present();

  private:
    friend void endWindowLibrary(WindowFrames& frames);
    struct Wayland;

    void handleEvents();
    bool connectionLost();
    // Drops what is still awaited from the compositor, before GLFW's end (mend
    // wayland-frame-wait-end).
    void forget();

    GLFWwindow* window_;
    std::unique_ptr<Wayland> wayland_; // null off Wayland, where nothing of it acts
};

// glfwTerminate, where it can return (mend wayland-lost-connection); the frames' end
// first when there are any.
void endWindowLibrary();
void endWindowLibrary(WindowFrames& frames);
