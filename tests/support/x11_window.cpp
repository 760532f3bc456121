// Xlib and XTest calls for the window tests.
// The test framework comes in through the header first: Xlib's macros would break it.
#include "x11_window.h"

#include <X11/Xlib.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// The items of a window's property of that type, as Xlib hands them back: a long each
// in format 32, a byte each in format 8. Empty without the window or the property.
std::vector<unsigned long> propertyItems(Display* display, Window window, const char* property,
                                         Atom kind, long most) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    // The length asked for counts 32-bit units whatever the format. A property of another type
    // still reports success, but with a count of 0, so the result stays empty.
    if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, most, False,
                           kind, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        if (format == 32) {
            // On 64-bit Linux each of these longs takes 8 bytes though the property holds 32 bits,
            // so reading them as 32-bit integers would give wrong values. The count is of items,
            // not bytes.
            const auto* values = reinterpret_cast<const unsigned long*>(data);
            items.assign(values, values + count);
        } else if (format == 8) {
            items.assign(data, data + count);
        }
    }
    // Xlib can hand back a buffer even when it holds no items, so it is freed whatever was copied.
    if (data != nullptr) {
        XFree(data);
    }
    return items;
}

// The one window a property names, or 0.
Window namedWindow(Display* display, Window window, const char* property) {
    const std::vector<unsigned long> items = propertyItems(display, window, property, XA_WINDOW, 1);
    return items.size() == 1 ? items[0] : 0;
}

// Gives -1 for a window without the property, which matches no real process id, so waitForWindow
// passes over it.
pid_t windowPid(Display* display, Window window) {
    const std::vector<unsigned long> items =
        propertyItems(display, window, "_NET_WM_PID", XA_CARDINAL, 1);
    return items.size() == 1 ? static_cast<pid_t>(items[0]) : -1;
}

// A format-32 client message about a window, sent to a target (the window itself, or the
// root for the window manager to act on) with the given event mask, then flushed.
void sendClientMessage(Display* display, Window target, long mask, Window window, const char* type,
                       long first, long second) {
    // Zeroed first, so the three data items not set below go out as 0.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, type, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = first;
    event.xclient.data.l[1] = second;
    XSendEvent(display, target, False, mask, &event);
    // XSendEvent only queues the message in Xlib's buffer; unflushed, it would wait there until a
    // later call pushes it out.
    XFlush(display);
}

} // namespace

X11Client::X11Client(const std::string& display) {
    display_ = XOpenDisplay(display.c_str());
    if (display_ == nullptr) {
        throw std::runtime_error("cannot open display " + display);
    }
}

X11Client::X11Client(const std::string& display, const std::string& authority) {
    // Xlib reads the file's name from the environment when it connects, and only then.
    const char* before = std::getenv("XAUTHORITY");
    // A copy, because the setenv below may invalidate the pointer getenv returned.
    const std::string saved = before != nullptr ? before : "";
    // An empty authority leaves the variable as the caller has it. The environment belongs to the
    // whole process, so no other thread should be using it during this constructor.
    if (!authority.empty()) {
        setenv("XAUTHORITY", authority.c_str(), 1);
    }
    display_ = XOpenDisplay(display.c_str());
    // Put back before the connection is checked, so a throw leaves the environment as it was too.
    // A variable that was unset is unset again, not left empty.
    if (before != nullptr) {
        setenv("XAUTHORITY", saved.c_str(), 1);
    } else {
        unsetenv("XAUTHORITY");
    }
    if (display_ == nullptr) {
        throw std::runtime_error("cannot open display " + display);
    }
}

X11Client::~X11Client() {
    // Closing the connection also destroys the windows this client made: the clock window, the
    // check windows and the selection owners, and with an owner goes its hold on WM_S0.
    XCloseDisplay(display_);
}

// Searches the whole window tree from the root, again and again with 20 ms between sweeps, until a
// match is viewable or the time is up. The deadline is checked between sweeps, so a sweep under
// way is finished first.
Window X11Client::waitForWindow(pid_t pid, std::chrono::milliseconds timeout) {
    // Windows that go while the tree is read raise errors that mean nothing here.
    const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Window found = 0;
    while (found == 0 && std::chrono::steady_clock::now() < deadline) {
        // The windows still to visit, used as a stack: the last one is taken off and its children
        // are put on, so the search goes deep first without recursion.
        std::vector<Window> pending{DefaultRootWindow(display_)};
        while (!pending.empty() && found == 0) {
            const Window window = pending.back();
            pending.pop_back();
            XClassHint hint{};
            XWindowAttributes attributes;
            if (windowPid(display_, window) == pid && XGetClassHint(display_, window, &hint)) {
                XFree(hint.res_name);
                XFree(hint.res_class);
                // Viewable means that the window and all its ancestors are mapped; one mapped
                // inside a frame that is still hidden does not count yet.
                if (XGetWindowAttributes(display_, window, &attributes) &&
                    attributes.map_state == IsViewable) {
                    found = window;
                }
                // A match that is not viewable yet is left for the next sweep, and its children
                // are not searched.
                continue;
            }
            Window root = 0;
            Window parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            // Returns 0 for a window that has gone since its parent was read; nothing is added
            // then and the sweep goes on.
            if (XQueryTree(display_, window, &root, &parent, &children, &count) != 0) {
                pending.insert(pending.end(), children, children + count);
            }
            if (children != nullptr) {
                XFree(children);
            }
        }
        if (found == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Waits until errors from the requests above have reached the ignoring handler. Handlers are
    // shared by the whole process, and Xlib's default one exits on an error, so the order of these
    // two lines matters.
    XSync(display_, False);
    XSetErrorHandler(previous);
    return found;
}

// Reads the older WM_NAME property, where netTitle reads _NET_WM_NAME; empty when the window has
// none.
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
    // Xlib allocates both halves of the hint, so the unused name half has to be freed as well.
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

// The key name is Xlib's, such as "Escape" or "w". The window must be viewable, as one from
// waitForWindow is, or the server refuses to focus it.
void X11Client::holdKey(Window window, const char* keyName, std::chrono::milliseconds hold) {
    // XTest presses physical keys, so the symbol is first turned into the code that the server's
    // keyboard map gives it.
    const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(keyName));
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    // Sends the press before the sleep; left in the buffer it would go out together with the
    // release, and the key would not be held.
    XFlush(display_);
    std::this_thread::sleep_for(hold);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XFlush(display_);
}

// With no event mask the server delivers the message to the client that created the window, so no
// window manager is needed. The first item names the protocol, the second the time.
void X11Client::requestClose(Window window) {
    sendClientMessage(display_, window, NoEventMask, window, "WM_PROTOCOLS",
                      static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False)),
                      static_cast<long>(serverTime()));
}

unsigned long X11Client::serverTime() {
    // The clock window is made on the first call and kept. It is never mapped, and its property
    // events are selected before the first change, or the notice waited for below would never
    // come.
    if (clock_ == 0) {
        clock_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), -1, -1, 1, 1, 0, 0, 0);
        XSelectInput(display_, clock_, PropertyChangeMask);
    }
    // Nothing appended: the property stays as it is, and the server still says when.
    XChangeProperty(display_, clock_, XInternAtom(display_, "VEXLO_TIME", False), XA_STRING, 8,
                    PropModeAppend, nullptr, 0);
    XEvent event;
    // Sends what is buffered and blocks until this window's notice arrives; events of other
    // windows stay in the queue.
    XWindowEvent(display_, clock_, PropertyChangeMask, &event);
    return event.xproperty.time;
}

// Reads at most 256 units of 4 bytes, so up to 1024 bytes of UTF-8; the rest of a longer title is
// left out. Each item is one byte, not one character.
std::string X11Client::netTitle(Window window) {
    const std::vector<unsigned long> bytes = propertyItems(
        display_, window, "_NET_WM_NAME", XInternAtom(display_, "UTF8_STRING", False), 256);
    return {bytes.begin(), bytes.end()};
}

// A window manager selects substructure redirection on the root, so a message sent there with
// these masks reaches it. Without a manager nothing acts on the request.
void X11Client::askManagerToClose(Window window) {
    // Source 2: from a pager or task bar, as a person's click, at the server's time of it.
    sendClientMessage(display_, DefaultRootWindow(display_),
                      SubstructureRedirectMask | SubstructureNotifyMask, window,
                      "_NET_CLOSE_WINDOW", static_cast<long>(serverTime()), 2);
}

void X11Client::iconify(Window window) {
    XIconifyWindow(display_, window, DefaultScreen(display_));
    XFlush(display_);
}

// Room for 4096 windows, as each id takes one 32-bit unit. Empty when no manager has set the list.
std::vector<Window> X11Client::managedWindows() {
    return propertyItems(display_, DefaultRootWindow(display_), "_NET_CLIENT_LIST", XA_WINDOW,
                         4096);
}

bool X11Client::managerReady() {
    const Window named = managerMark();
    if (named == 0) {
        return false;
    }
    // The check window names itself once the manager has set it up; a mark left by one
    // that died names a window that is gone.
    const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    // If the named window is gone, the read fails, namedWindow gives 0 and the comparison is
    // false.
    const bool ready = namedWindow(display_, named, "_NET_SUPPORTING_WM_CHECK") == named;
    XSync(display_, False);
    XSetErrorHandler(previous);
    return ready;
}

// Both sizes must be above 0, as X has no empty windows. A window manager may step in and choose
// another size, so waitForSize is the way to learn when the change has happened.
void X11Client::resize(Window window, int width, int height) {
    XResizeWindow(display_, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFlush(display_);
}

bool X11Client::waitForSize(Window window, int width, int height,
                            std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Each round asks the server afresh through size. With a timeout of 0 the window is not looked
    // at and the answer is false.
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

// The window must be viewable and lie wholly within the screen, or the server refuses to give its
// image.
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
            // The shifts fit a pixel laid out as 0xRRGGBB with 8 bits a channel: 0x3366CC gives
            // red 0x33, green 0x66 and blue 0xCC, or 51, 102 and 204.
            const unsigned long pixel = XGetPixel(shot, x, y);
            image.set(x, y,
                      {static_cast<unsigned char>((pixel & shot->red_mask) >> 16),
                       static_cast<unsigned char>((pixel & shot->green_mask) >> 8),
                       static_cast<unsigned char>(pixel & shot->blue_mask)});
        }
    }
    // Frees the pixel data along with the image structure.
    XDestroyImage(shot);
    return image;
}

Image X11Client::grabScreen() {
    return grab(DefaultRootWindow(display_));
}

ScreenRect X11Client::placeOnScreen(Window window) {
    XWindowAttributes attributes;
    ScreenRect place;
    Window child = 0;
    // The attributes' own position is relative to the parent, which may be a frame, so the
    // inside's corner is translated to the root instead. With a borderless frame at 100,50 and a
    // borderless window at 4,24 in it, the result is 104,74. The size stays 0 by 0 when either
    // call fails.
    if (XGetWindowAttributes(display_, window, &attributes) != 0 &&
        XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &place.x,
                              &place.y, &child) != 0) {
        place.width = attributes.width;
        place.height = attributes.height;
    }
    return place;
}

// Climbs from the window to its ancestor directly under the root. With a window in a frame, top
// moves to the frame, whose parent is the root, and the climb ends there.
ScreenRect X11Client::framePlace(Window window) {
    const Window root = DefaultRootWindow(display_);
    Window top = window;
    for (;;) {
        Window rootOfIt = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display_, top, &rootOfIt, &parent, &children, &count) == 0) {
            return {};
        }
        if (children != nullptr) {
            XFree(children);
        }
        // The root itself has no parent and reports 0, which ends the loop when the root is what
        // was passed in.
        if (parent == root || parent == 0) {
            break;
        }
        top = parent;
    }
    Window rootOfIt = 0;
    int x = 0;
    int y = 0;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int border = 0;
    unsigned int depth = 0;
    // The position is relative to the parent, which is the root after the climb, so it needs no
    // translation. The size leaves the border out: a width of 200 with a border of 2 becomes 204
    // below.
    if (XGetGeometry(display_, top, &rootOfIt, &x, &y, &width, &height, &border, &depth) == 0) {
        return {};
    }
    // Its position is that of its border's outer corner.
    return {x, y, static_cast<int>(width + 2 * border), static_cast<int>(height + 2 * border)};
}

std::vector<long> X11Client::frameExtents(Window window) {
    const std::vector<unsigned long> items =
        propertyItems(display_, window, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4);
    // Any count other than four is treated as no answer, so a caller can index all four widths
    // once the result is not empty.
    if (items.size() != 4) {
        return {};
    }
    return {items.begin(), items.end()};
}

// The coordinates are absolute on the screen, so a point inside a window needs the offset from
// placeOnScreen added.
void X11Client::pointTo(int x, int y) {
    XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
    XFlush(display_);
}

// The button stays down until a call with false, so pointTo calls between the two make a drag. The
// press lands wherever the pointer is at that time.
void X11Client::button(bool pressed) {
    XTestFakeButtonEvent(display_, 1, pressed ? True : False, CurrentTime);
    XFlush(display_);
}

void X11Client::sync() {
    XSync(display_, False);
}

// With selfNamed false the root's mark is there but the check window does not name itself, a state
// in which managerReady answers false.
Window X11Client::markAsManager(bool selfNamed) {
    const Window root = DefaultRootWindow(display_);
    const Window check = XCreateSimpleWindow(display_, root, -1, -1, 1, 1, 0, 0, 0);
    const Atom mark = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    // For format 32 Xlib reads an array of longs, and a Window is an unsigned long, so its address
    // can be passed as it is.
    const auto* value = reinterpret_cast<const unsigned char*>(&check);
    // The check window names itself before the root points to it, so a client that finds the mark
    // on the root finds it complete.
    if (selfNamed) {
        XChangeProperty(display_, check, mark, XA_WINDOW, 32, PropModeReplace, value, 1);
    }
    XChangeProperty(display_, root, mark, XA_WINDOW, 32, PropModeReplace, value, 1);
    XSync(display_, False);
    return check;
}

void X11Client::holdScreenSelection(Window owner) {
    // An owner of 0 passed on to X would give the selection up instead of taking it, so a small
    // unmapped window stands in.
    if (owner == 0) {
        owner = XCreateSimpleWindow(display_, DefaultRootWindow(display_), -1, -1, 1, 1, 0, 0, 0);
    }
    XSetSelectionOwner(display_, XInternAtom(display_, "WM_S0", False), owner, CurrentTime);
    // Once this returns the server has handled the request, so another client that asks next sees
    // its result.
    XSync(display_, False);
}

// Only reads the mark: the window named may be gone already, which managerReady checks for.
Window X11Client::managerMark() {
    return namedWindow(display_, DefaultRootWindow(display_), "_NET_SUPPORTING_WM_CHECK");
}
