// Each manager reads its settings from a private folder, so that nothing from the
// machine's own session reaches it.
#include "window_manager.h"

#include "desktops.h"
#include "workdir.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

// Xlib last: its macros (None, Bool...) would reach into the headers above.
#include <X11/Xlib.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Starts one of three X11 window managers in a folder of its own, waits until it is ready, and
// then closes windows and reads their class and title through it. The constructor fixes the
// environment, command and log; the other methods rely on the process and folder it leaves. For
// i3, closing and reading go through i3-msg and the socket in that folder, while openbox and xfwm4
// are reached over a fresh X11 connection for each request. The destructor stops the manager
// before its bus and folder go.
std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// openbox's settings in the config folder with the title bar's buttons laid out so: the
// package's own rc.xml, which holds the mouse bindings a frame's buttons need, with its
// titleLayout changed. Returns the file's path.
std::string writeOpenboxTitleLayout(const std::string& config, const std::string& layout) {
    const std::string packaged = readFile("/etc/xdg/openbox/rc.xml");
    const std::regex line("<titleLayout>[^<]*</titleLayout>");
    if (!std::regex_search(packaged, line)) {
        throw std::runtime_error("/etc/xdg/openbox/rc.xml has no titleLayout");
    }
    fs::create_directories(config + "/openbox");
    std::string path = config + "/openbox/rc.xml";
    std::ofstream(path) << std::regex_replace(packaged, line,
                                              "<titleLayout>" + layout + "</titleLayout>");
    return path;
}

// The settings file openbox loaded, as it names it on the root window when it was told
// which to load; empty otherwise.
std::string openboxConfigFile(const std::string& display) {
    Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) {
        throw std::runtime_error("cannot open display " + display);
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    std::string path;
    if (XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, "_OB_CONFIG_FILE", False), 0,
                           4096, False, AnyPropertyType, &type, &format, &count, &left,
                           &data) == Success &&
        data != nullptr && format == 8) {
        path.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    XCloseDisplay(x);
    return path;
}

// xfwm4's channel in the config folder xfconfd keeps it in, with the buttons laid out so.
void writeXfwm4ButtonLayout(const std::string& config, const std::string& layout) {
    const std::string folder = config + "/xfce4/xfconf/xfce-perchannel-xml";
    fs::create_directories(folder);
    std::ofstream(folder + "/xfwm4.xml") << R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfwm4" version="1.0">
  <property name="general" type="empty">
    <property name="button_layout" type="string" value=")"
                                         << layout << R"("/>
  </property>
</channel>
)";
}

class ManagedScreen : public Desktop {
  public:
    ManagedScreen(const DesktopEntry& entry, const std::string& buttonLayout)
        : server_(1280, 800), manager_(startWindowManager(entry, server_.display(), buttonLayout)),
          x_(server_.display()) {
        name_ = manager_->name() + " on Xvfb";
        pid_ = manager_->pid();
    }

    std::map<std::string, std::string> client(ClientKind /*kind*/) override {
        return {{"DISPLAY", server_.display()}, {"WAYLAND_DISPLAY", ""}};
    }
    std::string log() const override { return manager_->log(); }

    std::string cannot(Act act, ClientKind kind) const override {
        if (kind == ClientKind::Wayland) {
            return "an X server has no Wayland clients";
        }
        return act == Act::Close || act == Act::Type
                   ? ""
                   : "the tests do that to a window on Xvfb in window_manager_test alone";
    }
    void close(pid_t program, ClientKind /*kind*/) override { manager_->close(window(program)); }
    void typeEscape(pid_t program, ClientKind /*kind*/, std::chrono::milliseconds settle) override {
        x_.holdKey(window(program), "Escape", settle);
    }

    std::string noPointer(ClientKind /*kind*/) const override { return ""; }
    void pointTo(int x, int y) override { x_.pointTo(x, y); }
    void button(bool pressed) override { x_.button(pressed); }

    // The content is the window itself; its frame the widths the manager tells around
    // it, which must be the window the manager put it in.
    WindowPlace place(pid_t program, ClientKind /*kind*/) override {
        const Window framed = window(program);
        const ScreenRect inside = x_.placeOnScreen(framed);
        const std::vector<long> extents = x_.frameExtents(framed);
        if (extents.empty()) {
            throw std::runtime_error(name_ + " tells no _NET_FRAME_EXTENTS of the window");
        }
        const ScreenRect outside = x_.framePlace(framed);
        WindowPlace place;
        place.content = {inside.x, inside.y, inside.width, inside.height};
        const int left = static_cast<int>(extents[0]);
        const int right = static_cast<int>(extents[1]);
        const int top = static_cast<int>(extents[2]);
        const int bottom = static_cast<int>(extents[3]);
        place.frame = {inside.x - left, inside.y - top, inside.width + left + right,
                       inside.height + top + bottom};
        if (outside.x != place.frame.x || outside.y != place.frame.y ||
            outside.width != place.frame.width || outside.height != place.frame.height) {
            throw std::runtime_error(
                name_ + "'s frame extents (" + std::to_string(left) + " " + std::to_string(right) +
                " " + std::to_string(top) + " " + std::to_string(bottom) +
                ") are not the frame window's outside: " + std::to_string(outside.x) + "," +
                std::to_string(outside.y) + " " + std::to_string(outside.width) + " x " +
                std::to_string(outside.height));
        }
        return place;
    }
    Image picture() override { return x_.grabScreen(); }
    std::string buttonLayout() override { return manager_->buttonLayout(); }

  private:
    Window window(pid_t program) {
        const Window found = x_.waitForWindow(program, answerWithin(10s));
        if (found == 0) {
            throw std::runtime_error("no X11 window of process " + std::to_string(program));
        }
        return found;
    }

    Xvfb server_;
    std::unique_ptr<WindowManager> manager_;
    X11Client x_; // the test's connection, kept for the pointer
};

// openbox, with the packaged settings, or those with the title bar's buttons laid out
// as asked, which it is told to load and then names on the root window.
class Openbox : public WindowManager {
  public:
    Openbox(const DesktopEntry& entry, const std::string& display, const std::string& buttonLayout)
        : WindowManager(entry, display) {
        std::vector<std::string> command{program_, "--sm-disable"};
        if (buttonLayout.empty()) {
            start(command);
            return;
        }
        command.insert(
            command.end(),
            {"--config-file", writeOpenboxTitleLayout(env_.at("XDG_CONFIG_HOME"), buttonLayout)});
        start(command, [this] { return !openboxConfigFile(display_).empty(); });
    }

    std::string buttonLayout() const override {
        std::smatch layout;
        const std::string loaded = readFile(openboxConfigFile(display_));
        return std::regex_search(loaded, layout, std::regex("<titleLayout>([^<]*)</titleLayout>"))
                   ? std::string(layout[1])
                   : "";
    }
};

class Xfwm4 : public WindowManager {
  public:
    Xfwm4(const DesktopEntry& entry, const std::string& display, const std::string& buttonLayout)
        : WindowManager(entry, display) {
        // Its settings come from xfconfd, which the session bus starts on demand, in the
        // manager's home; the compositor is left off, as on a plain X server.
        if (!buttonLayout.empty()) {
            writeXfwm4ButtonLayout(env_.at("XDG_CONFIG_HOME"), buttonLayout);
        }
        bus_ = std::make_unique<SessionBus>(env_);
        env_["DBUS_SESSION_BUS_ADDRESS"] = bus_->address();
        start({program_, "--compositor=off"});
    }

    // As xfconfd gives it.
    std::string buttonLayout() const override {
        const ToolResult told =
            runTool({"xfconf-query", "-c", "xfwm4", "-p", "/general/button_layout"}, env_);
        return told.status == 0 ? firstLine(told.output) : "";
    }
};

// i3, driven through its IPC socket (i3-msg).
class I3 : public WindowManager {
  public:
    I3(const DesktopEntry& entry, const std::string& display, const std::string& buttonLayout)
        : WindowManager(entry, display) {
        if (!buttonLayout.empty()) {
            throw std::invalid_argument("i3's frames have no buttons to lay out");
        }
        std::ofstream config(folder_ + "/config/i3");
        config << "ipc-socket " << socket() << "\n"
               << "font pango:monospace 8\n"
               << "focus_follows_mouse no\n";
        config.close();
        start({program_, "-c", folder_ + "/config/i3"}, [this] { return fs::exists(socket()); });
    }

    // Its kill command.
    void close(Window window) override {
        const ToolResult killed =
            runTool({"i3-msg", "-s", socket(), "[id=" + std::to_string(window) + "] kill"});
        if (killed.status != 0) {
            throw std::runtime_error("i3-msg kill failed: " + killed.output + killed.errors);
        }
    }

    // Its tree.
    WindowFacts facts(Window window) override {
        const std::string filter = R"([.. | objects | select(.window == $w)][0])"
                                   R"( | [(.window_properties.class // ""), (.name // "")] | @tsv)";
        const ToolResult tree =
            runTool({"sh", "-c", R"(i3-msg -s "$1" -t get_tree | jq -r --argjson w "$2" "$3")",
                     "sh", socket(), std::to_string(window), filter});
        const std::string line = firstLine(tree.output);
        const size_t tab = line.find('\t');
        if (tree.status != 0 || tab == std::string::npos) {
            throw std::runtime_error("i3's tree has no window " + std::to_string(window) + ": " +
                                     tree.errors);
        }
        return {line.substr(0, tab), line.substr(tab + 1)};
    }

  private:
    std::string socket() const { return folder_ + "/i3.sock"; }
};

} // namespace

std::unique_ptr<WindowManager> startOpenbox(const DesktopEntry& entry, const std::string& display,
                                            const std::string& buttonLayout) {
    return std::make_unique<Openbox>(entry, display, buttonLayout);
}

std::unique_ptr<WindowManager> startXfwm4(const DesktopEntry& entry, const std::string& display,
                                          const std::string& buttonLayout) {
    return std::make_unique<Xfwm4>(entry, display, buttonLayout);
}

std::string xfwm4Missing(const DesktopEntry& /*entry*/) {
    return cannotExecute("dbus-daemon");
}

std::unique_ptr<WindowManager> startI3(const DesktopEntry& entry, const std::string& display,
                                       const std::string& buttonLayout) {
    return std::make_unique<I3>(entry, display, buttonLayout);
}

std::string i3Missing(const DesktopEntry& /*entry*/) {
    std::string why = cannotExecute("i3-msg");
    if (why.empty() && !cannotExecute("jq").empty()) {
        why = "jq, which reads i3's window tree, is not installed";
    }
    return why;
}

std::unique_ptr<WindowManager> startWindowManager(const DesktopEntry& entry,
                                                  const std::string& display,
                                                  const std::string& buttonLayout) {
    if (!entry.onXvfb()) {
        throw std::invalid_argument(std::string(entry.name) + " is no X11 window manager");
    }
    return entry.manage(entry, display, buttonLayout);
}

WindowManager::WindowManager(const DesktopEntry& entry, const std::string& display)
    : program_(entry.program), display_(display),
      folder_(makeRuntimeFolder(std::string("vexlo-") + entry.name)) {
    // Its name and version, as it gives them ("This is xfwm4 version ...", say).
    std::string version =
        firstLine(runTool({program_, "--version"}, {{"DISPLAY", display}}).output);
    version.erase(0, version.find_first_not_of(" \t"));
    name_ = version.empty() ? program_ : version;
    // The manager and its session's services share the folder's home (privateHomeIn).
    env_ = privateHomeIn(folder_);
    env_["DISPLAY"] = display;
    env_["WAYLAND_DISPLAY"] = "";
    env_["XDG_RUNTIME_DIR"] = folder_;
}

void WindowManager::start(const std::vector<std::string>& command,
                          const std::function<bool()>& up) {
    Launch launch;
    launch.env = env_;
    launch.command = loggedTo(folder_ + "/log", command);
    launch.keepOutput = false;
    process_ = std::make_unique<Process>(launch);
    // Up once its check window names itself (and whatever else it makes is there);
    // xfwm4 can take seconds the first time in a fresh system. The connection is not
    // kept: the test may end the X server under the manager.
    X11Client x(display_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!x.managerReady() || (up && !up())) {
        if (!process_->running() || std::chrono::steady_clock::now() > deadline) {
            process_->stop();
            throw std::runtime_error(name_ + " did not start: " + log());
        }
        std::this_thread::sleep_for(10ms);
    }
}

WindowManager::~WindowManager() {
    process_->stop();
    bus_.reset();
    // The error code overload keeps a failed removal from throwing out of the destructor, which
    // would end the test program.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

std::string WindowManager::log() const {
    return readFile(folder_ + "/log");
}

void WindowManager::end(int signal) {
    kill(process_->pid(), signal);
    process_->wait(10s);
}

void WindowManager::close(Window window) {
    X11Client(display_).askManagerToClose(window);
}

WindowFacts WindowManager::facts(Window window) {
    X11Client x(display_);
    const std::vector<Window> managed = x.managedWindows();
    if (std::find(managed.begin(), managed.end(), window) == managed.end()) {
        throw std::runtime_error(name_ + " does not list the window among its clients");
    }
    return {x.windowClass(window), x.netTitle(window)};
}

std::unique_ptr<Desktop> startManagedScreen(const DesktopEntry& entry,
                                            const DesktopOptions& options) {
    return std::make_unique<ManagedScreen>(entry, options.buttonLayout);
}
