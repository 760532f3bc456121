// KWin with its Breeze decoration, headless in a runtime folder of its own with a private
// session bus (or, for pictures, in a window on an Xvfb of its own), driven through its
// scripting over D-Bus, kscreen-doctor, its emulated-input server's keyboard and pointer
// (libei) and Xlib for its Xwayland's windows.
#include "compositor.h"
#include "desktops.h"

#include "process.h"
#include "session_bus.h"
#include "x11_window.h"
#include "xvfb.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>
#include <sstream>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#ifdef VEXLO_LIBEI
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <libei.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#endif

// Last: Xlib's macros clash with the names of what comes before.
#include <X11/Xlib.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The whole screen of an X server, as its framebuffer holds it.
Image screenOf(const std::string& display) {
    Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) {
        throw std::runtime_error("cannot open X display " + display);
    }
    const Window root = DefaultRootWindow(x);
    XCloseDisplay(x);
    Image image = X11Client(display).grab(root);
    if (image.empty()) {
        throw std::runtime_error("no picture of X display " + display);
    }
    return image;
}

// Whether the program KWin would start (the first of that name on PATH) names libei among
// the libraries it needs.
bool linksLibei(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string file = dir.append("/").append(program);
        if (access(file.c_str(), X_OK) == 0) {
            std::ifstream in(file, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
            return bytes.find("libei.so.") != std::string::npos;
        }
    }
    return false;
}

// Whether the process's main thread stays blocked on a lock (futex) for a while, rather
// than waiting in its event loop's poll for an answer: read from /proc, which the kernel
// gives a process's parent.
bool waitsOnLock(pid_t pid) {
    for (int look = 0; look < 5; ++look) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
        long call = -1;
        if (!(in >> call) || call != SYS_futex) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

#ifdef VEXLO_LIBEI
// A keyboard, or an absolute pointer with its buttons, from KWin's emulated-input server
// (EIS), as a remote desktop program gets them: asked for over the session bus, then
// driven with libei on the descriptor KWin hands back. KWin keeps the devices while the
// connection that asked for them is open.
class EisInput {
  public:
    // KWin's connectToEIS takes the remote desktop portal's device types.
    enum class Kind : std::uint8_t { Keyboard = 1, Pointer = 2 };

    EisInput(const std::string& busAddress, Kind kind, std::chrono::milliseconds within)
        : wanted_(kind == Kind::Keyboard
                      ? std::vector<ei_device_capability>{EI_DEVICE_CAP_KEYBOARD}
                      : std::vector<ei_device_capability>{EI_DEVICE_CAP_POINTER_ABSOLUTE,
                                                          EI_DEVICE_CAP_BUTTON}) {
        try {
            connect(busAddress, kind, within);
        } catch (...) {
            release();
            throw;
        }
    }
    ~EisInput() { release(); }
    EisInput(const EisInput&) = delete;
    EisInput& operator=(const EisInput&) = delete;

    // An evdev key code, pressed or released, as one frame.
    void key(unsigned code, bool pressed) {
        ei_device* device = emulating(EI_DEVICE_CAP_KEYBOARD);
        ei_device_keyboard_key(device, code, pressed);
        frame(device);
    }

    // To a point of the outputs, in their screen coordinates.
    void pointTo(int x, int y) {
        ei_device* device = emulating(EI_DEVICE_CAP_POINTER_ABSOLUTE);
        ei_device_pointer_motion_absolute(device, x, y);
        frame(device);
    }

    void button(bool pressed) {
        ei_device* device = emulating(EI_DEVICE_CAP_BUTTON);
        ei_device_button_button(device, BTN_LEFT, pressed);
        frame(device);
    }

  private:
    struct Device {
        ei_device* device;
        bool emulating;
    };

    void connect(const std::string& busAddress, Kind kind, std::chrono::milliseconds within) {
        GError* error = nullptr;
        // GLib's flags are meant to be combined, into values no one enumerator has.
        // NOLINTBEGIN(clang-analyzer-optin.core.EnumCastOutOfRange)
        const auto flags =
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        // NOLINTEND(clang-analyzer-optin.core.EnumCastOutOfRange)
        connection_ = g_dbus_connection_new_for_address_sync(busAddress.c_str(), flags, nullptr,
                                                             nullptr, &error);
        if (connection_ == nullptr) {
            throw std::runtime_error("cannot connect to KWin's session bus: " + said(error));
        }
        GUnixFDList* fds = nullptr;
        GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
            connection_, "org.kde.KWin", "/org/kde/KWin/EIS/RemoteDesktop",
            "org.kde.KWin.EIS.RemoteDesktop", "connectToEIS",
            g_variant_new("(i)", static_cast<int>(kind)), G_VARIANT_TYPE("(hi)"),
            G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, &fds, nullptr, &error);
        if (reply == nullptr) {
            throw std::runtime_error("KWin gave no emulated-input connection: " + said(error));
        }
        gint32 handle = -1;
        gint32 cookie = 0;
        g_variant_get(reply, "(hi)", &handle, &cookie);
        g_variant_unref(reply);
        const int fd = g_unix_fd_list_get(fds, handle, &error); // a copy of its own
        g_object_unref(fds);
        if (fd < 0) {
            throw std::runtime_error("KWin's emulated-input descriptor: " + said(error));
        }
        ei_ = ei_new_sender(nullptr);
        ei_configure_name(ei_, "vexlo tests");
        if (ei_setup_backend_fd(ei_, fd) != 0) { // libei owns the descriptor from here
            throw std::runtime_error("libei could not speak on KWin's emulated-input descriptor");
        }
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (!ready()) {
            if (gone_ || std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error(
                    gone_ ? "KWin's emulated-input server hung up"
                          : "KWin's emulated-input server gave no " +
                                std::string(kind == Kind::Keyboard ? "keyboard"
                                                                   : "absolute pointer") +
                                " in " + std::to_string(within.count() / 1000) + " s");
            }
            dispatch(50ms);
        }
    }

    // A device of that capability that may be emulated on: the first taken.
    ei_device* with(ei_device_capability capability) {
        for (const Device& held : devices_) {
            if (held.emulating && ei_device_has_capability(held.device, capability)) {
                return held.device;
            }
        }
        return nullptr;
    }

    bool ready() {
        return std::all_of(wanted_.begin(), wanted_.end(),
                           [this](ei_device_capability c) { return with(c) != nullptr; });
    }

    ei_device* emulating(ei_device_capability capability) {
        dispatch(0ms);
        ei_device* device = with(capability);
        if (device == nullptr) {
            throw std::runtime_error("KWin paused its emulated input device");
        }
        return device;
    }

    void frame(ei_device* device) {
        ei_device_frame(device, ei_now(ei_));
        dispatch(0ms);
    }

    void release() {
        for (const Device& held : devices_) {
            ei_device_unref(held.device);
        }
        devices_.clear();
        if (seat_ != nullptr) {
            ei_seat_unref(seat_);
        }
        if (ei_ != nullptr) {
            ei_unref(ei_);
        }
        if (connection_ != nullptr) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
        seat_ = nullptr;
        ei_ = nullptr;
        connection_ = nullptr;
    }

    static std::string said(GError*& error) {
        std::string text = error != nullptr ? error->message : "?";
        g_clear_error(&error);
        return text;
    }

    // What the server has sent, taken in: its seat is bound for the capabilities wanted,
    // and each device it adds with one of them is emulated on as soon as it may be.
    void dispatch(std::chrono::milliseconds wait) {
        pollfd ready{ei_get_fd(ei_), POLLIN, 0};
        poll(&ready, 1, static_cast<int>(wait.count()));
        ei_dispatch(ei_);
        while (ei_event* event = ei_get_event(ei_)) {
            ei_device* device = ei_event_get_device(event);
            const auto held = std::find_if(devices_.begin(), devices_.end(),
                                           [&](const Device& d) { return d.device == device; });
            switch (ei_event_get_type(event)) {
            case EI_EVENT_SEAT_ADDED:
                if (seat_ == nullptr) {
                    seat_ = ei_seat_ref(ei_event_get_seat(event));
                    if (wanted_.size() == 1) {
                        ei_seat_bind_capabilities(seat_, wanted_[0], nullptr);
                    } else {
                        ei_seat_bind_capabilities(seat_, wanted_[0], wanted_[1], nullptr);
                    }
                }
                break;
            case EI_EVENT_DEVICE_ADDED:
                if (std::any_of(wanted_.begin(), wanted_.end(), [&](ei_device_capability c) {
                        return ei_device_has_capability(device, c);
                    })) {
                    devices_.push_back({ei_device_ref(device), false});
                }
                break;
            case EI_EVENT_DEVICE_RESUMED:
                if (held != devices_.end()) {
                    ei_device_start_emulating(device, ++sequence_);
                    held->emulating = true;
                }
                break;
            case EI_EVENT_DEVICE_PAUSED:
                if (held != devices_.end()) {
                    held->emulating = false;
                }
                break;
            case EI_EVENT_DEVICE_REMOVED:
                if (held != devices_.end()) {
                    ei_device_unref(held->device);
                    devices_.erase(held);
                }
                break;
            case EI_EVENT_DISCONNECT:
                gone_ = true;
                break;
            default:
                break;
            }
            ei_event_unref(event);
        }
    }

    std::vector<ei_device_capability> wanted_;
    GDBusConnection* connection_ = nullptr;
    ei* ei_ = nullptr;
    ei_seat* seat_ = nullptr;
    std::vector<Device> devices_;
    uint32_t sequence_ = 0;
    bool gone_ = false;
};
#endif

// The decoration's buttons, Breeze's as every KWin decoration's, in kwinrc's group for
// them: "M|IAX" is ButtonsOnLeft M and ButtonsOnRight IAX; empty for KWin's default.
std::string buttonsSettings(const std::string& layout) {
    const size_t bar = layout.find('|');
    if (bar == std::string::npos) {
        return "";
    }
    return "ButtonsOnLeft=" + layout.substr(0, bar) + "\nButtonsOnRight=" + layout.substr(bar + 1) +
           "\n";
}

// The same read back from the config folder's kwinrc; empty when it sets neither.
std::string buttonsIn(const std::string& config) {
    std::ifstream in(config + "/kwinrc");
    std::string line;
    std::string group;
    std::string left;
    std::string right;
    bool found = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.front() == '[') {
            group = line;
        } else if (group == "[org.kde.kdecoration2]" && line.rfind("ButtonsOnLeft=", 0) == 0) {
            left = line.substr(line.find('=') + 1);
            found = true;
        } else if (group == "[org.kde.kdecoration2]" && line.rfind("ButtonsOnRight=", 0) == 0) {
            right = line.substr(line.find('=') + 1);
            found = true;
        }
    }
    return found ? left + "|" + right : "";
}

class KWin : public Compositor {
  public:
    KWin(const std::string& program, const DesktopOptions& options) {
        runtime_ = makeRuntimeFolder("vexlo-kwin");
        logPath_ = runtime_ + "/kwin.log";
        name_ = firstLine(runTool({program, "--version"}).output);
        socket_ =
            "vexlo-kwin-" + std::to_string(getpid()) + "-" + fs::path(runtime_).filename().string();
        makeX11SocketFolder();
        // KWin frames the window itself with Breeze, as Plasma has it (its default, named
        // here so that no other installed decoration stands in for it).
        fs::create_directories(runtime_ + "/config");
        std::ofstream(runtime_ + "/config/kwinrc")
            << "[org.kde.kdecoration2]\nlibrary=org.kde.breeze\n"
            << buttonsSettings(options.buttonLayout);
        // Outputs large enough for 1280 x 800 screen coordinates at the largest scale (all
        // of KWin's virtual outputs have one size).
        const double largest = *std::max_element(options.scales.begin(), options.scales.end());
        outputWidth_ = scaledSize(1280, largest);
        const int outputHeight = scaledSize(800, largest);
        // KWin's virtual backend offers no picture of its output without a GPU's render
        // node; in a window on an X server of the test's own the same KWin shows it there.
        std::vector<std::string> backend{"--virtual"};
        if (options.pictures) {
            host_ = std::make_unique<Xvfb>(outputWidth_, outputHeight);
            backend = {"--x11-display", host_->display()};
        }
        std::vector<std::string> command{program};
        command.insert(command.end(), backend.begin(), backend.end());
        command.insert(command.end(),
                       {"--xwayland", "--socket", socket_, "--width", std::to_string(outputWidth_),
                        "--height", std::to_string(outputHeight)});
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
        // Without its plugin KWin frames no window and leaves the frame to the client.
        const std::string support =
            bus_.call("org.kde.KWin", "/KWin", "org.kde.KWin", "supportInformation");
        if (support.find("Plugin: org.kde.breeze\\n") == std::string::npos) {
            fail("has not loaded its Breeze decoration (package kwin-style-breeze)");
        }
        if (options.scales.size() > 1 || options.scales[0] != 1.0) {
            setScales(options.scales);
        }
        noKeyboard_ = keyboardMissing();
        // An Xwayland built with libei hands XTest's keys to an emulated-input server
        // (the portal's, or LIBEI_SOCKET's) rather than to its windows; headless there is
        // none, and the keys reach no window: 24.1.14 does so under KWin 6.7.4, while
        // 24.1.6, built without libei, takes them to the focused window under that KWin
        // and under 6.3.6. The cause is the Xwayland's, whatever the KWin.
        if (linksLibei("Xwayland")) {
            const std::string said = runTool({"Xwayland", "-version"}).errors;
            std::smatch version;
            std::regex_search(said, version, std::regex(R"(Version ([0-9.]+))"));
            xtestThroughEi_ = "Xwayland " + version[1].str() +
                              " is built with libei: it sends XTest's keys to an emulated-input "
                              "server, of which a headless session has none, so they reach no "
                              "window";
        }
    }

    ~KWin() override {
        windows_.close();
#ifdef VEXLO_LIBEI
        keyboard_.reset(); // their goodbyes said while KWin listens
        pointer_.reset();
#endif
        stop();
    }

    std::map<std::string, std::string> client(ClientKind kind) override {
        return clientOf(kind, runtime_, socket_, xDisplay_);
    }

    std::string cannot(Act act, ClientKind kind) const override {
        switch (act) {
        case Act::Type:
            if (!byEmulatedKeyboard(kind)) {
                return "";
            }
            if (kind == ClientKind::X11 && !noKeyboard_.empty()) {
                return xtestThroughEi_ + "; and " + noKeyboard_;
            }
            return noKeyboard_;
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

    void typeEscape(pid_t program, ClientKind kind, std::chrono::milliseconds settle) override {
        if (!byEmulatedKeyboard(kind)) {
            // XTest, through Xwayland, to the window with the focus: no new device to wait
            // for, held as a key is.
            windows_.client().holdKey(windows_.of(program), "Escape",
                                      std::chrono::milliseconds(50));
            return;
        }
#ifdef VEXLO_LIBEI
        // KWin makes a new window active when it maps it, as nothing else had the focus
        // here; its keyboard's keys go to that window alone.
        if (onWindow(program, "return workspace.activeWindow === w;") != "true") {
            throw std::runtime_error("KWin has not made the window active; keys would reach "
                                     "another");
        }
        // The emulated keyboard is a new device on the seat, which the program takes up
        // in its next frames.
        if (!keyboard_) {
            keyboard_ = std::make_unique<EisInput>(bus_.address(), EisInput::Kind::Keyboard,
                                                   answerWithin(10s));
            std::this_thread::sleep_for(settle);
        }
        keyboard_->key(KEY_ESC, true);
        keyboard_->key(KEY_ESC, false);
#else
        (void)program;
        (void)settle;
        throw std::logic_error(noKeyboard_);
#endif
    }

    void hide(pid_t program, ClientKind /*kind*/, Act /*how*/) override {
        onWindow(program, "w.minimized = true;");
    }

    void show(pid_t program, ClientKind /*kind*/, Act /*how*/) override {
        onWindow(program, "w.minimized = false;");
    }

    // The size asked for is the client's: KWin sets a window's frame, so its borders and
    // title bar are added.
    void resize(pid_t program, ClientKind /*kind*/, int width, int height) override {
        onWindow(program, "const f = w.frameGeometry; const c = w.clientGeometry;\n"
                          "w.frameGeometry = {x: f.x, y: f.y, width: " +
                              std::to_string(width) + " + f.width - c.width, height: " +
                              std::to_string(height) + " + f.height - c.height};");
    }

    void moveToOutput(pid_t program, ClientKind /*kind*/, int output) override {
        onWindow(program, "workspace.sendClientToScreen(w, workspace.screens[" +
                              std::to_string(output) + "]);");
    }

    std::string loseOutput(int output, OutputLoss how) override {
        if (how == OutputLoss::Unplug) {
            return "KWin's virtual backend makes its outputs once, at its start (--output-count), "
                   "and neither kscreen-doctor nor its D-Bus can unplug or plug one";
        }
        const std::string name = outputName(output);
        const std::vector<std::string> asked =
            how == OutputLoss::Disable ? std::vector<std::string>{"output." + name + ".disable"}
                                       : std::vector<std::string>{"--dpms", "off"};
        const std::string act = "`kscreen-doctor " + joined(asked) + "`";
        const ToolResult told = kscreenDoctor(asked);
        if (told.status != 0) {
            return act + " was refused: " + told.output + told.errors;
        }
        // Taken in a moment after kscreen-doctor is done: read back until it shows.
        const auto gone = [&] {
            return how == OutputLoss::Disable ? !shown(name) : power(name) == "off";
        };
        if (settled(gone)) {
            return "";
        }
        if (how == OutputLoss::Disable) {
            return act + " was taken, yet KWin still shows " + name;
        }
        return act + " was taken, yet KWin keeps " + name + " powered (`kscreen-doctor --dpms " +
               "show`: \"" + power(name) + "\")";
    }

    int restoreOutput(int output, OutputLoss how) override {
        const std::string name = outputName(output);
        if (how == OutputLoss::PowerOff) {
            kscreenDoctor({"--dpms", "on"});
            if (!settled([&] { return power(name) == "on"; })) {
                throw std::runtime_error("KWin did not wake " + name + ": " + log());
            }
            return output;
        }
        if (how != OutputLoss::Disable) {
            throw std::logic_error("KWin cannot give back an output it cannot unplug");
        }
        // Back in its place at its scale, whatever KWin keeps of an output turned off.
        std::vector<std::string> enable{"output." + name + ".enable"};
        enable.insert(enable.end(), places_.at(output).begin(), places_.at(output).end());
        const ToolResult told = kscreenDoctor(enable);
        const std::string index = "workspace.screens.findIndex(s => s.name == '" + name + "')";
        const std::string scale = number(scales_.at(output));
        std::string now;
        if (told.status != 0 || !settled([&] {
                now = script("const i = " + index +
                             ";\nreturn i < 0 ? 'none' : i + ' ' + workspace.screens[i]"
                             ".devicePixelRatio;");
                return now.size() > scale.size() && now.substr(now.find(' ') + 1) == scale;
            })) {
            throw std::runtime_error("KWin did not bring back " + name + " at scale " + scale +
                                     " (" + now + "): " + told.output + told.errors + log());
        }
        return std::stoi(now.substr(0, now.find(' ')));
    }

    std::string noPointer(ClientKind /*kind*/) const override {
        // The emulated-input server's pointer is KWin's own, on a window of either kind.
        if (noKeyboard_.empty()) {
            return "";
        }
#ifdef VEXLO_LIBEI
        return "no emulated-input server (org.kde.KWin.EIS.RemoteDesktop, its plugin in "
               "package kwin-common)";
#else
        return "they are built without libei (package libei-dev), which its emulated-input "
               "server speaks";
#endif
    }

#ifdef VEXLO_LIBEI
    // Through KWin's emulated-input server (defined after the class: every clang-format
    // keeps them as they are there).
    void pointTo(int x, int y) override;
    void button(bool pressed) override;
#endif

    // KWin's frame, its decoration's borders and title bar included, and the client's
    // part of it.
    WindowPlace place(pid_t program, ClientKind /*kind*/) override {
        return placeTold(
            onWindow(program, "const f = w.frameGeometry; const c = w.clientGeometry;\n"
                              "return [c.x, c.y, c.width, c.height, f.x, f.y, f.width, f.height]"
                              ".map(Math.round).join(' ');"),
            "KWin");
    }

    // The X server's screen, which KWin's window fills.
    Image picture() override {
        if (!host_) {
            throw std::logic_error("KWin was started without pictures");
        }
        return screenOf(host_->display());
    }

    // From the kwinrc KWin reads, in its private config folder.
    std::string buttonLayout() override {
        const std::string config = runtime_ + "/config";
        return buttonsIn(config);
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
#ifdef VEXLO_LIBEI
    // The emulated pointer is a new device on the seat, which the program takes up in its
    // next frames, as it does a mouse plugged in.
    EisInput& pointer() {
        if (!pointer_) {
            pointer_ = std::make_unique<EisInput>(bus_.address(), EisInput::Kind::Pointer,
                                                  answerWithin(10s));
            std::this_thread::sleep_for(500ms);
        }
        return *pointer_;
    }
#endif

    // Keys reach a Wayland window only from KWin's own keyboard, and an X11 one by XTest
    // unless this Xwayland hands XTest's keys to an emulated-input server of its own.
    bool byEmulatedKeyboard(ClientKind kind) const {
        return kind == ClientKind::Wayland || !xtestThroughEi_.empty();
    }

    // Empty when KWin offers the tests a keyboard for Wayland windows: its emulated-input
    // server, where it has one and these tests speak libei.
    std::string keyboardMissing() {
        const char* others = "no virtual keyboard protocol (wtype: \"Compositor does not support "
                             "the virtual keyboard protocol\"), no fake input, and its scripts "
                             "cannot type";
#ifdef VEXLO_LIBEI
        std::string told;
        try {
            told = bus_.call("org.kde.KWin", "/org/kde/KWin/EIS/RemoteDesktop",
                             "org.freedesktop.DBus.Introspectable", "Introspect");
        } catch (const std::runtime_error& error) {
            told = error.what();
        }
        if (told.find("org.kde.KWin.EIS.RemoteDesktop") != std::string::npos) {
            return "";
        }
        return std::string(
                   "KWin offers outside programs no keyboard: no emulated-input server "
                   "(org.kde.KWin.EIS.RemoteDesktop, its plugin in package kwin-common), ") +
               others;
#else
        return std::string("KWin offers outside programs no keyboard these tests can use: they "
                           "are built without libei (package libei-dev), which its emulated-input "
                           "server speaks, and it has ") +
               others;
#endif
    }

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
        const auto deadline = std::chrono::steady_clock::now() + answerWithin(10s);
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

    // KWin's display settings, as its settings program changes them, on its session.
    // kscreen-doctor answers in about 0.1 s on 2 loaded cores. Its Qt's Wayland client
    // (Qt 6.11.2 in Debian testing) can deadlock on the way out, once its work is done:
    // the main thread joins the Wayland event thread, which waits in
    // wl_display_read_events for a read the main thread prepared and never makes. On 2
    // busy cores that is a few runs in a hundred. Such a run is ended and made again:
    // each setting asked for here is the same made twice. One still waiting for KWin's
    // answer is KWin's failure, and is told.
    ToolResult kscreenDoctor(const std::vector<std::string>& arguments) {
        Launch launch;
        launch.command = {"kscreen-doctor"};
        launch.command.insert(launch.command.end(), arguments.begin(), arguments.end());
        launch.env = privateHome(runtime_);
        launch.env["DBUS_SESSION_BUS_ADDRESS"] = bus_.address();
        launch.env["QT_QPA_PLATFORM"] = "wayland";
        launch.env["WAYLAND_DISPLAY"] = socket_;
        const std::string act = "`kscreen-doctor " + joined(arguments) + "`";
        for (int run = 1;; ++run) {
            Process tool(launch);
            // Named durations: cppcheck 2.10 cannot read a literal compared with a time.
            const std::chrono::milliseconds waitForKWin = answerWithin(10s);
            const std::chrono::seconds lookAtItsThreads(2);
            const auto start = std::chrono::steady_clock::now();
            bool looked = false;
            bool leaving = false;
            while (tool.running() && !leaving &&
                   std::chrono::steady_clock::now() - start < waitForKWin) {
                std::this_thread::sleep_for(10ms);
                if (!looked && std::chrono::steady_clock::now() - start > lookAtItsThreads) {
                    looked = true;
                    leaving = waitsOnLock(tool.pid());
                }
            }
            leaving = leaving || (tool.running() && waitsOnLock(tool.pid()));
            const Exit exit = tool.wait(0ms); // ended if it still runs
            if (!exit.timedOut) {
                ToolResult result;
                result.status = exit.signal != 0 ? 128 + exit.signal : exit.status;
                result.output = exit.output;
                result.errors = exit.errors;
                return result;
            }
            if (!leaving) {
                throw std::runtime_error(act + " was still waiting for KWin after " +
                                         std::to_string(waitForKWin.count() / 1000) +
                                         " s: " + exit.errors + log());
            }
            if (run == 3) {
                throw std::runtime_error(act + " locked up on its way out 3 times running");
            }
            std::cout << act << " locked up on its way out (its main thread on a lock); run again"
                      << std::endl;
        }
    }

    static std::string joined(const std::vector<std::string>& words) {
        std::string line;
        for (const std::string& word : words) {
            line += (line.empty() ? "" : " ") + word;
        }
        return line;
    }

    // The name KWin gave output `output` at its start, as it still knows it when the
    // output is off.
    std::string outputName(int output) {
        if (outputs_.empty()) {
            outputs_.push_back(script("return workspace.screens[0].name;"));
        }
        return outputs_.at(output);
    }

    // Whether the output is among those KWin shows windows on.
    bool shown(const std::string& name) {
        return script("return workspace.screens.some(s => s.name == '" + name + "');") == "true";
    }

    // "on" or "off", as kscreen-doctor reads the output's power back.
    std::string power(const std::string& name) {
        std::string said = kscreenDoctor({"--dpms", "show"}).output;
        std::smatch mode;
        if (std::regex_search(said, mode, std::regex("screen " + name + ": (\\w+)"))) {
            return mode[1];
        }
        return said;
    }

    // Polls for what kscreen-doctor was asked, as long as KWin may take to answer.
    template <typename Done> bool settled(Done done) const {
        const auto deadline = std::chrono::steady_clock::now() + answerWithin(10s);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(100ms);
        }
        return true;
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
        outputs_ = outputs;
        scales_ = scales;
        std::vector<std::string> command;
        int x = 0;
        for (size_t i = 0; i < scales.size(); ++i) {
            places_.push_back({"output." + outputs[i] + ".scale." + number(scales[i]),
                               "output." + outputs[i] + ".position." + std::to_string(x) + ",0"});
            command.insert(command.end(), places_.back().begin(), places_.back().end());
            x += logicalWidth(outputWidth_, scales[i]);
        }
        const ToolResult set = kscreenDoctor(command);
        if (set.status != 0) {
            fail("refused kscreen-doctor's scales: " + set.output + set.errors);
        }
        std::string want;
        for (double scale : scales) {
            want += (want.empty() ? "" : ",") + number(scale);
        }
        const std::chrono::milliseconds within = answerWithin(10s);
        const auto deadline = std::chrono::steady_clock::now() + within;
        std::string now;
        while ((now = script("return workspace.screens.slice(0, " + std::to_string(scales.size()) +
                             ").map(s => s.devicePixelRatio).join(',');")) != want) {
            // It was asked and said yes: a scale it then does not take is its failure.
            if (std::chrono::steady_clock::now() > deadline) {
                now += " " + std::to_string(within.count() / 1000) +
                       " s after asking kscreen-doctor for " + want + " (it said: \"" + set.output +
                       set.errors + "\")";
                fail("kept its outputs at scales " + now);
            }
            std::this_thread::sleep_for(50ms);
        }
    }

    std::unique_ptr<Xvfb> host_; // the X server KWin shows its output on, for pictures
    SessionBus bus_;
    std::string socket_;
    std::string xDisplay_;
    XwaylandWindows windows_;
    std::string xtestThroughEi_;
    std::string noKeyboard_;
#ifdef VEXLO_LIBEI
    std::unique_ptr<EisInput> keyboard_; // once a key is typed
    std::unique_ptr<EisInput> pointer_;  // once the pointer moves
#endif
    int scripts_ = 0;
    int outputWidth_ = 1280;
    std::vector<std::string> outputs_;             // by number, once scales are set
    std::vector<double> scales_;                   // each output's
    std::vector<std::vector<std::string>> places_; // kscreen-doctor's words for its scale and place
};

#ifdef VEXLO_LIBEI
void KWin::pointTo(int x, int y) {
    pointer().pointTo(x, y);
}

void KWin::button(bool pressed) {
    pointer().button(pressed);
}
#endif

} // namespace

std::unique_ptr<Desktop> startKWin(const DesktopEntry& entry, const DesktopOptions& options) {
    return std::make_unique<KWin>(entry.program, options);
}

std::string kwinMissing(const DesktopEntry& entry) {
    if (firstLine(runTool({entry.program, "--version"}).output).rfind("kwin 5", 0) == 0) {
        return "KWin 5, whose scripting and settings these tests do not speak (KWin 6 on)";
    }
    if (!installed("kscreen-doctor")) {
        return "kscreen-doctor, which sets KWin's scales, is not installed (package "
               "libkscreen-bin)";
    }
    if (!installed("dbus-daemon")) {
        return "dbus-daemon is not installed";
    }
    return "";
}
