// Every desktop the tests run, one entry each (desktops.cpp): its names, the program it
// needs, its start, why it cannot run here, and what it offers each kind of client. The
// case tables of the desktop tests are built from these entries, so a new entry gets
// every row that applies to it; how to add one is in README.md beside this file.
#pragma once

#include "desktop.h"

#include <memory>
#include <string>
#include <vector>

// What a desktop offers a client of one kind, as the case tables see it.
struct ClientOffers {
    // What the desktop can do to the window headless: each act here gets its rows. A
    // running desktop may still decline one (Desktop::cannot: a version, a tool missing),
    // and its rows then skip with that reason.
    std::vector<Act> acts;
    // Pixels of the client's own title bar a size set by the desktop may hold
    // (DesktopCase::titleBarAtMost).
    int titleBarAtMost = 0;
};

struct DesktopEntry {
    // As the tests start it: startDesktop("sway", ...).
    const char* name = nullptr;
    // In the cases' names: Desktops/OnDesktop.EscapeEndsTheRun/SwayX11.
    const char* rowName = nullptr;
    // The compositor's program; every desktop needs Xwayland too.
    const char* program = nullptr;
    std::unique_ptr<Desktop> (*start)(const DesktopOptions& options) = nullptr;
    // Why it cannot run here though its program is there (a helper tool missing, a
    // version the tests do not speak), or empty; none where nothing else is needed.
    std::string (*missing)() = nullptr;
    ClientOffers wayland;
    ClientOffers x11;
    // The scales of one output its Scale rows run at (native clients at each, an X11
    // client at the last).
    std::vector<double> scales;
    // The ways its TwoOutputs rows take the second output away, where it offers Move.
    std::vector<OutputLoss> outputLosses;
    // The session-end row of an X11 window manager gone before the compositor.
    bool managerGoesFirst = false;
    // A shell on another entry's compositor (GNOME Shell on mutter's): the rows about the
    // compositor itself, its start and the session's end, run on that entry alone.
    const char* shellOn = nullptr;

    const ClientOffers& offers(ClientKind kind) const;
    bool offers(Act act, ClientKind kind) const;
};

// In the order of the case tables' rows.
const std::vector<DesktopEntry>& desktopTable();
const DesktopEntry& desktopEntry(const std::string& name); // throws for an unknown name

constexpr ClientKind CLIENT_KINDS[] = {ClientKind::Wayland, ClientKind::X11};
const char* kindName(ClientKind kind); // "Wayland" or "X11", as the rows' names end
