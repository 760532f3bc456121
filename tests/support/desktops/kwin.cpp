// KWin, headless in a runtime folder of its own with a private session bus, driven
// through its scripting over D-Bus, kscreen-doctor and Xlib for its Xwayland's windows.
#include "compositor.h"

#include "process.h"
#include "session_bus.h"
#include "x11_window.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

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

class KWin : public Compositor {
  public:
    explicit KWin(const DesktopOptions& options) {
        runtime_ = makeRuntimeFolder("vexlo-kwin");
        logPath_ = runtime_ + "/kwin.log";
        name_ = firstLine(runTool({"kwin_wayland", "--version"}).output);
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
            return xtestThroughEi_;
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
            fail("refused kscreen-doctor's scales: " + set.output + set.errors);
        }
        std::string want;
        for (double scale : scales) {
            want += (want.empty() ? "" : ",") + number(scale);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string now;
        while ((now = script("return workspace.screens.slice(0, " + std::to_string(scales.size()) +
                             ").map(s => s.devicePixelRatio).join(',');")) != want) {
            // It was asked and said yes: a scale it then does not take is its failure.
            if (std::chrono::steady_clock::now() > deadline) {
                now += " 10 s after asking kscreen-doctor for " + want;
                fail("kept its outputs at scales " + now);
            }
            std::this_thread::sleep_for(50ms);
        }
    }

    SessionBus bus_;
    std::string socket_;
    std::string xDisplay_;
    XwaylandWindows windows_;
    std::string xtestThroughEi_;
    int scripts_ = 0;
    int outputWidth_ = 1280;
};

} // namespace

std::unique_ptr<Desktop> startKWin(const DesktopOptions& options) {
    return std::make_unique<KWin>(options);
}

std::string kwinMissing() {
    if (firstLine(runTool({"kwin_wayland", "--version"}).output).rfind("kwin 5", 0) == 0) {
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
