// GLFW's start, frame presentation and end, with the mends for the desktop moments it
// gets wrong on its own. Each mend is named, listed and gated as in mends.h.
#include "window_system.h"

#include "mends.h"
#include "x11_dead_manager.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#if VEXLO_GLFW_SPEAKS_WAYLAND
#define GLFW_EXPOSE_NATIVE_WAYLAND
#include <GLFW/glfw3native.h>
#endif

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

#if VEXLO_GLFW_SPEAKS_WAYLAND
// GLFW's Wayland connection, or null off Wayland.
wl_display* waylandDisplay() {
    if (glfwGetPlatform() == GLFW_PLATFORM_WAYLAND) {
        return glfwGetWaylandDisplay();
    }
    return nullptr;
}

#ifdef VEXLO_MEND_WAYLAND_NO_SEAT
void noteSeat(void* data, wl_registry* /*registry*/, uint32_t /*name*/, const char* interface,
              uint32_t /*version*/) {
    if (std::strcmp(interface, wl_seat_interface.name) == 0) {
        *static_cast<bool*>(data) = true;
    }
}
void forgetGlobal(void* /*data*/, wl_registry* /*registry*/, uint32_t /*name*/) {}

// Whether the compositor GLFW would reach offers a seat; true when none is reached, as
// GLFW then does not choose Wayland either. A socket handed over by the compositor
// (WAYLAND_SOCKET) is GLFW's alone: one connection to it is all there is.
bool compositorHasSeat() {
    if (std::getenv("WAYLAND_SOCKET") != nullptr) {
        return true;
    }
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        return true;
    }
    bool seat = false;
    static const wl_registry_listener listener{noteSeat, forgetGlobal};
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &seat);
    const bool answered = wl_display_roundtrip(display) >= 0;
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return seat || !answered;
}
#endif
#endif

} // namespace

void startWindowLibrary() {
#ifdef VEXLO_MEND_SIGPIPE
    // Mend sigpipe: a write to an X server that has gone fails (EPIPE) instead of killing
    // the process, and Xlib reports the loss through its own I/O error path, ending the
    // run with 1.
    std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef VEXLO_MEND_WAYLAND_NO_SEAT
    // Mend wayland-no-seat: on a compositor without a seat X11 is asked for instead: the
    // compositor's Xwayland where it runs one, else no window, as without a display.
    if (!compositorHasSeat()) {
        glfwInitHint(GLFW_PLATFORM, GLFW_PLATFORM_X11);
    }
#endif
    glfwInit();
#ifdef VEXLO_MEND_X11_DEAD_MANAGER
    startAgainPastDeadWindowManager();
#endif
#ifdef VEXLO_MEND_WAYLAND_APP_ID
    // Mend wayland-app-id: the window is named by its desktop entry's id.
    glfwWindowHintString(GLFW_WAYLAND_APP_ID, VEXLO_APP_ID);
#endif
}

#if VEXLO_GLFW_SPEAKS_WAYLAND
// The window's Wayland connection and surface, and the frame callback of the last frame
// swapped, until the compositor has shown that frame.
struct WindowFrames::Wayland {
    wl_display* display = nullptr;
    wl_surface* surface = nullptr;
    wl_callback* pending = nullptr;
};
#else
struct WindowFrames::Wayland {};
#endif

WindowFrames::WindowFrames(GLFWwindow* window) : window_(window) {
#if VEXLO_GLFW_SPEAKS_WAYLAND
    if (wl_display* display = waylandDisplay()) {
        wayland_ = std::make_unique<Wayland>(Wayland{display, glfwGetWaylandWindow(window)});
    }
#endif
}

WindowFrames::~WindowFrames() = default;

// Mend wayland-frame-wait: on Wayland the loop waits until the compositor has shown each
// frame before it draws the next, and hears a close meanwhile.
void WindowFrames::present() {
    // Mend wayland-lost-connection: the draw can wait in the driver for a buffer, and a
    // compositor gone meanwhile breaks the swap.
    if (connectionLost()) {
        return;
    }
#ifdef VEXLO_MEND_WAYLAND_FRAME_WAIT
    // Asks to hear when the frame about to be swapped is shown: the swap commits the
    // request with the frame.
    static const wl_callback_listener shownListener{
        [](void* data, wl_callback* callback, uint32_t /*time*/) {
            wl_callback_destroy(callback);
            static_cast<Wayland*>(data)->pending = nullptr;
        }};
    if (wayland_ && wayland_->surface != nullptr && wayland_->pending == nullptr) {
        wayland_->pending = wl_surface_frame(wayland_->surface);
        wl_callback_add_listener(wayland_->pending, &shownListener, wayland_.get());
    }
#endif
    glfwSwapBuffers(window_);
    handleEvents();
}

// Mend wayland-lost-connection: a lost connection ends the run as a close does, where
// GLFW would retry a read that can never succeed.
bool WindowFrames::connectionLost() {
#ifdef VEXLO_MEND_WAYLAND_LOST_CONNECTION
    if (wayland_ && wl_display_get_error(wayland_->display) != 0) {
        glfwSetWindowShouldClose(window_, GLFW_TRUE);
        return true;
    }
#endif
    return false;
}

void WindowFrames::handleEvents() {
    if (connectionLost()) {
        return;
    }
    glfwPollEvents();
#ifdef VEXLO_MEND_WAYLAND_FRAME_WAIT
    // A connection lost during this wait GLFW notices itself: it asks every window to
    // close.
    while (wayland_ && wayland_->pending != nullptr && !glfwWindowShouldClose(window_)) {
        glfwWaitEvents();
    }
#endif
}

void WindowFrames::forget() {
#ifdef VEXLO_MEND_WAYLAND_FRAME_WAIT_END
    // Mend wayland-frame-wait-end: a request still waiting goes before GLFW closes the
    // connection.
    if (wayland_ && wayland_->pending != nullptr) {
        wl_callback_destroy(wayland_->pending);
        wayland_->pending = nullptr;
    }
#endif
}

// Mend wayland-lost-connection, at the end: GLFW's terminate would wait for ever for a
// compositor that is gone (it does when one goes during start-up).
void endWindowLibrary() {
#ifdef VEXLO_MEND_WAYLAND_LOST_CONNECTION
    wl_display* display = waylandDisplay();
    if (display != nullptr && wl_display_get_error(display) != 0) {
        return;
    }
#endif
    glfwTerminate();
}

void endWindowLibrary(WindowFrames& frames) {
    frames.forget();
    endWindowLibrary();
}
