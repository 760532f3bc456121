// Each manager reads its settings from a private folder, so that nothing from the
// machine's own session reaches it.
#include "window_manager.h"

#include "desktops.h"
#include "workdir.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

class ManagedScreen : public Desktop {
  public:
    explicit ManagedScreen(const DesktopEntry& entry)
        : server_(1280, 800), manager_(startWindowManager(entry, server_.display())),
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

  private:
    Window window(pid_t program) {
        const Window found = x_.waitForWindow(program, std::chrono::seconds(10));
        if (found == 0) {
            throw std::runtime_error("no X11 window of process " + std::to_string(program));
        }
        return found;
    }

    Xvfb server_;
    std::unique_ptr<WindowManager> manager_;
    X11Client x_; // the test's connection, kept for the pointer
};

// An X11 window manager without settings of its own.
class Openbox : public WindowManager {
  public:
    Openbox(const DesktopEntry& entry, const std::string& display) : WindowManager(entry, display) {
        start({program_, "--sm-disable"});
    }
};

class Xfwm4 : public WindowManager {
  public:
    Xfwm4(const DesktopEntry& entry, const std::string& display) : WindowManager(entry, display) {
        // Its settings come from xfconfd, which the session bus starts on demand, in the
        // manager's home; the compositor is left off, as on a plain X server.
        bus_ = std::make_unique<SessionBus>(env_);
        env_["DBUS_SESSION_BUS_ADDRESS"] = bus_->address();
        start({program_, "--compositor=off"});
    }
};

// i3, driven through its IPC socket (i3-msg).
class I3 : public WindowManager {
  public:
    I3(const DesktopEntry& entry, const std::string& display) : WindowManager(entry, display) {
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

std::unique_ptr<WindowManager> startOpenbox(const DesktopEntry& entry, const std::string& display) {
    return std::make_unique<Openbox>(entry, display);
}

std::unique_ptr<WindowManager> startXfwm4(const DesktopEntry& entry, const std::string& display) {
    return std::make_unique<Xfwm4>(entry, display);
}

std::string xfwm4Missing(const DesktopEntry& /*entry*/) {
    return cannotExecute("dbus-daemon");
}

std::unique_ptr<WindowManager> startI3(const DesktopEntry& entry, const std::string& display) {
    return std::make_unique<I3>(entry, display);
}

std::string i3Missing(const DesktopEntry& /*entry*/) {
    std::string why = cannotExecute("i3-msg");
    if (why.empty() && !cannotExecute("jq").empty()) {
        why = "jq, which reads i3's window tree, is not installed";
    }
    return why;
}

std::unique_ptr<WindowManager> startWindowManager(const DesktopEntry& entry,
                                                  const std::string& display) {
    if (!entry.onXvfb()) {
        throw std::invalid_argument(std::string(entry.name) + " is no X11 window manager");
    }
    return entry.manage(entry, display);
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
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

std::string WindowManager::log() const {
    std::ifstream in(folder_ + "/log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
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
                                            const DesktopOptions& /*options*/) {
    return std::make_unique<ManagedScreen>(entry);
}

// window_frame_test's, until it takes its rows from frameRows().
const std::vector<std::string>& windowManagerNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> found;
        for (const DesktopEntry& entry : desktopTable()) {
            if (entry.onXvfb()) {
                found.emplace_back(entry.name);
            }
        }
        return found;
    }();
    return names;
}

std::string windowManagerMissing(const std::string& name) {
    return desktopMissing(name);
}

std::unique_ptr<Desktop> startManagedScreen(const std::string& manager) {
    return startDesktop(manager, DesktopOptions{});
}
