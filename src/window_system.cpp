// The window library's start, frame presentation and end, with the mends for the
// desktop moments it gets wrong; each mend says why it is there.
#include "window_system.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#ifdef VEXLO_WAYLAND
#define GLFW_EXPOSE_NATIVE_WAYLAND
#include <GLFW/glfw3native.h>
#endif

#include <csignal>
#include <cstdio>

// Xlib last: its macros (None, Bool, Status...) would reach into the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

// The window library's own X connection. Declared here rather than through
// glfw3native.h, whose X11 part also needs the XRandR headers; weak, so that a build of
// the library without X11 still links.
extern "C" Display* glfwGetX11Display() __attribute__((weak));

namespace {

// The window that a window's _NET_SUPPORTING_WM_CHECK names; 0 without one, or when
// the window is gone.
Window checkWindowNamedBy(Display* display, Window window, Atom check) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    Window named = 0;
    if (XGetWindowProperty(display, window, check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr && count == 1) {
        named = *reinterpret_cast<Window*>(data);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return named;
}

// The window library before 3.5, on X11, leaves its X error trap set when the root
// window still names the check window of a window manager that has died, and then
// aborts when it creates the window. In that state the stale name is deleted, so the
// display says what is true (no manager), and the library is started again.
void startAgainPastDeadWindowManager() {
    int major = 0;
    int minor = 0;
    int revision = 0;
    glfwGetVersion(&major, &minor, &revision);
    if (major > 3 || (major == 3 && minor >= 5)) {
        return;
    }
#if GLFW_VERSION_MINOR >= 4
    if (glfwGetPlatform() != GLFW_PLATFORM_X11) {
        return;
    }
#endif
    Display* display = glfwGetX11Display != nullptr ? glfwGetX11Display() : nullptr;
    if (display == nullptr) {
        return;
    }
    // Setting no handler sets Xlib's own; the pair shows whether another is left set.
    const XErrorHandler current = XSetErrorHandler(nullptr);
    if (XSetErrorHandler(current) == current) {
        return;
    }
    // The library's trap, still set, takes the error of reading a window that is gone.
    const Window root = DefaultRootWindow(display);
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    char selection[32];
    std::snprintf(selection, sizeof selection, "WM_S%d", DefaultScreen(display));
    const Atom screenManager = XInternAtom(display, selection, False);
    // With the server held, no manager can name its window between the test and the
    // delete. A manager that is starting may have named its window on the root and not
    // yet marked it (openbox does, with the window that already holds the screen's
    // selection): that name is left alone. Any other name without its window's own mark
    // is stale, even when such a window exists: the server hands a dead client's window
    // numbers to the next client.
    XGrabServer(display);
    const Window named = checkWindowNamedBy(display, root, check);
    if (named != 0 && checkWindowNamedBy(display, named, check) != named &&
        XGetSelectionOwner(display, screenManager) != named) {
        XDeleteProperty(display, root, check);
    }
    XUngrabServer(display);
    XSync(display, False);
    // The trap goes with the library; Xlib's own handler comes back for the new start.
    XSetErrorHandler(nullptr);
    glfwTerminate();
    glfwInit();
}

// The library's Wayland connection, or null off Wayland.
wl_display* waylandDisplay() {
#ifdef VEXLO_WAYLAND
    if (glfwGetPlatform() == GLFW_PLATFORM_WAYLAND) {
        return glfwGetWaylandDisplay();
    }
#endif
    return nullptr;
}

} // namespace

void startWindowLibrary() {
    // A write to a display server that has gone fails (EPIPE) instead of killing the
    // process: Xlib's connection writes without guarding against the signal, and Xlib
    // then reports the loss through its own I/O error path, ending the run with 1.
    std::signal(SIGPIPE, SIG_IGN);
    glfwInit();
    startAgainPastDeadWindowManager();
#if GLFW_VERSION_MINOR >= 4
    // The desktop entry's name, so that a Wayland desktop shows the window as the entry's.
    glfwWindowHintString(GLFW_WAYLAND_APP_ID, VEXLO_APP_ID);
#endif
}

// On Wayland the loop waits until the compositor has shown each frame before it draws
// the next: a hidden window is shown nothing, and the buffer swap would otherwise wait
// for that without handing on a close request meant for the window (or draw frames no
// one sees). A lost connection ends the run as a close does, where the library would
// retry a read that can never succeed.
WindowFrames::WindowFrames(GLFWwindow* window) : window_(window), display_(waylandDisplay()) {
#ifdef VEXLO_WAYLAND
    if (display_ != nullptr) {
        surface_ = glfwGetWaylandWindow(window);
    }
#endif
}

void WindowFrames::present() {
    // The draw can wait in the driver for a buffer; a compositor gone then breaks the swap.
    if (connectionLost()) {
        return;
    }
#ifdef VEXLO_WAYLAND
    // Asks to hear when the frame about to be swapped is shown: the swap commits the
    // request with the frame.
    static const wl_callback_listener shownListener{shown};
    if (surface_ != nullptr && pending_ == nullptr) {
        pending_ = wl_surface_frame(surface_);
        wl_callback_add_listener(pending_, &shownListener, this);
    }
#endif
    glfwSwapBuffers(window_);
    handleEvents();
}

void WindowFrames::shown(void* data, wl_callback* callback, uint32_t /*time*/) {
#ifdef VEXLO_WAYLAND
    wl_callback_destroy(callback);
#else
    (void)callback;
#endif
    static_cast<WindowFrames*>(data)->pending_ = nullptr;
}

bool WindowFrames::connectionLost() {
#ifdef VEXLO_WAYLAND
    if (display_ != nullptr && wl_display_get_error(display_) != 0) {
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
    // A connection lost during the wait the library notices itself: it asks every
    // window to close.
    while (pending_ != nullptr && !glfwWindowShouldClose(window_)) {
        glfwWaitEvents();
    }
}

void WindowFrames::forget() {
#ifdef VEXLO_WAYLAND
    // A request still waiting goes before the library closes the connection.
    if (pending_ != nullptr) {
        wl_callback_destroy(pending_);
        pending_ = nullptr;
    }
#endif
}

// The library's end, unless its Wayland connection is lost: its terminate would then
// wait for ever for a compositor that is gone (it does when one goes during start-up).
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
