// Mend x11-dead-manager: GLFW's X11 start past a window manager that has died.
#include "x11_dead_manager.h"

#if VEXLO_MEND_X11_DEAD_MANAGER

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstdio>

// Xlib last: its macros (None, Bool, Status...) would reach into the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

// GLFW's own X connection. Declared here rather than through glfw3native.h, whose X11
// part also needs the XRandR headers; weak, so that a GLFW built without X11 still links.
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

// GLFW's X connection where GLFW has left its X error trap set there; null otherwise. The
// symptom itself is probed, not GLFW's version: one library name serves GLFW 3.3 to 3.5,
// so the GLFW a program runs with can be newer than the headers it was built with, and
// one that starts past a dead manager leaves no trap set. Off X11 GLFW gives no X
// connection.
Display* displayWithTrapLeftSet() {
    Display* display = glfwGetX11Display != nullptr ? glfwGetX11Display() : nullptr;
    if (display == nullptr) {
        return nullptr;
    }
    // Setting no handler sets Xlib's own; the pair shows whether another is left set.
    const XErrorHandler current = XSetErrorHandler(nullptr);
    return XSetErrorHandler(current) != current ? display : nullptr;
}

} // namespace

void startAgainPastDeadWindowManager() {
    Display* display = displayWithTrapLeftSet();
    if (display == nullptr) {
        return;
    }
    // GLFW's trap, still set, takes the error of reading a window that is gone.
    const Window root = DefaultRootWindow(display);
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    char selection[32];
    std::snprintf(selection, sizeof selection, "WM_S%d", DefaultScreen(display));
    const Atom screenManager = XInternAtom(display, selection, False);
    // With the server held, no manager can name its window between the test and the
    // delete. A name without its window's own mark is stale, even when such a window
    // exists: the X server hands a dead client's window numbers to the next client. But
    // a manager that is starting may have named its window on the root and not yet
    // marked it (openbox does, with the window that already holds the screen's
    // selection): GLFW trips over that name just the same, so it goes while GLFW starts
    // again, and is put back after.
    XGrabServer(display);
    const Window named = checkWindowNamedBy(display, root, check);
    Window starting = 0;
    if (named != 0 && checkWindowNamedBy(display, named, check) != named) {
        if (XGetSelectionOwner(display, screenManager) == named) {
            starting = named;
        }
        XDeleteProperty(display, root, check);
    }
    XUngrabServer(display);
    XSync(display, False);
    // The trap goes with GLFW; Xlib's own handler comes back for the new start.
    XSetErrorHandler(nullptr);
    glfwTerminate();
    glfwInit();
    // The starting manager's name back, unless it has named a window again meanwhile.
    Display* again = starting != 0 ? glfwGetX11Display() : nullptr;
    if (again != nullptr) {
        XGrabServer(again);
        if (checkWindowNamedBy(again, root, check) == 0) {
            XChangeProperty(again, root, check, XA_WINDOW, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&starting), 1);
        }
        XUngrabServer(again);
        XSync(again, False);
    }
}

#endif
