// The desktops the tests run, one entry each: sway, KWin, mutter, GNOME Shell, weston and
// its kiosk shell, and the X11 window managers openbox, xfwm4 and i3 on Xvfb.
// The case tables are built from these entries (desktops.h); README.md beside this file
// tells how to add one.
#include "desktops.h"

#include "compositor.h"
#include "window_manager.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

// Each desktop's start, and why it cannot run here beyond its program (empty when it
// can), in its own file: sway.cpp, kwin.cpp, mutter.cpp, weston.cpp, window_manager.cpp.
std::unique_ptr<Desktop> startSway(const DesktopEntry& entry, const DesktopOptions& options);
std::string swayMissing(const DesktopEntry& entry);
std::unique_ptr<Desktop> startKWin(const DesktopEntry& entry, const DesktopOptions& options);
std::string kwinMissing(const DesktopEntry& entry);
std::unique_ptr<Desktop> startMutter(const DesktopEntry& entry, const DesktopOptions& options);
// On its mutter.
std::unique_ptr<Desktop> startGnomeShell(const DesktopEntry& entry, const DesktopOptions& options);
std::string mutterMissing(const DesktopEntry& entry);
std::unique_ptr<Desktop> startWeston(const DesktopEntry& entry, const DesktopOptions& options);
std::unique_ptr<Desktop> startWestonKiosk(const DesktopEntry& entry, const DesktopOptions& options);
// The X11 window managers: each on a screen of its own, as a desktop; and on a display.
std::unique_ptr<Desktop> startManagedScreen(const DesktopEntry& entry,
                                            const DesktopOptions& options);
std::unique_ptr<WindowManager> startOpenbox(const DesktopEntry& entry, const std::string& display,
                                            const std::string& buttonLayout);
std::unique_ptr<WindowManager> startXfwm4(const DesktopEntry& entry, const std::string& display,
                                          const std::string& buttonLayout);
std::string xfwm4Missing(const DesktopEntry& entry);
std::unique_ptr<WindowManager> startI3(const DesktopEntry& entry, const std::string& display,
                                       const std::string& buttonLayout);
std::string i3Missing(const DesktopEntry& entry);

namespace {
// The acts by their short names, so that an entry's lists read at a glance.
constexpr Act Close = Act::Close;
constexpr Act Type = Act::Type;
constexpr Act Workspace = Act::Workspace;
constexpr Act Scratchpad = Act::Scratchpad;
constexpr Act Minimise = Act::Minimise;
constexpr Act Resize = Act::Resize;
constexpr Act Move = Act::Move;
constexpr Act Tell = Act::Tell;

const char* const LIBDECOR = "libdecor-";
} // namespace

const std::vector<DesktopEntry>& desktopTable() {
    // Who draws the frame: the program through a libdecor plugin, or the desktop. Made
    // here, at the table's first use, which may come while the program's other statics
    // are still being made.
    static const Frame BY_CAIRO{.by = "libdecor-cairo"};
    static const Frame BY_GTK{.by = "libdecor-gtk"};
    // The desktops that let their users move the buttons, the close button at either end.
    static const ButtonWords BREEZE_WORDS{
        .setting = "Breeze's ButtonsOnLeft|ButtonsOnRight", .split = '|', .close = "X"};
    static const Frame BY_BREEZE{
        .by = "desktop",
        .theme = "Breeze",
        .words = BREEZE_WORDS,
        .layouts = {{.buttons = "M|IAX"}, {.row = "CloseLeft", .buttons = "XAI|M"}},
    };
    static const Frame BY_GNOME_SHELL{
        .by = "desktop",
        .words = {.setting = "GNOME's button-layout",
                  .split = ':',
                  .words = true,
                  .close = "close"},
        .layouts = {{.buttons = "appmenu:minimize,maximize,close"},
                    {.row = "CloseLeft", .buttons = "close,minimize,maximize:appmenu"}},
    };
    static const Frame BY_OPENBOX{
        .by = "desktop",
        .words = {.setting = "openbox's titleLayout", .split = 'L', .close = "C"},
        .layouts = {{.buttons = "NLIMC"}, {.row = "CloseLeft", .buttons = "CIMLN"}},
    };
    static const Frame BY_XFWM4{
        .by = "desktop",
        .words = {.setting = "xfwm4's button_layout", .split = '|', .close = "C"},
        .layouts = {{.buttons = "O|HMC"}, {.row = "CloseLeft", .buttons = "CMH|O"}},
    };

    static const std::vector<DesktopEntry> table{
        {
            .name = "sway",
            .rowName = "Sway",
            .program = "sway",
            .start = startSway,
            .missing = swayMissing,
            // Without borders: no frame at all.
            .wayland = {.acts = {Close, Type, Workspace, Scratchpad, Resize, Move, Tell}},
            .x11 = {.acts = {Close, Type, Workspace, Scratchpad, Resize, Move, Tell}},
            .scales = {1.25, 1.5, 2},
            .outputLosses = {OutputLoss::Unplug, OutputLoss::Disable, OutputLoss::PowerOff},
        },
        {
            .name = "kwin",
            .rowName = "KWin",
            .program = "kwin_wayland",
            .start = startKWin,
            .missing = kwinMissing,
            .wayland = {.acts = {Close, Type, Minimise, Resize, Move, Tell},
                        .titleBarAtMost = 40,
                        .frames = {BY_BREEZE}},
            .x11 = {.acts = {Close, Type, Minimise, Resize, Move, Tell}, .frames = {BY_BREEZE}},
            .scales = {1.25, 1.5, 2},
            // KWin's virtual backend makes its outputs once, at its start: none is unplugged.
            .outputLosses = {OutputLoss::Disable, OutputLoss::PowerOff},
        },
        {
            // Without GNOME Shell, mutter offers no scripting and no window introspection:
            // nothing reaches a Wayland window from outside but its close and the keyboard;
            // nor has it a pointer for the tests, so no frame rows on X11.
            .name = "mutter",
            .rowName = "Mutter",
            .program = "mutter",
            .start = startMutter,
            .missing = mutterMissing,
            .wayland = {.acts = {Close, Type}, .frames = {BY_CAIRO, BY_GTK}},
            .x11 = {.acts = {Close, Type, Minimise, Tell}},
            .scales = {1.25, 1.5, 2},
            // No Move: no output losses.
        },
        {
            .name = "gnome-shell",
            .rowName = "GnomeShell",
            .program = "gnome-shell",
            .start = startGnomeShell,
            .missing = mutterMissing,
            .wayland = {.acts = {Close, Type, Minimise, Resize, Tell},
                        .titleBarAtMost = 40,
                        .frames = {BY_CAIRO, BY_GTK}},
            .x11 = {.acts = {Close, Type, Minimise, Resize, Tell},
                    .titleBarAtMost = 40,
                    .frames = {BY_GNOME_SHELL}},
            // Scales: mutter's rows.
            .shellOn = "mutter",
        },
        {
            // weston's shells offer nothing from outside but what the tests' seat module
            // does; its headless backend takes whole scales only, and weston_test runs it
            // at 2. Its X11 window manager draws an X11 window's frame, where the seat
            // module's pointer is not.
            .name = "weston",
            .rowName = "Weston",
            .program = "weston",
            .start = startWeston,
            .wayland = {.acts = {Close, Type, Tell}, .frames = {BY_CAIRO, BY_GTK}},
            .x11 = {.acts = {Close, Type, Tell}},
            .managerGoesFirst = true, // an X11 window manager gone before the compositor
        },
        {
            // The X11 window managers on Xvfb: the Wayland desktops' rows are not theirs
            // (window_manager_test has their own). On the screen as a desktop they close
            // the window and type on it; openbox and xfwm4 frame it.
            .name = "openbox",
            .rowName = "Openbox",
            .program = "openbox",
            .start = startManagedScreen,
            .x11 = {.acts = {Close, Type}, .frames = {BY_OPENBOX}},
            .manage = startOpenbox,
        },
        {
            .name = "xfwm4",
            .rowName = "Xfwm4",
            .program = "xfwm4",
            .start = startManagedScreen,
            .missing = xfwm4Missing,
            .x11 = {.acts = {Close, Type}, .frames = {BY_XFWM4}},
            .manage = startXfwm4,
        },
        {
            // Its title bars have no close button: no frame rows.
            .name = "i3",
            .rowName = "I3",
            .program = "i3",
            .start = startManagedScreen,
            .missing = i3Missing,
            .x11 = {.acts = {Close, Type}},
            .manage = startI3,
            .tiles = true,
        },
        {
            // weston's kiosk shell shows each window fullscreen, whatever size it asks for,
            // without a frame; on weston's compositor, whose start and end are weston's.
            .name = "weston-kiosk",
            .rowName = "WestonKiosk",
            .program = "weston",
            .start = startWestonKiosk,
            .wayland = {.acts = {Close, Type, Tell}},
            .x11 = {.acts = {Close, Type, Tell}},
            .shellOn = "weston",
            .keepsOutputSize = true,
        },
    };
    return table;
}

const DesktopEntry& desktopEntry(const std::string& name) {
    for (const DesktopEntry& entry : desktopTable()) {
        if (entry.name == name) {
            return entry;
        }
    }
    throw std::invalid_argument("no desktop named " + name + " in desktops.cpp");
}

const ClientOffers& DesktopEntry::offers(ClientKind kind) const {
    return kind == ClientKind::Wayland ? wayland : x11;
}

bool DesktopEntry::offers(Act act, ClientKind kind) const {
    const std::vector<Act>& acts = offers(kind).acts;
    return std::find(acts.begin(), acts.end(), act) != acts.end();
}

const char* kindName(ClientKind kind) {
    return kind == ClientKind::Wayland ? "Wayland" : "X11";
}

std::string desktopMissing(const std::string& name) {
    const DesktopEntry& entry = desktopEntry(name);
    std::string why = cannotExecute(entry.program);
    if (!why.empty()) {
        return why;
    }
    if (!entry.onXvfb() && !installed("Xwayland")) {
        return "Xwayland is not installed (package xwayland)";
    }
    return entry.missing != nullptr ? entry.missing(entry) : "";
}

std::unique_ptr<Desktop> startDesktop(const std::string& name, const DesktopOptions& options) {
    const DesktopEntry& entry = desktopEntry(name);
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<Desktop> desktop = entry.start(entry, options);
    desktop->startedIn_ = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    // An act the running desktop does that its entry leaves out would have no rows.
    for (ClientKind kind : CLIENT_KINDS) {
        for (Act act : {Close, Type, Workspace, Scratchpad, Minimise, Resize, Move, Tell}) {
            if (!entry.offers(act, kind) && desktop->cannot(act, kind).empty()) {
                throw std::logic_error(
                    desktop->name() + " can " + actName(act) + " the windows of its " +
                    kindName(kind) +
                    " clients, which its entry in desktops.cpp leaves out: add it there");
            }
        }
    }
    if (entry.keepsOutputSize &&
        (entry.offers(Resize, ClientKind::Wayland) || entry.offers(Resize, ClientKind::X11))) {
        throw std::logic_error(desktop->name() +
                               " keeps every window at the output's size, as its entry in "
                               "desktops.cpp says, but the entry offers Resize");
    }
    return desktop;
}

std::string nameRow(const DesktopEntry& entry, std::initializer_list<std::string_view> words) {
    std::string name = entry.rowName;
    for (std::string_view word : words) {
        name += word;
    }
    return name;
}

// A frame drawn by a libdecor plugin is a native client's alone: its rows are named by
// the plugin (WestonCairo); the desktop's by its theme, if named, and the kind
// (KWinBreezeX11).
std::vector<FrameRow> frameRows() {
    std::vector<FrameRow> rows;
    for (const DesktopEntry& entry : desktopTable()) {
        for (ClientKind kind : CLIENT_KINDS) {
            for (const Frame& frame : entry.offers(kind).frames) {
                const std::string by = frame.by;
                for (const ButtonLayout& layout : frame.layouts) {
                    std::string name;
                    if (by.rfind(LIBDECOR, 0) == 0) {
                        std::string plugin = by.substr(std::string(LIBDECOR).size());
                        plugin[0] = static_cast<char>(std::toupper(plugin[0]));
                        name = nameRow(entry, {plugin});
                    } else {
                        name = nameRow(entry, {frame.theme, layout.row, kindName(kind)});
                    }
                    rows.push_back({name, entry.name, kind, frame.by, layout.buttons, frame.words});
                }
            }
        }
    }
    return rows;
}
