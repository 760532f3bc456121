// mutter, headless in a runtime folder of its own with a private session bus, driven
// through its display configuration and remote desktop interfaces and Xlib for its
// Xwayland's windows.
#include "compositor.h"
#include "desktops.h"

#include "process.h"
#include "screenshot.h"
#include "session_bus.h"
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

// GNOME's title bar buttons, which mutter and GNOME Shell lay out the frames of X11
// windows by, in the settings' key file of the config folder. From mutter 44 on those
// frames are drawn by its GTK 4 helper (mutter-x11-frames), which reads the layout as
// GTK's gtk-decoration-layout; a session's settings daemon (gsd-xsettings) hands it
// over, with GNOME's "appmenu" as GTK's "menu". Here GTK's own settings file in the same
// folder does.
void writeButtonLayout(const std::string& config, const std::string& layout) {
    std::ofstream(config + "/glib-2.0/settings/keyfile", std::ios::app)
        << "[org/gnome/desktop/wm/preferences]\nbutton-layout='" << layout << "'\n";
    fs::create_directories(config + "/gtk-4.0");
    std::ofstream(config + "/gtk-4.0/settings.ini")
        << "[Settings]\ngtk-decoration-layout="
        << std::regex_replace(layout, std::regex("\\bappmenu\\b"), "menu") << "\n";
}

class Mutter : public Compositor {
  public:
    // With `shell`, GNOME Shell on the same compositor: it needs a system bus (it asks
    // it for the login manager, and ends without one), and its unsafe mode lets the
    // tests evaluate script in it, as its own tools do.
    Mutter(const std::string& program, const DesktopOptions& options, bool shell) : shell_(shell) {
        runtime_ = makeRuntimeFolder("vexlo-mutter");
        logPath_ = runtime_ + "/mutter.log";
        name_ = firstLine(runTool({program, "--version"}).output);
        socket_ = "vexlo-mutter-" + std::to_string(getpid()) + "-" +
                  fs::path(runtime_).filename().string();
        makeX11SocketFolder();
        // Fractional scales are an experimental feature before mutter 50; its settings
        // come from a private key file.
        fs::create_directories(runtime_ + "/config/glib-2.0/settings");
        std::ofstream(runtime_ + "/config/glib-2.0/settings/keyfile")
            << "[org/gnome/mutter]\nexperimental-features=['scale-monitor-framebuffer']\n"
            // GNOME Shell's banners (one tells of a session run as root) would lie over
            // the window.
            << "[org/gnome/desktop/notifications]\nshow-banners=false\n";
        if (!options.buttonLayout.empty()) {
            writeButtonLayout(runtime_ + "/config", options.buttonLayout);
        }
        // Scales above 1 are offered only on monitors large enough for them, and from
        // mutter 50 on only where they leave a whole number of screen coordinates: 2400 x
        // 1500 is 1920 x 1200, 1600 x 1000 and 1200 x 750 at 1.25, 1.5 and 2 (mutter 50.5
        // offers no 1.5 on 2560 x 1600).
        const bool scaled = std::any_of(options.scales.begin(), options.scales.end(),
                                        [](double s) { return s != 1.0; });
        monitorWidth_ = scaled ? 2400 : 1280;
        const std::string monitor = scaled ? "2400x1500" : "1280x800";
        std::vector<std::string> command{program, "--headless", "--wayland", "--wayland-display",
                                         socket_};
        if (shell) {
            command.emplace_back("--unsafe-mode");
            systemBus_ = std::make_unique<SessionBus>();
        }
        for (size_t i = 0; i < options.scales.size(); ++i) {
            command.insert(command.end(), {"--virtual-monitor", monitor});
        }
        if (!shell) {
            // GNOME Shell runs no program given after its options: it tells its Xwayland
            // through its script instead.
            command.insert(command.end(), {"--", writeEnvironmentHelper(runtime_)});
        }
        Launch launch;
        launch.command = loggedTo(logPath_, command);
        launch.env = privateHome(runtime_);
        launch.env["DBUS_SESSION_BUS_ADDRESS"] = bus_.address();
        launch.env["GSETTINGS_BACKEND"] = "keyfile";
        if (systemBus_) {
            launch.env["DBUS_SYSTEM_BUS_ADDRESS"] = systemBus_->address();
        }
        launch.keepOutput = false;
        this->launch(
            launch,
            [&] {
                return fs::exists(runtime_ + "/" + socket_) &&
                       (shell_ || fs::exists(runtime_ + "/x11")) &&
                       bus_.hasOwner("org.gnome.Mutter.DisplayConfig") &&
                       (!shell_ || bus_.hasOwner("org.gnome.Shell"));
            },
            60s);
        if (!shell_) {
            std::ifstream x11(runtime_ + "/x11");
            std::getline(x11, xDisplay_);
            std::getline(x11, xAuthority_);
            windows_.use(xDisplay_, xAuthority_);
        }
        if (shell_) {
            // A session starts in the overview, where a window is a picture to choose,
            // once its start is over; the overview is left for the desktop, as a person's
            // Escape does. The shell takes its name on the bus a moment before it
            // answers there.
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            const auto until = [&](const std::string& script, const std::string& result) {
                std::string last;
                for (;;) {
                    try {
                        last = eval(script);
                        if (last == result) {
                            return;
                        }
                    } catch (const std::runtime_error& notYet) {
                        last = notYet.what(); // not answering yet
                    }
                    if (std::chrono::steady_clock::now() > deadline) {
                        std::string what = "did not come to its desktop (";
                        what += script;
                        what += ": ";
                        what += last;
                        fail(what + ")");
                    }
                    std::this_thread::sleep_for(50ms);
                }
            };
            until("Main.layoutManager._startingUp", "false");
            until("Main.overview.hide(); Main.overview.visible", "false");
            eval("const C = imports.gi.Clutter; globalThis.vexloPointer = "
                 "C.get_default_backend().get_default_seat().create_virtual_device("
                 "C.InputDeviceType.POINTER_DEVICE); ''");
            // From GNOME Shell 50 on, a new device's first motion takes the pointer to the
            // output's left edge, wherever it is sent: that one is spent here, out of the
            // window's way, so that the tests' first act goes where it is aimed.
            movePointer(0, 799);
            std::this_thread::sleep_for(100ms);
            movePointer(0, 799);
            // Its Xwayland starts when the first X11 client comes; the display and its
            // authority file are in the shell's own environment.
            xDisplay_ = eval("imports.gi.GLib.getenv('DISPLAY')");
            xAuthority_ = eval("imports.gi.GLib.getenv('XAUTHORITY')");
        }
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
        if (shell_ &&
            (act == Act::Close || act == Act::Minimise || act == Act::Resize || act == Act::Tell)) {
            return "";
        }
        const char* noShell = "mutter without GNOME Shell offers no way to do that to a Wayland "
                              "window from outside: no scripting and no window introspection";
        switch (act) {
        case Act::Close:
            return "";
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

    std::string noPointer(ClientKind /*kind*/) const override {
        if (shell_) {
            return "";
        }
        // Measured on mutter 48 and 50: its remote desktop session takes pointer motion
        // only against a screen cast stream, and starting one fails here without a
        // PipeWire daemon; its screenshots are GNOME Shell's.
        return "its remote desktop pointer moves only over a screen cast stream, and the "
               "session does not start without PipeWire (\"Failed to start remote desktop: "
               "Failed to create pipewire context\"); and a picture of the output is GNOME "
               "Shell's to take";
    }

    // GNOME Shell's own virtual pointer (Clutter's), made when the shell is up. The
    // overview, where a window is a small picture to choose, may have opened again: a
    // person leaves it first.
    void pointTo(int x, int y) override { movePointer(x, y); }

    void button(bool pressed) override {
        leaveOverview();
        eval(std::string("const C = imports.gi.Clutter; globalThis.vexloPointer.notify_button(") +
             "imports.gi.GLib.get_monotonic_time(), C.BUTTON_PRIMARY, C.ButtonState." +
             (pressed ? "PRESSED" : "RELEASED") + "); ''");
    }

    // The frame is the window's frame rect: for a native window its window geometry,
    // which holds the title bar the client draws; for an X11 one the frame the shell
    // draws around it. The content is a native window's buffer (the frame the client
    // draws is in subsurfaces), and an X11 window's client rect within the shell's frame.
    WindowPlace place(pid_t program, ClientKind kind) override {
        const char* content =
            kind == ClientKind::X11 ? "w.frame_rect_to_client_rect(f)" : "w.get_buffer_rect()";
        const std::string script = std::string("const f = w.get_frame_rect(); const b = ") +
                                   content +
                                   "; [b.x, b.y, b.width, b.height, f.x, f.y, f.width, "
                                   "f.height].join(' ')";
        return placeTold(onWindow(program, script), "GNOME Shell");
    }

    // GNOME Shell focuses a window as it shows it, and again after its frames helper has
    // drawn the frame anew; a press on the frame before then starts no move.
    void awaitFocus(pid_t program, ClientKind /*kind*/) override {
        const auto deadline = std::chrono::steady_clock::now() + answerWithin(10s);
        while (onWindow(program, "w.has_focus()") != "true") {
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("GNOME Shell did not give the window the focus");
            }
            std::this_thread::sleep_for(50ms);
        }
    }

    Image picture() override {
        if (!shell_) {
            return Desktop::picture();
        }
        const std::string path = runtime_ + "/picture.png";
        fs::remove(path);
        bus_.call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                  "org.gnome.Shell.Screenshot", "Screenshot",
                  "(false, false, " + quoted(path) + ")");
        return readPicture(path);
    }

    // As GSettings reads it from the desktop's key file.
    std::string buttonLayout() override {
        const ToolResult told =
            runTool({"gsettings", "get", "org.gnome.desktop.wm.preferences", "button-layout"},
                    {{"GSETTINGS_BACKEND", "keyfile"}, {"XDG_CONFIG_HOME", runtime_ + "/config"}});
        std::string layout = told.status == 0 ? firstLine(told.output) : "";
        if (layout.size() >= 2 && layout.front() == '\'' && layout.back() == '\'') {
            layout = layout.substr(1, layout.size() - 2);
        }
        return layout;
    }

    void close(pid_t program, ClientKind kind) override {
        if (shell_) {
            onWindow(program, "w.delete(global.get_current_time())");
            return;
        }
        if (kind == ClientKind::Wayland) {
            // mutter's own close key binding (Alt+F4) on the window with the keyboard focus,
            // which mutter gives a window when it maps it: mutter then sends the window its
            // close request.
            useKeyboard(1s);
            key(0xffe9, true); // Alt_L
            key(0xffc1, true); // F4
            key(0xffc1, false);
            key(0xffe9, false);
            return;
        }
        // As a task bar does it: mutter then sends the window its close request.
        windows_.client().askManagerToClose(windows_.of(program));
    }

    void typeEscape(pid_t /*program*/, ClientKind /*kind*/,
                    std::chrono::milliseconds settle) override {
        useKeyboard(settle);
        key(0xff1b, true); // Escape
        key(0xff1b, false);
    }

    void hide(pid_t program, ClientKind /*kind*/, Act /*how*/) override {
        if (shell_) {
            onWindow(program, "w.minimize()");
            return;
        }
        windows_.client().iconify(windows_.of(program));
    }

    void show(pid_t program, ClientKind kind, Act how) override {
        if (!shell_) {
            Desktop::show(program, kind, how);
            return;
        }
        onWindow(program, "w.unminimize(); w.activate(global.get_current_time())");
    }

    void resize(pid_t program, ClientKind kind, int width, int height) override {
        if (!shell_) {
            Desktop::resize(program, kind, width, height);
            return;
        }
        // The frame's size, as the shell's own resizing sets it.
        onWindow(program, "const f = w.get_frame_rect(); w.move_resize_frame(true, f.x, f.y, " +
                              std::to_string(width) + ", " + std::to_string(height) + ")");
    }

    WindowFacts facts(pid_t program, ClientKind kind) override {
        if (shell_) {
            // The Wayland app_id is the window's class to the shell.
            const std::string told =
                onWindow(program, "[w.get_wm_class(), w.get_title()].join('\\n')");
            const size_t split = told.find("\\n");
            if (split == std::string::npos) {
                throw std::runtime_error("GNOME Shell told " + told);
            }
            return {told.substr(0, split), told.substr(split + 2)};
        }
        (void)kind;
        return x11WindowFacts(client(ClientKind::X11), program);
    }

  private:
    // Script run in GNOME Shell; its result as the shell writes it (JSON), quotes off.
    std::string eval(const std::string& script) {
        GVariant* reply = bus_.callForValue("org.gnome.Shell", "/org/gnome/Shell",
                                            "org.gnome.Shell", "Eval", "(" + quoted(script) + ",)");
        gboolean ok = FALSE;
        const gchar* result = nullptr;
        g_variant_get(reply, "(b&s)", &ok, &result);
        std::string text = result != nullptr ? result : "";
        g_variant_unref(reply);
        if (!ok) {
            throw std::runtime_error("GNOME Shell could not run " + script + ": " + text);
        }
        if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
            text = text.substr(1, text.size() - 2);
        }
        return text;
    }
    static std::string quoted(const std::string& text) {
        gchar* printed = g_variant_print(g_variant_new_string(text.c_str()), FALSE);
        std::string result = printed;
        g_free(printed);
        return result;
    }
    // The overview left for the desktop, as a person's Escape does; it is gone once
    // its closing is over.
    void leaveOverview() {
        const auto deadline = std::chrono::steady_clock::now() + answerWithin(10s);
        bool told = false;
        while (eval("if (Main.overview.visible) Main.overview.hide(); Main.overview.visible") !=
               "false") {
            if (!told) {
                std::cout << "GNOME Shell's overview was open again; left it" << std::endl;
                told = true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("GNOME Shell's overview did not close");
            }
            std::this_thread::sleep_for(50ms);
        }
    }
    void movePointer(int x, int y) {
        leaveOverview();
        eval("globalThis.vexloPointer.notify_absolute_motion(imports.gi.GLib.get_monotonic_time(),"
             " " +
             std::to_string(x) + ", " + std::to_string(y) + "); ''");
    }
    // Script on the program's window, named `w`.
    std::string onWindow(pid_t program, const std::string& script) {
        return eval("const w = global.display.list_all_windows().find(w => w.get_pid() === " +
                    std::to_string(program) + "); if (!w) throw new Error('no window'); " + script);
    }

    void session(const std::string& method, const std::string& arguments = "") {
        bus_.call("org.gnome.Mutter.RemoteDesktop", keyboard_,
                  "org.gnome.Mutter.RemoteDesktop.Session", method, arguments);
    }
    // A remote desktop session's keyboard: mutter adds it to the seat with its first
    // key, which the program cannot have heard. A shift tap makes it; the keys that
    // matter follow once the program has taken it.
    void useKeyboard(std::chrono::milliseconds settle) {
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

    bool shell_ = false;
    SessionBus bus_;
    std::unique_ptr<SessionBus> systemBus_;
    std::string socket_;
    std::string xDisplay_;
    std::string xAuthority_;
    std::string keyboard_; // the remote desktop session, once there is one
    int monitorWidth_ = 1280;
    XwaylandWindows windows_;
};

} // namespace

std::unique_ptr<Desktop> startMutter(const DesktopEntry& entry, const DesktopOptions& options) {
    return std::make_unique<Mutter>(entry.program, options, false);
}

std::unique_ptr<Desktop> startGnomeShell(const DesktopEntry& entry, const DesktopOptions& options) {
    return std::make_unique<Mutter>(entry.program, options, true);
}

std::string mutterMissing(const DesktopEntry& /*entry*/) {
    if (!installed("dbus-daemon")) {
        return "dbus-daemon is not installed";
    }
    return "";
}
