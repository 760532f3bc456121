// Xlib and XTest calls for the window tests.
// The test framework comes in through the header first: Xlib's macros would break it.
#include "x11_window.h"

#include <X11/Xlib.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <stdexcept>
#include <thread>

namespace {

pid_t windowPid(Display* display, Window window) {
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    pid_t pid = -1;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr && count == 1) {
        pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data != nullptr) {
        XFree(data);
    }
    return pid;
}

} // namespace

X11Client::X11Client(const std::string& display) {
    display_ = XOpenDisplay(display.c_str());
    if (display_ == nullptr) {
        throw std::runtime_error("cannot open display " + display);
    }
}

X11Client::~X11Client() {
    XCloseDisplay(display_);
}

Window X11Client::waitForWindow(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        Window found = 0;
        XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count);
        for (unsigned int i = 0; i < count && found == 0; ++i) {
            XWindowAttributes attributes;
            if (windowPid(display_, children[i]) == pid &&
                XGetWindowAttributes(display_, children[i], &attributes) &&
                attributes.map_state == IsViewable) {
                found = children[i];
            }
        }
        if (children != nullptr) {
            XFree(children);
        }
        if (found != 0) {
            return found;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

std::string X11Client::title(Window window) {
    char* name = nullptr;
    std::string result;
    if (XFetchName(display_, window, &name) && name != nullptr) {
        result = name;
        XFree(name);
    }
    return result;
}

std::string X11Client::windowClass(Window window) {
    XClassHint hint{};
    std::string result;
    if (XGetClassHint(display_, window, &hint)) {
        result = hint.res_class != nullptr ? hint.res_class : "";
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    return result;
}

void X11Client::size(Window window, int& width, int& height) {
    XWindowAttributes attributes;
    XGetWindowAttributes(display_, window, &attributes);
    width = attributes.width;
    height = attributes.height;
}

void X11Client::holdKey(Window window, const char* keyName, std::chrono::milliseconds hold) {
    const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(keyName));
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XFlush(display_);
    std::this_thread::sleep_for(hold);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XFlush(display_);
}

void X11Client::requestClose(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
}

void X11Client::resize(Window window, int width, int height) {
    XResizeWindow(display_, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFlush(display_);
}

bool X11Client::waitForSize(Window window, int width, int height,
                            std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int w = 0;
        int h = 0;
        size(window, w, h);
        if (w == width && h == height) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

Image X11Client::grab(Window window) {
    int width = 0;
    int height = 0;
    size(window, width, height);
    XImage* shot = XGetImage(display_, window, 0, 0, static_cast<unsigned>(width),
                             static_cast<unsigned>(height), AllPlanes, ZPixmap);
    Image image(width, height);
    if (shot == nullptr) {
        return {};
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(shot, x, y);
            image.set(x, y,
                      {static_cast<unsigned char>((pixel & shot->red_mask) >> 16),
                       static_cast<unsigned char>((pixel & shot->green_mask) >> 8),
                       static_cast<unsigned char>(pixel & shot->blue_mask)});
        }
    }
    XDestroyImage(shot);
    return image;
}

void X11Client::sync() {
    XSync(display_, False);
}

Window X11Client::markAsManager(bool selfNamed) {
    const Window root = DefaultRootWindow(display_);
    const Window check = XCreateSimpleWindow(display_, root, -1, -1, 1, 1, 0, 0, 0);
    const Atom mark = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    const auto* value = reinterpret_cast<const unsigned char*>(&check);
    if (selfNamed) {
        XChangeProperty(display_, check, mark, XA_WINDOW, 32, PropModeReplace, value, 1);
    }
    XChangeProperty(display_, root, mark, XA_WINDOW, 32, PropModeReplace, value, 1);
    XSync(display_, False);
    return check;
}

void X11Client::holdScreenSelection() {
    const Window root = DefaultRootWindow(display_);
    const Window owner = XCreateSimpleWindow(display_, root, -1, -1, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display_, XInternAtom(display_, "WM_S0", False), owner, CurrentTime);
    XSync(display_, False);
}

Window X11Client::managerMark() {
    const Atom mark = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    Window named = 0;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), mark, 0, 1, False, XA_WINDOW,
                           &type, &format, &count, &after, &data) == Success &&
        data != nullptr && count == 1) {
        named = *reinterpret_cast<Window*>(data);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return named;
}
