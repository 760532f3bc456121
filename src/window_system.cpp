// GLFW's start, frame presentation and end, with the mends for the desktop moments it
// gets wrong on its own. Each mend is named as in docs/desktops.md, where its cause,
// the GLFW versions it concerns and the tests that fail without it are written down.
#include "window_system.h"

#include "x11_dead_manager.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#ifdef VEXLO_WAYLAND
#define GLFW_EXPOSE_NATIVE_WAYLAND
#include <GLFW/glfw3native.h>
#endif

#include <csignal>
#include <cstdint>

namespace {

#ifdef VEXLO_WAYLAND
// GLFW's Wayland connection, or null off Wayland.
wl_display* waylandDisplay() {
    if (glfwGetPlatform() == GLFW_PLATFORM_WAYLAND) {
        return glfwGetWaylandDisplay();
    }
    return nullptr;
}
#endif

} // namespace

void startWindowLibrary() {
    // Mend sigpipe: a write to an X server that has gone fails (EPIPE) instead of killing
    // the process. Xlib writes to its connection without guarding against the signal,
    // and then reports the loss through its own I/O error path, ending the run with 1.
    std::signal(SIGPIPE, SIG_IGN);
    glfwInit();
    startAgainPastDeadWindowManager();
#if GLFW_VERSION_MINOR >= 4
    // Mend wayland-app-id: GLFW sets no Wayland app_id of its own, so a desktop would not
    // tie the window to its desktop entry; the entry's id is given.
    glfwWindowHintString(GLFW_WAYLAND_APP_ID, VEXLO_APP_ID);
#endif
}

#ifdef VEXLO_WAYLAND
// The window's Wayland connection and surface, and the frame callback of the last frame
// swapped, until the compositor has shown that frame.
struct WindowFrames::Wayland {
    wl_display* display;
    wl_surface* surface;
    wl_callback* pending = nullptr;
};

namespace {
void frameShown(void* data, wl_callback* callback, uint32_t /*time*/) {
    wl_callback_destroy(callback);
    *static_cast<wl_callback**>(data) = nullptr;
}
const wl_callback_listener shownListener{frameShown};
} // namespace
#else
struct WindowFrames::Wayland {};
#endif

WindowFrames::WindowFrames(GLFWwindow* window) : window_(window) {
#ifdef VEXLO_WAYLAND
    if (wl_display* display = waylandDisplay()) {
        wayland_ = std::make_unique<Wayland>(Wayland{display, glfwGetWaylandWindow(window)});
    }
#endif
}

WindowFrames::~WindowFrames() = default;

// Mend wayland-frame-wait: on Wayland the loop waits until the compositor has shown each
// frame before it draws the next. A hidden window is shown nothing, and GLFW's buffer
// swap would otherwise wait for that without handing on a close request meant for the
// window (GLFW 3.4), or draw frames no one sees (GLFW 3.5).
void WindowFrames::present() {
    // Mend wayland-lost-connection: the draw can wait in the driver for a buffer, and a
    // compositor gone meanwhile breaks the swap.
    if (connectionLost()) {
        return;
    }
#ifdef VEXLO_WAYLAND
    // Asks to hear when the frame about to be swapped is shown: the swap commits the
    // request with the frame.
    if (wayland_ && wayland_->surface != nullptr && wayland_->pending == nullptr) {
        wayland_->pending = wl_surface_frame(wayland_->surface);
        wl_callback_add_listener(wayland_->pending, &shownListener, &wayland_->pending);
    }
#endif
    glfwSwapBuffers(window_);
    handleEvents();
}

// Mend wayland-lost-connection: a lost connection ends the run as a close does, where
// GLFW 3.4 would retry a read that can never succeed.
bool WindowFrames::connectionLost() {
#ifdef VEXLO_WAYLAND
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
#ifdef VEXLO_WAYLAND
    // A connection lost during this wait GLFW notices itself: it asks every window to
    // close.
    while (wayland_ && wayland_->pending != nullptr && !glfwWindowShouldClose(window_)) {
        glfwWaitEvents();
    }
#endif
}

void WindowFrames::forget() {
#ifdef VEXLO_WAYLAND
    // A request still waiting goes before GLFW closes the connection.
    if (wayland_ && wayland_->pending != nullptr) {
        wl_callback_destroy(wayland_->pending);
        wayland_->pending = nullptr;
    }
#endif
}

// Mend wayland-lost-connection, at the end: GLFW's terminate would wait for ever for a
// compositor that is gone (it does when one goes during start-up).
void endWindowLibrary() {
#ifdef VEXLO_WAYLAND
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
