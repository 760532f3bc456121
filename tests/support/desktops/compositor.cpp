// The compositors' shared helpers.
#include "compositor.h"

#include "workdir.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

// Logical pixels: where the next output starts when this one is scaled.
int logicalWidth(int pixels, double scale) {
    return static_cast<int>(std::ceil(pixels / scale));
}

// The pixels an output needs for that many screen coordinates at a scale.
int scaledSize(int coordinates, double scale) {
    return static_cast<int>(std::ceil(coordinates * scale));
}

std::string number(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

// A program the desktop runs once it is up, with the desktop's own environment: it
// writes where X11 clients are to find it, then lives as long as the desktop. KWin
// leaves the programs it started running when it ends, so the helper watches it.
std::string writeEnvironmentHelper(const std::string& runtime) {
    std::string helper = runtime + "/helper";
    std::ofstream out(helper);
    out << "#!/bin/sh\n"
        << R"(printf '%s\n%s\n' "$DISPLAY" "$XAUTHORITY" > )" << runtime << "/x11.tmp\n"
        << "mv " << runtime << "/x11.tmp " << runtime << "/x11\n"
        << "desktop=$PPID\n"
        << R"(while kill -0 "$desktop" 2>/dev/null; do sleep 1; done)"
        << "\n";
    out.close();
    fs::permissions(helper, fs::perms::owner_all);
    return helper;
}

// What a client of the desktop starts with: its runtime folder, and the Wayland socket
// or the X display (with the authority file, where its Xwayland asks for one).
std::map<std::string, std::string> clientOf(ClientKind kind, const std::string& runtime,
                                            const std::string& socket, const std::string& xDisplay,
                                            const std::string& xAuthority) {
    if (kind == ClientKind::Wayland) {
        return {{"XDG_RUNTIME_DIR", runtime}, {"WAYLAND_DISPLAY", socket}, {"DISPLAY", ""}};
    }
    std::map<std::string, std::string> env{
        {"XDG_RUNTIME_DIR", runtime}, {"WAYLAND_DISPLAY", ""}, {"DISPLAY", xDisplay}};
    if (!xAuthority.empty()) {
        env["XAUTHORITY"] = xAuthority;
    }
    return env;
}

// A compositor's environment: its runtime folder, and its home in it (privateHomeIn),
// for the compositor and the tools and services of its session; and the GL driver the
// test runs the program under is the program's alone: the compositor takes Mesa's own
// choice, as it does on a desktop.
std::map<std::string, std::string> privateHome(const std::string& runtime) {
    std::map<std::string, std::string> env = privateHomeIn(runtime);
    for (const char* unset : {"MESA_LOADER_DRIVER_OVERRIDE", "GALLIUM_DRIVER", "WAYLAND_DISPLAY",
                              "DISPLAY", "XAUTHORITY"}) {
        env[unset] = "";
    }
    env["XDG_RUNTIME_DIR"] = runtime;
    return env;
}

bool installed(const std::string& program) {
    return cannotExecute(program).find("not installed") == std::string::npos;
}
