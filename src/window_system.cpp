// The window system's mends, each under its own gate (src/mends.cmake lists them); main
// makes their calls around GLFW's own.
#include "window_system.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#if VEXLO_MEND_WAYLAND_FRAME_WAIT || VEXLO_MEND_WAYLAND_LOST_CONNECTION ||                         \
    VEXLO_MEND_WAYLAND_NO_SEAT
#define GLFW_EXPOSE_NATIVE_WAYLAND
#include <GLFW/glfw3native.h>
#endif

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if VEXLO_MEND_SIGPIPE
void ignoreBrokenPipeSignal() {
    std::signal(SIGPIPE, SIG_IGN);
}
#endif

#if VEXLO_MEND_WAYLAND_NO_SEAT
namespace {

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

} // namespace

void askForX11WithoutASeat() {
    if (!compositorHasSeat()) {
        glfwInitHint(GLFW_PLATFORM, GLFW_PLATFORM_X11);
    }
}
#endif

#if VEXLO_MEND_WAYLAND_APP_ID
void nameTheWindowForItsDesktopEntry() {
    glfwWindowHintString(GLFW_WAYLAND_APP_ID, VEXLO_APP_ID);
}
#endif

#if VEXLO_MEND_WAYLAND_FRAME_WAIT || VEXLO_MEND_WAYLAND_LOST_CONNECTION
namespace {

// GLFW's Wayland connection, or null off Wayland.
wl_display* waylandDisplay() {
    if (glfwGetPlatform() == GLFW_PLATFORM_WAYLAND) {
        return glfwGetWaylandDisplay();
    }
    return nullptr;
}

} // namespace

struct WaylandFrames::State {
    wl_display* display = nullptr;
    wl_surface* surface = nullptr;
    wl_callback* pending = nullptr; // the last frame swapped, until it is shown
};

WaylandFrames::WaylandFrames(GLFWwindow* window) : window(window) {
    if (wl_display* display = waylandDisplay()) {
        state = std::make_unique<State>(State{display, glfwGetWaylandWindow(window)});
    }
}

WaylandFrames::~WaylandFrames() = default;
#endif

#if VEXLO_MEND_WAYLAND_FRAME_WAIT
void askToHearWhenShown(WaylandFrames& frames) {
    static const wl_callback_listener shownListener{
        [](void* data, wl_callback* callback, uint32_t /*time*/) {
            wl_callback_destroy(callback);
            static_cast<WaylandFrames::State*>(data)->pending = nullptr;
        }};
    WaylandFrames::State* wayland = frames.state.get();
    if (wayland != nullptr && wayland->surface != nullptr && wayland->pending == nullptr) {
        wayland->pending = wl_surface_frame(wayland->surface);
        wl_callback_add_listener(wayland->pending, &shownListener, wayland);
    }
}

// A connection lost during this wait GLFW notices itself: it asks every window to close.
void waitUntilShownOrClosed(WaylandFrames& frames) {
    while (frames.state && frames.state->pending != nullptr &&
           !glfwWindowShouldClose(frames.window)) {
        glfwWaitEvents();
    }
}
#endif

#if VEXLO_MEND_WAYLAND_FRAME_WAIT_END
void forgetTheAwaitedFrame(WaylandFrames& frames) {
    if (frames.state && frames.state->pending != nullptr) {
        wl_callback_destroy(frames.state->pending);
        frames.state->pending = nullptr;
    }
}
#endif

#if VEXLO_MEND_WAYLAND_LOST_CONNECTION
bool closedForALostConnection(WaylandFrames& frames) {
    if (frames.state && wl_display_get_error(frames.state->display) != 0) {
        glfwSetWindowShouldClose(frames.window, GLFW_TRUE);
        return true;
    }
    return false;
}

bool waylandConnectionLost() {
    wl_display* display = waylandDisplay();
    return display != nullptr && wl_display_get_error(display) != 0;
}
#endif
