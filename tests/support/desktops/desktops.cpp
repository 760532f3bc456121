// The choice among the desktops the tests run: sway, KWin, mutter and weston.
#include "compositor.h"
#include "weston.h"

#include <cmath>

// Ties each desktop's name to a check that it can run here and to the code that starts it. An
// empty answer from desktopMissing is the go-ahead for startDesktop with the same name. Names are
// matched as plain strings, so a new desktop has to join the list, the program map and the
// branches alike.
const std::vector<std::string>& desktopNames() {
    static const std::vector<std::string> names{"sway", "kwin", "mutter", "weston", "gnome-shell"};
    return names;
}

std::string desktopMissing(const std::string& name) {
    const std::map<std::string, std::string> programs{{"sway", "sway"},
                                                      {"kwin", "kwin_wayland"},
                                                      {"mutter", "mutter"},
                                                      {"weston", "weston"},
                                                      {"gnome-shell", "gnome-shell"}};
    // A name outside the map makes at() throw std::out_of_range. This check precedes kwinMissing,
    // which runs kwin_wayland itself to read its version.
    std::string why = cannotExecute(programs.at(name));
    if (!why.empty()) {
        return why;
    }
    if (!installed("Xwayland")) {
        return "Xwayland is not installed (package xwayland)";
    }
    if (name == "sway") {
        return swayMissing();
    }
    if (name == "kwin") {
        return kwinMissing();
    }
    if (name == "mutter" || name == "gnome-shell") {
        return mutterMissing();
    }
    return "";
}

std::unique_ptr<Desktop> startDesktop(const std::string& name, const DesktopOptions& options) {
    if (name == "sway") {
        return startSway(options);
    }
    if (name == "kwin") {
        return startKWin(options);
    }
    if (name == "mutter") {
        return startMutter(options);
    }
    if (name == "gnome-shell") {
        return startGnomeShell(options);
    }
    // Weston is what remains once the other names are ruled out; scales must hold at least one
    // entry.
    const double scale = options.scales[0];
    // {1.5} is refused because its floor is 1, {1, 1} for its count; {2} passes, so the cast to
    // int below loses nothing.
    if (options.scales.size() > 1 || scale != std::floor(scale)) {
        throw NotOffered("weston's headless backend is given one output here, at a whole scale");
    }
    WestonOptions weston;
    weston.width = 1280;
    weston.height = 800;
    weston.scale = static_cast<int>(scale);
    weston.xwayland = true;
    weston.seatModule = westonSeatModule();
    weston.traceRequests = options.traceRequests;
    weston.pictures = options.pictures;
    return std::make_unique<Weston>(weston);
}
