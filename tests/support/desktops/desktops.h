// Every desktop the tests run, one entry each (desktops.cpp): its names, the program it
// needs, its start, why it cannot run here, and what it offers each kind of client. The
// case tables of the desktop tests are built from these entries, so a new entry gets
// every row that applies to it; how to add one is in README.md beside this file.
#pragma once

#include "desktop.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// How a desktop's settings write its frame's buttons (DesktopOptions::buttonLayout):
// each button a letter ("NLIMC"), or a word between commas ("appmenu:minimize,close");
// `split` where the title stands between the two ends of the bar, and `close` the close
// button's letter or word. `setting` names them, for messages.
struct ButtonWords {
    const char* setting = "";
    char split = '|';
    bool words = false;
    const char* close = "";
};

// A layout of the buttons that rows run with: what it adds to the row's name ("" or
// "CloseLeft"), and the buttons in the desktop's words.
struct ButtonLayout {
    const char* row = "";
    const char* buttons = "";
};

// Who draws a window's frame, for the rows of OnTheWindowFrame (window_frame_test.cpp).
struct Frame {
    // The program, through a libdecor plugin ("libdecor-cairo", "libdecor-gtk"); or the
    // desktop ("desktop").
    const char* by = "desktop";
    // The desktop's decoration, where the rows name it (KWin's Breeze).
    const char* theme = "";
    // Where the desktop lets its user move the buttons, how its settings say so, and a
    // row for each layout; a plugin's close button is the last at the right end.
    ButtonWords words{};
    std::vector<ButtonLayout> layouts{ButtonLayout{}};
};

// What a desktop offers a client of one kind, as the case tables see it.
struct ClientOffers {
    // What the desktop can do to the window headless: each act here gets its rows. A
    // running desktop may still decline one (Desktop::cannot: a version, a tool missing),
    // and its rows then skip with that reason.
    std::vector<Act> acts{};
    // Pixels of the client's own title bar a size set by the desktop may hold
    // (DesktopCase::titleBarAtMost).
    int titleBarAtMost = 0;
    // The window's frames its OnTheWindowFrame rows are run with, one row each.
    std::vector<Frame> frames{};
};

class WindowManager;
struct DesktopEntry;
using StartDesktop = std::unique_ptr<Desktop> (*)(const DesktopEntry& entry,
                                                  const DesktopOptions& options);
using StartManager = std::unique_ptr<WindowManager> (*)(const DesktopEntry& entry,
                                                        const std::string& display,
                                                        const std::string& buttonLayout);

struct DesktopEntry {
    // As the tests start it: startDesktop("sway", ...).
    const char* name = nullptr;
    // In the cases' names: Desktops/OnDesktop.EscapeEndsTheRun/SwayX11 (nameRow).
    const char* rowName = nullptr;
    // The compositor's program, or the window manager's; the support file runs it by this
    // name. Every Wayland desktop needs Xwayland too.
    const char* program = nullptr;
    // Makes the Desktop (a class of its own support file).
    StartDesktop start = nullptr;
    // Why it cannot run here though its program is there (a helper tool missing, a
    // version the tests do not speak), or empty; none where nothing else is needed.
    std::string (*missing)(const DesktopEntry& entry) = nullptr;
    ClientOffers wayland{};
    ClientOffers x11{};
    // The scales of one output its Scale rows run at (native clients at each, an X11
    // client at the last).
    std::vector<double> scales{};
    // The ways its TwoOutputs rows take the second output away, where it offers Move.
    std::vector<OutputLoss> outputLosses{};
    // The session-end row of an X11 window manager gone before the compositor.
    bool managerGoesFirst = false;
    // A shell on another entry's compositor (GNOME Shell on mutter's): the rows about the
    // compositor itself, its start and the session's end, run on that entry alone.
    const char* shellOn = nullptr;
    // Every window at its output's size, whatever it asks (a kiosk): no FollowsAResize
    // rows, neither by the desktop (it offers no Resize) nor asked for by the window.
    bool keepsOutputSize = false;
    // An X11 window manager on a test's own Xvfb rather than a Wayland compositor: its
    // start there (window_manager.h). Its rows are window_manager_test's and the frame's,
    // not the Wayland desktops'; `start` gives a screen of its own with it on.
    StartManager manage = nullptr;
    // It gives a window a size of its own as it maps it (i3 tiles).
    bool tiles = false;

    const ClientOffers& offers(ClientKind kind) const;
    bool offers(Act act, ClientKind kind) const;
    bool onXvfb() const { return manage != nullptr; }
};

// In the order of the case tables' rows.
const std::vector<DesktopEntry>& desktopTable();
const DesktopEntry& desktopEntry(const std::string& name); // throws for an unknown name

constexpr ClientKind CLIENT_KINDS[] = {ClientKind::Wayland, ClientKind::X11};
const char* kindName(ClientKind kind); // "Wayland" or "X11", as the rows' names end

// A row's name: the entry's row name, then the row's words ("Minimised", a kind's name),
// in that order: nameRow(kwin, {"Minimised", kindName(ClientKind::X11)}) is
// "KWinMinimisedX11". The skip lists name rows so: a row's name never changes.
std::string nameRow(const DesktopEntry& entry, std::initializer_list<std::string_view> words = {});

// One row of OnTheWindowFrame: a desktop, a kind of client, who draws its frame
// ("libdecor-cairo", "libdecor-gtk" or "desktop") and the layout of its buttons set in
// the desktop's settings ("" for a plugin's), in the table's order.
struct FrameRow {
    std::string name;
    const char* desktop = nullptr;
    ClientKind kind = ClientKind::Wayland;
    const char* frameBy = nullptr;
    const char* buttons = "";
    ButtonWords words{};
};
std::vector<FrameRow> frameRows();
