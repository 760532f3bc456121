// The desktops the tests run, one entry each: sway, KWin, mutter, GNOME Shell and weston.
// The case tables are built from these entries (desktops.h); README.md beside this file
// tells how to add one.
#include "desktops.h"

#include "compositor.h"

#include <algorithm>
#include <stdexcept>

// Each desktop's start, and why it cannot run here beyond its program (empty when it
// can), in its own file: sway.cpp, kwin.cpp, mutter.cpp, weston.cpp.
std::unique_ptr<Desktop> startSway(const DesktopOptions& options);
std::string swayMissing();
std::unique_ptr<Desktop> startKWin(const DesktopOptions& options);
std::string kwinMissing();
std::unique_ptr<Desktop> startMutter(const DesktopOptions& options);
std::unique_ptr<Desktop> startGnomeShell(const DesktopOptions& options); // on its mutter
std::string mutterMissing();
std::unique_ptr<Desktop> startWeston(const DesktopOptions& options);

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
} // namespace

const std::vector<DesktopEntry>& desktopTable() {
    // The fields in desktops.h's order: a desktop offers what its lines say it does.
    static const std::vector<DesktopEntry> table{
        {
            "sway",
            "Sway",
            "sway",
            startSway,
            swayMissing,
            {{Close, Type, Workspace, Scratchpad, Resize, Move, Tell}, 0},   // Wayland
            {{Close, Type, Workspace, Scratchpad, Resize, Move, Tell}, 0},   // X11
            {1.25, 1.5, 2},                                                  // scales
            {OutputLoss::Unplug, OutputLoss::Disable, OutputLoss::PowerOff}, // output losses
            false,                                                           // manager first
            nullptr,                                                         // shell on
        },
        {
            "kwin",
            "KWin",
            "kwin_wayland",
            startKWin,
            kwinMissing,
            {{Close, Type, Minimise, Resize, Move, Tell}, 40}, // Wayland
            {{Close, Type, Minimise, Resize, Move, Tell}, 0},  // X11
            {1.25, 1.5, 2},                                    // scales
            // KWin's virtual backend makes its outputs once, at its start: none is unplugged.
            {OutputLoss::Disable, OutputLoss::PowerOff},
            false,
            nullptr,
        },
        {
            // Without GNOME Shell, mutter offers no scripting and no window introspection:
            // nothing reaches a Wayland window from outside but its close and the keyboard.
            "mutter",
            "Mutter",
            "mutter",
            startMutter,
            mutterMissing,
            {{Close, Type}, 0},                 // Wayland
            {{Close, Type, Minimise, Tell}, 0}, // X11
            {1.25, 1.5, 2},                     // scales
            {},                                 // no Move: no output losses
            false,
            nullptr,
        },
        {
            "gnome-shell",
            "GnomeShell",
            "gnome-shell",
            startGnomeShell,
            mutterMissing,
            {{Close, Type, Minimise, Resize, Tell}, 40}, // Wayland
            {{Close, Type, Minimise, Resize, Tell}, 40}, // X11
            {},                                          // scales: mutter's rows
            {},
            false,
            "mutter",
        },
        {
            // weston's shells offer nothing from outside but what the tests' seat module
            // does; its headless backend takes whole scales only, and weston_test runs it
            // at 2.
            "weston",
            "Weston",
            "weston",
            startWeston,
            nullptr,
            {{Close, Type, Tell}, 0}, // Wayland
            {{Close, Type, Tell}, 0}, // X11
            {},                       // scales
            {},
            true, // an X11 window manager gone before the compositor
            nullptr,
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
    if (!installed("Xwayland")) {
        return "Xwayland is not installed (package xwayland)";
    }
    return entry.missing != nullptr ? entry.missing() : "";
}

std::unique_ptr<Desktop> startDesktop(const std::string& name, const DesktopOptions& options) {
    const DesktopEntry& entry = desktopEntry(name);
    std::unique_ptr<Desktop> desktop = entry.start(options);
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
    return desktop;
}
