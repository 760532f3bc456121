// sway, KWin and mutter, each headless in a runtime folder of its own, and the choice
// among them and weston. How each is started and driven is what their own tools and
// interfaces offer without a screen, a login session or a shell: sway's IPC, KWin's
// scripting and kscreen-doctor, mutter's display configuration and remote desktop
// interfaces on a private session bus, wtype for a keyboard, and Xlib for X11 windows.
#include "desktop.h"

#include "process.h"
#include "session_bus.h"
#include "weston.h"
#include "x11_window.h"

#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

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

// Waits for a condition, polling; false when the process ends or the time is up first.
template <typename Ready>
bool waitFor(Ready ready, Process& process, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        if (!process.running() || std::chrono::steady_clock::now() > deadline) {
            return ready();
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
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
// writes where X11 clients are to find it, then waits to be ended with the desktop.
std::string writeEnvironmentHelper(const std::string& runtime) {
    std::string helper = runtime + "/helper";
    std::ofstream out(helper);
    out << "#!/bin/sh\n"
        << R"(printf '%s\n%s\n' "$DISPLAY" "$XAUTHORITY" > )" << runtime << "/x11.tmp\n"
        << "mv " << runtime << "/x11.tmp " << runtime << "/x11\n"
        << "exec sleep 1000000\n";
    out.close();
    fs::permissions(helper, fs::perms::owner_all);
    return helper;
}

// What a client of the desktop starts with: its runtime folder, and the Wayland socket
// or the X display (with the authority file, where its Xwayland asks for one).
std::map<std::string, std::string> clientOf(ClientKind kind, const std::string& runtime,
                                            const std::string& socket, const std::string& xDisplay,
                                            const std::string& xAuthority = "") {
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

// The private folders a desktop keeps its settings and state in; and the GL driver
// the test runs the program under is the program's alone: the compositor takes Mesa's
// own choice, as it does on a desktop.
std::map<std::string, std::string> privateHome(const std::string& runtime) {
    return {{"MESA_LOADER_DRIVER_OVERRIDE", ""},
            {"GALLIUM_DRIVER", ""},
            {"XDG_RUNTIME_DIR", runtime},
            {"XDG_CONFIG_HOME", runtime + "/config"},
            {"XDG_DATA_HOME", runtime + "/data"},
            {"XDG_CACHE_HOME", runtime + "/cache"},
            {"XDG_STATE_HOME", runtime + "/state"},
            {"WAYLAND_DISPLAY", ""},
            {"DISPLAY", ""},
            {"XAUTHORITY", ""}};
}

bool installed(const std::string& program) {
    return cannotExecute(program).find("not installed") == std::string::npos;
}

// sway 1.10 and later run as root; 1.7 (Debian 12) refuses to, having no way to be
// sure it can drop privileges it never needed: it is then run as nobody.
bool swayRefusesRoot() {
    if (geteuid() != 0) {
        return false;
    }
    const std::string version = runTool({"sway", "--version"}).output;
    std::smatch found;
    if (!std::regex_search(version, found, std::regex(R"(version ([0-9]+)\.([0-9]+))"))) {
        return false;
    }
    return std::stoi(found[1]) == 1 && std::stoi(found[2]) < 8;
}

// A desktop whose compositor the test starts and stops itself.
class Compositor : public Desktop {
  protected:
    // Starts the compositor and waits until it is up; one that ends first or is not up
    // in time is stopped, and its log reported.
    template <typename Ready>
    void launch(const Launch& how, Ready up, std::chrono::milliseconds within) {
        process_ = std::make_unique<Process>(how);
        pid_ = process_->pid();
        if (!waitFor(up, *process_, within)) {
            fail("did not start");
        }
    }

    [[noreturn]] void fail(const std::string& what) {
        process_->stop();
        const std::string text = log();
        cleanUp();
        throw std::runtime_error(name_ + " " + what + ": " + text);
    }

    // The compositor, then whatever is left of its session.
    void stop() {
        noteProcesses();
        process_->stop();
        cleanUp();
    }

    std::unique_ptr<Process> process_;
};

class Sway : public Compositor {
  public:
    explicit Sway(const DesktopOptions& options)
        : outputs_(static_cast<int>(options.scales.size())) {
        runtime_ = makeRuntimeFolder("vexlo-sway");
        logPath_ = runtime_ + "/sway.log";
        name_ = firstLine(runTool({"sway", "--version"}).output);
        std::ofstream config(runtime_ + "/config/sway");
        // Every output is 1280 x 800 screen coordinates, however scaled: a scaled output
        // of fewer would hold the window to less than the size it asks for.
        int x = 0;
        for (size_t i = 0; i < options.scales.size(); ++i) {
            const double scale = options.scales[i];
            config << "output HEADLESS-" << i + 1 << " resolution " << scaledSize(1280, scale)
                   << "x" << scaledSize(800, scale) << " position " << x << " 0 scale "
                   << number(scale) << "\n";
            x += 1280;
        }
        // Floating and without borders, the window keeps the size it asks for and any
        // size set later, as on a stacking desktop; X11 clients reach it through
        // Xwayland, started when the first one connects. A sway run as another user
        // first lets this one's X11 clients in (its Xwayland admits its own user alone).
        const bool asNobody = swayRefusesRoot();
        config << "xwayland enable\n"
               << "default_border none\n"
               << "default_floating_border none\n"
               << "for_window [title=\"Vexlo\"] floating enable\n"
               << "exec sh -c '" << (asNobody ? "xhost +si:localuser:root >/dev/null; " : "")
               << "echo \"$DISPLAY\" > " << runtime_ << "/x11.tmp && mv " << runtime_ << "/x11.tmp "
               << runtime_ << "/x11'\n";
        config.close();
        makeX11SocketFolder();
        std::vector<std::string> command{"sway", "-c", runtime_ + "/config/sway"};
        if (asNobody) {
            for (const auto& entry : fs::recursive_directory_iterator(runtime_)) {
                lchown(entry.path().c_str(), 65534, 65534);
            }
            lchown(runtime_.c_str(), 65534, 65534);
            command.insert(command.begin(),
                           {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
        }
        Launch launch;
        launch.command = loggedTo(logPath_, command);
        launch.env = privateHome(runtime_);
        launch.env.insert({{"HOME", runtime_},
                           {"WLR_BACKENDS", "headless"},
                           {"WLR_RENDERER", "pixman"},
                           {"WLR_LIBINPUT_NO_DEVICES", "1"},
                           {"WLR_HEADLESS_OUTPUTS", std::to_string(outputs_)},
                           // sway makes its IPC socket wherever an inherited SWAYSOCK says
                           {"SWAYSOCK", ""},
                           {"I3SOCK", ""}});
        launch.keepOutput = false;
        this->launch(
            launch,
            [&] {
                findSockets();
                return !ipc_.empty() && !socket_.empty() && fs::exists(runtime_ + "/x11") &&
                       runTool({"swaymsg", "-s", ipc_, "-t", "get_version"}).status == 0;
            },
            30s);
        xDisplay_ = readText(runtime_ + "/x11");
        noteProcesses();
        // New windows open on the output with the focus: the first.
        if (outputs_ > 1) {
            message("focus output HEADLESS-1");
        }
    }

    ~Sway() override { stop(); }

    std::map<std::string, std::string> client(ClientKind kind) override {
        return clientOf(kind, runtime_, socket_, xDisplay_);
    }

    std::string cannot(Act act, ClientKind /*kind*/) const override {
        switch (act) {
        case Act::Type:
            return installed("wtype") ? "" : "wtype is not installed";
        case Act::Minimise:
            return "sway has no minimising: it hides windows on other workspaces or in its "
                   "scratchpad";
        case Act::Move:
            return outputs_ > 1 ? "" : "this sway has one output";
        default:
            return "";
        }
    }

    void close(pid_t program, ClientKind /*kind*/) override { command(program, "kill"); }

    void typeEscape(pid_t /*program*/, ClientKind /*kind*/,
                    std::chrono::milliseconds settle) override {
        // wtype's keyboard comes and goes with it: it waits until the program has taken
        // the new keyboard before it types, or the key would be lost. Once in a long while
        // wtype itself does not end (seen once, on two busy cores): it is stopped, and the
        // run's end then tells whether the key arrived.
        ToolResult typed;
        try {
            typed = runTool({"wtype", "-s", std::to_string(settle.count()), "-k", "Escape"},
                            {{"XDG_RUNTIME_DIR", runtime_}, {"WAYLAND_DISPLAY", socket_}},
                            settle + 20s);
        } catch (const std::runtime_error& hung) {
            std::cout << hung.what() << std::endl;
            return;
        }
        if (typed.status != 0) {
            throw std::runtime_error("wtype failed: " + typed.errors);
        }
    }

    void hide(pid_t program, ClientKind /*kind*/, Act how) override {
        if (how == Act::Workspace) {
            message("workspace 2");
        } else {
            command(program, "move scratchpad");
        }
    }

    void show(pid_t program, ClientKind /*kind*/, Act how) override {
        if (how == Act::Workspace) {
            message("workspace 1");
        } else {
            command(program, "scratchpad show");
        }
    }

    void resize(pid_t program, ClientKind /*kind*/, int width, int height) override {
        command(program, "resize set " + std::to_string(width) + " " + std::to_string(height));
    }

    void moveToOutput(pid_t program, ClientKind /*kind*/, int output) override {
        command(program, "move to output HEADLESS-" + std::to_string(output + 1));
    }

    WindowFacts facts(pid_t program, ClientKind kind) override {
        // The window's node in sway's tree: app_id for a Wayland client, the X11 class
        // for one through Xwayland, and the title as its task bar shows it.
        const std::string field =
            kind == ClientKind::Wayland ? ".app_id" : ".window_properties.class";
        const std::string filter = "[.. | objects | select(.pid == $pid)][0] | [(" + field +
                                   R"( // ""), (.name // "")] | @tsv)";
        const ToolResult tree =
            runTool({"sh", "-c", R"(swaymsg -s "$1" -t get_tree | jq -r --argjson pid "$2" "$3")",
                     "sh", ipc_, std::to_string(program), filter});
        const std::string line = firstLine(tree.output);
        const size_t tab = line.find('\t');
        if (tree.status != 0 || tab == std::string::npos) {
            throw std::runtime_error("sway's tree has no window of process " +
                                     std::to_string(program) + ": " + tree.errors);
        }
        return {line.substr(0, tab), line.substr(tab + 1)};
    }

  private:
    void findSockets() {
        for (const auto& entry : fs::directory_iterator(runtime_)) {
            const std::string file = entry.path().filename();
            if (file.rfind("sway-ipc.", 0) == 0) {
                ipc_ = entry.path();
            } else if (file.rfind("wayland-", 0) == 0 && file.find('.') == std::string::npos) {
                socket_ = file;
            }
        }
    }

    void message(const std::string& text) {
        const ToolResult result = runTool({"swaymsg", "-s", ipc_, text});
        if (result.status != 0) {
            throw std::runtime_error("swaymsg " + text + " failed: " + result.output +
                                     result.errors);
        }
    }

    void command(pid_t program, const std::string& text) {
        message("[pid=" + std::to_string(program) + "] " + text);
    }

    int outputs_;
    std::string ipc_;
    std::string socket_;
    std::string xDisplay_;
};

// An X11 window of a desktop's Xwayland, through the test's own client.
class XwaylandWindows {
  public:
    void use(const std::string& display, const std::string& authority) {
        display_ = display;
        authority_ = authority;
    }
    X11Client& client() {
        if (!client_) {
            client_ = std::make_unique<X11Client>(display_, authority_);
        }
        return *client_;
    }
    Window of(pid_t program) {
        const Window window = client().waitForWindow(program, 10s);
        if (window == 0) {
            throw std::runtime_error("no X11 window of process " + std::to_string(program));
        }
        return window;
    }
    void close() { client_.reset(); }

  private:
    std::string display_;
    std::string authority_;
    std::unique_ptr<X11Client> client_;
};

class KWin : public Compositor {
  public:
    explicit KWin(const DesktopOptions& options) {
        runtime_ = makeRuntimeFolder("vexlo-kwin");
        logPath_ = runtime_ + "/kwin.log";
        name_ = firstLine(runTool({"kwin_wayland", "--version"}).output);
        std::smatch version;
        if (std::regex_search(name_, version, std::regex(R"(([0-9]+)\.([0-9]+))"))) {
            major_ = std::stoi(version[1]);
            minor_ = std::stoi(version[2]);
        }
        socket_ =
            "vexlo-kwin-" + std::to_string(getpid()) + "-" + fs::path(runtime_).filename().string();
        makeX11SocketFolder();
        // Outputs large enough for 1280 x 800 screen coordinates at the largest scale (all
        // of KWin's virtual outputs have one size).
        const double largest = *std::max_element(options.scales.begin(), options.scales.end());
        outputWidth_ = scaledSize(1280, largest);
        std::vector<std::string> command{"kwin_wayland",
                                         "--virtual",
                                         "--xwayland",
                                         "--socket",
                                         socket_,
                                         "--width",
                                         std::to_string(outputWidth_),
                                         "--height",
                                         std::to_string(scaledSize(800, largest))};
        if (options.scales.size() > 1) {
            command.insert(command.end(),
                           {"--output-count", std::to_string(options.scales.size())});
        }
        command.push_back(writeEnvironmentHelper(runtime_));
        Launch launch;
        launch.command = loggedTo(logPath_, command);
        launch.env = privateHome(runtime_);
        launch.env["DBUS_SESSION_BUS_ADDRESS"] = bus_.address();
        launch.keepOutput = false;
        this->launch(
            launch,
            [&] {
                return fs::exists(runtime_ + "/" + socket_) && fs::exists(runtime_ + "/x11") &&
                       bus_.hasOwner("org.kde.KWin");
            },
            60s);
        std::ifstream x11(runtime_ + "/x11");
        std::getline(x11, xDisplay_);
        windows_.use(xDisplay_, "");
        noteProcesses();
        if (options.scales.size() > 1 || options.scales[0] != 1.0) {
            setScales(options.scales);
        }
    }

    ~KWin() override {
        windows_.close();
        stop();
    }

    std::map<std::string, std::string> client(ClientKind kind) override {
        return clientOf(kind, runtime_, socket_, xDisplay_);
    }

    std::string cannot(Act act, ClientKind kind) const override {
        switch (act) {
        case Act::Type:
            if (kind == ClientKind::Wayland) {
                return "KWin offers outside programs no keyboard: no virtual keyboard protocol "
                       "(wtype: \"Compositor does not support the virtual keyboard protocol\"), "
                       "no fake input, and its scripts cannot type";
            }
            // Keys typed through XTest into its Xwayland reach the focused X11 window under
            // KWin 6.3 and no window at all under 6.7 (Xwayland 24.1.14).
            return major_ > 6 || (major_ == 6 && minor_ >= 7)
                       ? "keys typed through XTest into KWin 6.7's Xwayland reach no window"
                       : "";
        case Act::Workspace:
            return "KWin's virtual desktops are not driven here: it hides windows by minimising";
        case Act::Scratchpad:
            return "KWin has no scratchpad";
        default:
            return "";
        }
    }

    void close(pid_t program, ClientKind /*kind*/) override {
        onWindow(program, "w.closeWindow();");
    }

    void typeEscape(pid_t program, ClientKind /*kind*/,
                    std::chrono::milliseconds /*settle*/) override {
        // XTest, through Xwayland, to the window with the focus: no new device to wait
        // for, held as a key is.
        windows_.client().holdKey(windows_.of(program), "Escape", std::chrono::milliseconds(50));
    }

    void hide(pid_t program, ClientKind /*kind*/, Act /*how*/) override {
        onWindow(program, "w.minimized = true;");
    }

    void show(pid_t program, ClientKind /*kind*/, Act /*how*/) override {
        onWindow(program, "w.minimized = false;");
    }

    void resize(pid_t program, ClientKind /*kind*/, int width, int height) override {
        onWindow(program, "const g = w.frameGeometry; w.frameGeometry = {x: g.x, y: g.y, width: " +
                              std::to_string(width) + ", height: " + std::to_string(height) + "};");
    }

    void moveToOutput(pid_t program, ClientKind /*kind*/, int output) override {
        onWindow(program, "workspace.sendClientToScreen(w, workspace.screens[" +
                              std::to_string(output) + "]);");
    }

    WindowFacts facts(pid_t program, ClientKind kind) override {
        // A Wayland window's app_id is what KWin ties to a desktop entry; an X11 one is
        // known by its class.
        const std::string id =
            kind == ClientKind::Wayland ? "w.desktopFileName" : "w.resourceClass";
        const std::string line = onWindow(program, "return " + id + " + '\\t' + w.caption;");
        const size_t tab = line.find('\t');
        return {line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1)};
    }

  private:
    // Runs a script in KWin and returns the text it hands back (its last line to
    // KWin's log, marked as the script's own).
    std::string script(const std::string& body) {
        const std::string mark = "vexlo-script-" + std::to_string(++scripts_);
        const std::string file = runtime_ + "/" + mark + ".js";
        std::ofstream out(file);
        out << "(function () {\n  let result = '';\n  try {\n    result = (function () {\n"
            << body << "\n    })();\n  } catch (e) {\n    result = 'error ' + e;\n  }\n"
            << "  console.info('" << mark << "', String(result));\n})();\n";
        out.close();
        const std::string loaded = bus_.call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting",
                                             "loadScript", "('" + file + "', '" + mark + "')");
        std::smatch id; // "(N,)", N the script's number, -1 when it was not loaded
        if (!std::regex_search(loaded, id, std::regex(R"(\((?:int32 )?(-?[0-9]+),\))")) ||
            id[1] == "-1") {
            throw std::runtime_error("KWin did not load a script: " + loaded);
        }
        bus_.call("org.kde.KWin", "/Scripting/Script" + id[1].str(), "org.kde.kwin.Script", "run");
        const std::regex said(mark + " (.*)");
        std::smatch found;
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!std::regex_search(text = log(), found, said)) {
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("KWin's script said nothing: " + text);
            }
            std::this_thread::sleep_for(10ms);
        }
        bus_.call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                  "('" + mark + "',)");
        return found[1];
    }

    // The body runs with `w`, the window of the process; "none" if it has none.
    std::string onWindow(pid_t program, const std::string& body) {
        std::string result = script(
            "const w = workspace.windowList().find(w => w.pid == " + std::to_string(program) +
            ");\nif (!w) return 'none';\n" + body + "\nreturn 'done';");
        if (result == "none" || result.rfind("error", 0) == 0) {
            throw std::runtime_error("KWin: " + result + " (process " + std::to_string(program) +
                                     ")");
        }
        return result;
    }

    // Output scales and places, as the desktop's display settings set them.
    void setScales(const std::vector<double>& scales) {
        const std::string names = script("return workspace.screens.map(s => s.name).join(',');");
        std::vector<std::string> outputs;
        std::istringstream split(names);
        for (std::string name; std::getline(split, name, ',');) {
            outputs.push_back(name);
        }
        if (outputs.size() < scales.size()) {
            throw std::runtime_error("KWin has outputs " + names);
        }
        std::vector<std::string> command{"kscreen-doctor"};
        int x = 0;
        for (size_t i = 0; i < scales.size(); ++i) {
            command.push_back("output." + outputs[i] + ".scale." + number(scales[i]));
            command.push_back("output." + outputs[i] + ".position." + std::to_string(x) + ",0");
            x += logicalWidth(outputWidth_, scales[i]);
        }
        std::map<std::string, std::string> env = privateHome(runtime_);
        env.insert({{"DBUS_SESSION_BUS_ADDRESS", bus_.address()}, {"QT_QPA_PLATFORM", "wayland"}});
        env["WAYLAND_DISPLAY"] = socket_;
        const ToolResult set = runTool(command, env, 30s);
        if (set.status != 0) {
            throw std::runtime_error("kscreen-doctor failed: " + set.output + set.errors);
        }
        std::string want;
        for (double scale : scales) {
            want += (want.empty() ? "" : ",") + number(scale);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string now;
        while ((now = script("return workspace.screens.slice(0, " + std::to_string(scales.size()) +
                             ").map(s => s.devicePixelRatio).join(',');")) != want) {
            if (std::chrono::steady_clock::now() > deadline) {
                throw NotOffered("KWin kept its outputs at scales " + now.append(", not ") + want);
            }
            std::this_thread::sleep_for(50ms);
        }
    }

    SessionBus bus_;
    std::string socket_;
    std::string xDisplay_;
    XwaylandWindows windows_;
    int major_ = 0;
    int minor_ = 0;
    int scripts_ = 0;
    int outputWidth_ = 1280;
};

class Mutter : public Compositor {
  public:
    explicit Mutter(const DesktopOptions& options) {
        runtime_ = makeRuntimeFolder("vexlo-mutter");
        logPath_ = runtime_ + "/mutter.log";
        name_ = firstLine(runTool({"mutter", "--version"}).output);
        socket_ = "vexlo-mutter-" + std::to_string(getpid()) + "-" +
                  fs::path(runtime_).filename().string();
        makeX11SocketFolder();
        // Fractional scales are an experimental feature before mutter 50; its settings
        // come from a private key file.
        fs::create_directories(runtime_ + "/config/glib-2.0/settings");
        std::ofstream(runtime_ + "/config/glib-2.0/settings/keyfile")
            << "[org/gnome/mutter]\nexperimental-features=['scale-monitor-framebuffer']\n";
        // Scales above 1 are offered only on monitors large enough for them.
        const bool scaled = std::any_of(options.scales.begin(), options.scales.end(),
                                        [](double s) { return s != 1.0; });
        monitorWidth_ = scaled ? 2560 : 1280;
        const std::string monitor = scaled ? "2560x1600" : "1280x800";
        std::vector<std::string> command{"mutter", "--headless", "--wayland", "--wayland-display",
                                         socket_};
        for (size_t i = 0; i < options.scales.size(); ++i) {
            command.insert(command.end(), {"--virtual-monitor", monitor});
        }
        command.insert(command.end(), {"--", writeEnvironmentHelper(runtime_)});
        Launch launch;
        launch.command = loggedTo(logPath_, command);
        launch.env = privateHome(runtime_);
        launch.env.insert(
            {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()}, {"GSETTINGS_BACKEND", "keyfile"}});
        launch.keepOutput = false;
        this->launch(
            launch,
            [&] {
                return fs::exists(runtime_ + "/" + socket_) && fs::exists(runtime_ + "/x11") &&
                       bus_.hasOwner("org.gnome.Mutter.DisplayConfig");
            },
            60s);
        std::ifstream x11(runtime_ + "/x11");
        std::getline(x11, xDisplay_);
        std::getline(x11, xAuthority_);
        windows_.use(xDisplay_, xAuthority_);
        noteProcesses();
        if (scaled || options.scales.size() > 1) {
            setScales(options.scales);
        }
    }

    ~Mutter() override {
        windows_.close();
        stop();
    }

    std::map<std::string, std::string> client(ClientKind kind) override {
        // Its Xwayland lets in only clients with its authority file.
        return clientOf(kind, runtime_, socket_, xDisplay_, xAuthority_);
    }

    std::string cannot(Act act, ClientKind kind) const override {
        const char* noShell = "mutter without GNOME Shell offers no way to do that to a Wayland "
                              "window from outside: no scripting and no window introspection";
        switch (act) {
        case Act::Close:
        case Act::Minimise:
        case Act::Tell:
            return kind == ClientKind::Wayland ? noShell : "";
        case Act::Type:
            return "";
        case Act::Workspace:
            return "mutter's workspaces are switched by GNOME Shell";
        case Act::Scratchpad:
            return "mutter has no scratchpad";
        case Act::Resize:
            return "mutter offers no way to resize a window from outside headless";
        case Act::Move:
            return "mutter offers no way to move a window to another monitor from outside "
                   "headless";
        }
        return "?";
    }

    void close(pid_t program, ClientKind /*kind*/) override {
        // As a task bar does it: mutter then sends the window its close request.
        windows_.client().askManagerToClose(windows_.of(program));
    }

    void typeEscape(pid_t /*program*/, ClientKind /*kind*/,
                    std::chrono::milliseconds settle) override {
        // A remote desktop session's keyboard: mutter adds it to the seat with its first
        // key, which the program cannot have heard. A shift tap makes it; Escape follows
        // once the program has taken it.
        if (keyboard_.empty()) {
            const std::string created =
                bus_.call("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                          "org.gnome.Mutter.RemoteDesktop", "CreateSession");
            std::smatch path;
            if (!std::regex_search(created, path, std::regex("'(/[^']+)'"))) {
                throw std::runtime_error("mutter made no remote desktop session: " + created);
            }
            keyboard_ = path[1];
            session("Start");
            key(0xffe1, true); // Shift_L
            key(0xffe1, false);
            std::this_thread::sleep_for(settle);
        }
        key(0xff1b, true); // Escape
        key(0xff1b, false);
    }

    void hide(pid_t program, ClientKind /*kind*/, Act /*how*/) override {
        windows_.client().iconify(windows_.of(program));
    }

    WindowFacts facts(pid_t program, ClientKind /*kind*/) override {
        return x11WindowFacts(client(ClientKind::X11), program);
    }

  private:
    void session(const std::string& method, const std::string& arguments = "") {
        bus_.call("org.gnome.Mutter.RemoteDesktop", keyboard_,
                  "org.gnome.Mutter.RemoteDesktop.Session", method, arguments);
    }
    void key(unsigned keysym, bool pressed) {
        session("NotifyKeyboardKeysym",
                "(uint32 " + std::to_string(keysym) + ", " + (pressed ? "true" : "false") + ")");
    }

    // The monitors' scales, as GNOME's display settings set them: each scale must be one
    // mutter lists for the monitor's mode, as it lists it.
    void setScales(const std::vector<double>& scales) {
        GVariant* state =
            bus_.callForValue("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                              "org.gnome.Mutter.DisplayConfig", "GetCurrentState");
        guint32 serial = 0;
        GVariant* monitors = nullptr;
        GVariant* logical = nullptr;
        GVariant* properties = nullptr;
        g_variant_get(state, "(u@a((ssss)a(siiddada{sv})a{sv})@a(iiduba(ssss)a{sv})@a{sv})",
                      &serial, &monitors, &logical, &properties);
        guint32 layout = 1; // logical: positions in scaled pixels
        g_variant_lookup(properties, "layout-mode", "u", &layout);
        struct Monitor {
            std::string connector;
            std::string mode;
            std::vector<double> offered;
        };
        std::vector<Monitor> found;
        GVariantIter monitorIter;
        g_variant_iter_init(&monitorIter, monitors);
        GVariant* monitor = nullptr;
        while ((monitor = g_variant_iter_next_value(&monitorIter)) != nullptr) {
            const gchar* connector = nullptr;
            GVariant* modes = nullptr;
            g_variant_get(monitor, "((&ssss)@a(siiddada{sv})a{sv})", &connector, nullptr, nullptr,
                          nullptr, &modes, nullptr);
            Monitor m{connector, "", {}};
            GVariantIter modeIter;
            g_variant_iter_init(&modeIter, modes);
            GVariant* mode = nullptr;
            while ((mode = g_variant_iter_next_value(&modeIter)) != nullptr) {
                const gchar* id = nullptr;
                GVariant* offered = nullptr;
                GVariant* modeProperties = nullptr;
                g_variant_get(mode, "(&siidd@ad@a{sv})", &id, nullptr, nullptr, nullptr, nullptr,
                              &offered, &modeProperties);
                gboolean current = FALSE;
                g_variant_lookup(modeProperties, "is-current", "b", &current);
                if (current) {
                    m.mode = id;
                    gsize count = 0;
                    const auto* values = static_cast<const gdouble*>(
                        g_variant_get_fixed_array(offered, &count, sizeof(gdouble)));
                    m.offered.assign(values, values + count);
                }
                g_variant_unref(offered);
                g_variant_unref(modeProperties);
                g_variant_unref(mode);
            }
            g_variant_unref(modes);
            g_variant_unref(monitor);
            found.push_back(m);
        }
        g_variant_unref(monitors);
        g_variant_unref(logical);
        g_variant_unref(properties);
        g_variant_unref(state);
        std::sort(found.begin(), found.end(),
                  [](const Monitor& a, const Monitor& b) { return a.connector < b.connector; });
        if (found.size() < scales.size()) {
            throw std::runtime_error("mutter has " + std::to_string(found.size()) + " monitors");
        }
        std::string config = "[";
        int x = 0;
        for (size_t i = 0; i < scales.size(); ++i) {
            const auto exact =
                std::find_if(found[i].offered.begin(), found[i].offered.end(),
                             [&](double s) { return std::fabs(s - scales[i]) < 0.01; });
            if (exact == found[i].offered.end()) {
                std::string offered;
                for (double s : found[i].offered) {
                    offered += " " + number(s);
                }
                throw NotOffered(name_ + " does not offer scale " + number(scales[i]) + " on a " +
                                 std::to_string(monitorWidth_) + " pixels wide monitor (it offers" +
                                 offered + ")");
            }
            char scale[32];
            std::snprintf(scale, sizeof scale, "%.17g", *exact);
            config += std::string(i > 0 ? ", " : "") + "(" + std::to_string(x) + ", 0, double " +
                      scale + ", uint32 0, " + (i == 0 ? "true" : "false") + ", [('" +
                      found[i].connector + "', '" + found[i].mode + "', @a{sv} {})])";
            x += layout == 1 ? logicalWidth(monitorWidth_, *exact) : monitorWidth_;
        }
        config += "]";
        bus_.call("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                  "org.gnome.Mutter.DisplayConfig", "ApplyMonitorsConfig",
                  "(uint32 " + std::to_string(serial) + ", uint32 1, " + config + ", @a{sv} {})");
    }

    SessionBus bus_;
    std::string socket_;
    std::string xDisplay_;
    std::string xAuthority_;
    std::string keyboard_; // the remote desktop session, once there is one
    int monitorWidth_ = 1280;
    XwaylandWindows windows_;
};

} // namespace

const std::vector<std::string>& desktopNames() {
    static const std::vector<std::string> names{"sway", "kwin", "mutter", "weston"};
    return names;
}

std::string desktopMissing(const std::string& name) {
    const std::map<std::string, std::string> programs{
        {"sway", "sway"}, {"kwin", "kwin_wayland"}, {"mutter", "mutter"}, {"weston", "weston"}};
    std::string why = cannotExecute(programs.at(name));
    if (!why.empty()) {
        return why;
    }
    if (!installed("Xwayland")) {
        return "Xwayland is not installed (package xwayland)";
    }
    if (name == "sway" && !installed("jq")) {
        return "jq, which reads sway's window tree, is not installed";
    }
    if (name == "sway" && swayRefusesRoot() && !installed("xhost")) {
        return "xhost, which lets the tests' X11 clients into the Xwayland of a sway run as "
               "another user, is not installed (package x11-xserver-utils)";
    }
    if (name == "kwin" &&
        firstLine(runTool({"kwin_wayland", "--version"}).output).rfind("kwin 5", 0) == 0) {
        return "KWin 5, whose scripting and settings these tests do not speak (KWin 6 on)";
    }
    if (name == "kwin" && !installed("kscreen-doctor")) {
        return "kscreen-doctor, which sets KWin's scales, is not installed (package "
               "libkscreen-bin)";
    }
    if ((name == "kwin" || name == "mutter") && !installed("dbus-daemon")) {
        return "dbus-daemon is not installed";
    }
    return "";
}

std::unique_ptr<Desktop> startDesktop(const std::string& name, const DesktopOptions& options) {
    if (name == "sway") {
        return std::make_unique<Sway>(options);
    }
    if (name == "kwin") {
        return std::make_unique<KWin>(options);
    }
    if (name == "mutter") {
        return std::make_unique<Mutter>(options);
    }
    const double scale = options.scales[0];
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
    return std::make_unique<Weston>(weston);
}
