// The window system's mends for the desktop moments GLFW gets wrong on its own, one named
// call each, made by main around GLFW's own calls. src/mends.cmake lists them; where the
// build does not build a mend, its calls are empty and inline, and cost nothing.
#pragma once

#include "mend_gates.h"

#include <memory>

struct GLFWwindow;

// Mend sigpipe, before glfwInit: a write to an X server that has gone fails (EPIPE)
// instead of killing the process, and Xlib reports the loss through its own I/O error
// path, ending the run with 1.
#if VEXLO_MEND_SIGPIPE
void ignoreBrokenPipeSignal();
#else
inline void ignoreBrokenPipeSignal() {}
#endif

// Mend wayland-no-seat, before glfwInit: on a compositor without a seat X11 is asked
// for instead: the compositor's Xwayland where it runs one, else no window, as without
// a display.
#if VEXLO_MEND_WAYLAND_NO_SEAT
void askForX11WithoutASeat();
#else
inline void askForX11WithoutASeat() {}
#endif

// Mend wayland-app-id, after glfwInit: the window is named by its desktop entry's id.
#if VEXLO_MEND_WAYLAND_APP_ID
void nameTheWindowForItsDesktopEntry();
#else
inline void nameTheWindowForItsDesktopEntry() {}
#endif

// The window's frames as the Wayland mends follow them: its connection and surface,
// and the frame swapped last until the compositor has shown it. Kept by main for the
// frame loop; empty off Wayland, and where no such mend is built.
#if VEXLO_MEND_WAYLAND_FRAME_WAIT || VEXLO_MEND_WAYLAND_LOST_CONNECTION
struct WaylandFrames {
    explicit WaylandFrames(GLFWwindow* window);
    ~WaylandFrames();
    WaylandFrames(const WaylandFrames&) = delete;
    WaylandFrames& operator=(const WaylandFrames&) = delete;

    struct State;
    GLFWwindow* window;
    std::unique_ptr<State> state; // null off Wayland
};
#else
struct WaylandFrames {
    explicit WaylandFrames(GLFWwindow* /*window*/) {}
};
#endif

// Mend wayland-frame-wait: on Wayland the loop waits until the compositor has shown
// each frame before it draws the next, and hears a close meanwhile. Before the swap it
// asks to hear when the frame is shown (the swap commits the request with the frame);
// after the events, it waits for that or for a close.
#if VEXLO_MEND_WAYLAND_FRAME_WAIT
void askToHearWhenShown(WaylandFrames& frames);
void waitUntilShownOrClosed(WaylandFrames& frames);
#else
inline void askToHearWhenShown(WaylandFrames& /*frames*/) {}
inline void waitUntilShownOrClosed(WaylandFrames& /*frames*/) {}
#endif

// Mend wayland-frame-wait-end, before glfwTerminate: a frame request still waiting goes
// before GLFW closes the connection.
#if VEXLO_MEND_WAYLAND_FRAME_WAIT_END
void forgetTheAwaitedFrame(WaylandFrames& frames);
#else
inline void forgetTheAwaitedFrame(WaylandFrames& /*frames*/) {}
#endif

// Mend wayland-lost-connection. A lost connection ends the loop as a close does, where
// GLFW would retry a read that can never succeed: checked before the swap (the draw can
// wait in the driver for a buffer, and a compositor gone meanwhile breaks the swap) and
// before the events. At the end, glfwTerminate would wait for ever for a compositor that
// is gone (it does when one goes during start-up).
#if VEXLO_MEND_WAYLAND_LOST_CONNECTION
bool closedForALostConnection(WaylandFrames& frames);
bool waylandConnectionLost();
#else
inline bool closedForALostConnection(WaylandFrames& /*frames*/) {
    return false;
}
inline bool waylandConnectionLost() {
    return false;
}
#endif
