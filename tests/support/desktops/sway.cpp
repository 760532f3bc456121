// sway, headless in a runtime folder of its own, driven through its IPC (swaymsg), wtype
// for a keyboard and Xlib for its Xwayland's windows.
#include "compositor.h"
#include "desktops.h"

#include "process.h"

#include <algorithm>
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

// sway 1.10 and later run as root; 1.7 (Debian 12) refuses to, having no way to be
// sure it can drop privileges it never needed: it is then run as nobody.
bool swayRefusesRoot(const std::string& program) {
    if (geteuid() != 0) {
        return false;
    }
    const std::string version = runTool({program, "--version"}).output;
    std::smatch found;
    if (!std::regex_search(version, found, std::regex(R"(version ([0-9]+)\.([0-9]+))"))) {
        return false;
    }
    return std::stoi(found[1]) == 1 && std::stoi(found[2]) < 8;
}

class Sway : public Compositor {
  public:
    Sway(const std::string& program, const DesktopOptions& options)
        : outputs_(static_cast<int>(options.scales.size())) {
        runtime_ = makeRuntimeFolder("vexlo-sway");
        logPath_ = runtime_ + "/sway.log";
        name_ = firstLine(runTool({program, "--version"}).output);
        std::ofstream config(runtime_ + "/config/sway");
        // Every output is 1280 x 800 screen coordinates, however scaled: a scaled output
        // of fewer would hold the window to less than the size it asks for.
        int x = 0;
        for (size_t i = 0; i < options.scales.size(); ++i) {
            const double scale = options.scales[i];
            modes_.push_back("resolution " + std::to_string(scaledSize(1280, scale)) + "x" +
                             std::to_string(scaledSize(800, scale)) + " position " +
                             std::to_string(x) + " 0 scale " + number(scale));
            config << "output " << outputName(static_cast<int>(i)) << " " << modes_.back() << "\n";
            x += 1280;
        }
        // Floating and without borders, the window keeps the size it asks for and any
        // size set later, as on a stacking desktop; X11 clients reach it through
        // Xwayland, started when the first one connects. A sway run as another user
        // first lets this one's X11 clients in (its Xwayland admits its own user alone).
        const bool asNobody = swayRefusesRoot(program);
        config << "xwayland enable\n"
               << "default_border none\n"
               << "default_floating_border none\n"
               << "for_window [title=\"Vexlo\"] floating enable\n"
               << "exec sh -c '" << (asNobody ? "xhost +si:localuser:root >/dev/null; " : "")
               << "echo \"$DISPLAY\" > " << runtime_ << "/x11.tmp && mv " << runtime_ << "/x11.tmp "
               << runtime_ << "/x11'\n";
        config.close();
        makeX11SocketFolder();
        std::vector<std::string> command{program, "-c", runtime_ + "/config/sway"};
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
        launch.env.insert({{"WLR_BACKENDS", "headless"},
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
        command(program, "move to output " + outputName(output));
    }

    std::string loseOutput(int output, OutputLoss how) override {
        const std::string name = outputName(output);
        std::string act = "power off";
        if (how == OutputLoss::Unplug) {
            act = "unplug";
        } else if (how == OutputLoss::Disable) {
            act = "disable";
        }
        std::string refused = tryMessage("output " + name + " " + act);
        if (how == OutputLoss::PowerOff &&
            refused.find("Invalid output subcommand: power") != std::string::npos) {
            // The same act's older name (sway 1.7).
            power_ = "dpms";
            act = "dpms off";
            refused = tryMessage("output " + name + " " + act);
        }
        const std::string asked = "`output " + name + " " + act + "`";
        if (!refused.empty()) {
            return asked + " was refused: " + refused;
        }
        const auto gone = [how](const OutputState& state) {
            switch (how) {
            case OutputLoss::Unplug:
                return !state.present;
            case OutputLoss::Disable:
                return !state.present || !state.active;
            case OutputLoss::PowerOff:
                return !state.powered;
            }
            return false;
        };
        const OutputState now = settled(name, gone);
        if (gone(now)) {
            return "";
        }
        std::string seen = asked + " was taken, yet sway still shows the output " +
                           (now.active ? "active" : "inactive") + " and " +
                           (now.powered ? "powered" : "unpowered");
        if (log().find("Failed to commit output " + name) != std::string::npos) {
            seen += " (its log: \"Failed to commit output " + name + "\")";
        }
        return seen;
    }

    int restoreOutput(int output, OutputLoss how) override {
        const std::string name = outputName(output);
        switch (how) {
        case OutputLoss::Unplug: {
            // A new headless output, then the mode, place and scale of the one it stands for.
            const std::vector<std::string> before = outputNames();
            message("create_output");
            std::string added;
            poll([&] {
                for (const std::string& now : outputNames()) {
                    if (std::find(before.begin(), before.end(), now) == before.end()) {
                        added = now;
                    }
                }
                return !added.empty();
            });
            if (added.rfind("HEADLESS-", 0) != 0) {
                throw std::runtime_error("sway made no new headless output: " + log());
            }
            message("output " + added + " " + modes_.at(output));
            return std::stoi(added.substr(9)) - 1;
        }
        case OutputLoss::Disable:
            message("output " + name + " enable");
            break;
        case OutputLoss::PowerOff:
            message("output " + name + " " + power_ + " on");
            break;
        }
        const OutputState now =
            settled(name, [](const OutputState& state) { return state.active && state.powered; });
        if (!now.active || !now.powered) {
            throw std::runtime_error("sway did not bring back " + name + ": " + log());
        }
        return output;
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
    static std::string outputName(int output) { return "HEADLESS-" + std::to_string(output + 1); }

    struct OutputState {
        bool present = false;
        bool active = false;
        bool powered = false;
    };

    // The output as sway's get_outputs shows it (power is called dpms before sway 1.8).
    OutputState outputState(const std::string& name) const {
        const ToolResult shown = runTool(
            {"sh", "-c", R"(swaymsg -s "$1" -r -t get_outputs | jq -r --arg name "$2" "$3")", "sh",
             ipc_, name,
             R"(.[] | select(.name == $name) | [.active, (if .power == null then .dpms else .power end)] | @tsv)"});
        const std::string line = firstLine(shown.output);
        OutputState state;
        state.present = !line.empty();
        state.active = line.rfind("true", 0) == 0;
        state.powered = line.find("\ttrue") != std::string::npos;
        return state;
    }

    std::vector<std::string> outputNames() const {
        const ToolResult shown = runTool(
            {"sh", "-c", R"(swaymsg -s "$1" -r -t get_outputs | jq -r '.[].name')", "sh", ipc_});
        std::vector<std::string> names;
        std::istringstream lines(shown.output);
        for (std::string line; std::getline(lines, line);) {
            names.push_back(line);
        }
        return names;
    }

    // Asks until `done`, for at most the time sway may take to change its outputs.
    template <typename Done> void poll(Done done) const {
        const auto deadline = std::chrono::steady_clock::now() + answerWithin(5s);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
        }
    }

    // The output's state once `done` holds for it, or as last seen when it does not.
    template <typename Done> OutputState settled(const std::string& name, Done done) const {
        OutputState state;
        poll([&] {
            state = outputState(name);
            return done(state);
        });
        return state;
    }

    // Empty when sway took the command; otherwise its error.
    std::string tryMessage(const std::string& text) {
        const ToolResult result = runTool({"swaymsg", "-s", ipc_, "-r", text});
        if (result.status == 0) {
            return "";
        }
        std::smatch found;
        if (std::regex_search(result.output, found, std::regex(R"re("error": *"([^"]*)")re"))) {
            return found[1];
        }
        return firstLine(result.output + result.errors);
    }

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
    std::vector<std::string> modes_; // each output's mode, place and scale, as configured
    std::string power_ = "power";    // the output subcommand that powers it off and on
    std::string ipc_;
    std::string socket_;
    std::string xDisplay_;
};

} // namespace

std::unique_ptr<Desktop> startSway(const DesktopEntry& entry, const DesktopOptions& options) {
    return std::make_unique<Sway>(entry.program, options);
}

std::string swayMissing(const DesktopEntry& entry) {
    if (!installed("jq")) {
        return "jq, which reads sway's window tree, is not installed";
    }
    if (swayRefusesRoot(entry.program) && !installed("xhost")) {
        return "xhost, which lets the tests' X11 clients into the Xwayland of a sway run as "
               "another user, is not installed (package x11-xserver-utils)";
    }
    return "";
}
