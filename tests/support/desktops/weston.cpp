// Starts weston's headless backend with --socket in a fresh 0700 runtime folder, so
// runs never meet each other or a desktop's compositor.
#include "weston.h"

#include "desktops.h"
#include "screenshot.h"
#include "workdir.h"
#include "x11_window.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {
std::string westonProgram(const WestonOptions& options) {
    return options.program.empty() ? desktopEntry("weston").program : options.program;
}
} // namespace

bool westonInstalled() {
    const std::string program = westonProgram({});
    // Two fixed folders are tried and PATH is not searched, so a weston installed elsewhere counts
    // as absent.
    const std::vector<std::string> places{"/usr/bin/" + program, "/usr/local/bin/" + program};
    return std::any_of(places.begin(), places.end(),
                       [](const std::string& path) { return access(path.c_str(), X_OK) == 0; });
}

std::string westonSeatModule() {
    // Comes from the build. When it is empty, weston starts without --modules, and cannot() and
    // noPointer() then give the reason why closing, typing and pointing are refused.
    return VEXLO_WESTON_SEAT;
}

Weston::Weston(const WestonOptions& options) : options_(options) {
    runtime_ = makeRuntimeFolder("vexlo-wayland");
    // The test process's own id, not weston's: two compositors started by one process share this
    // name, and only their runtime folders keep them apart.
    socket_ = "vexlo-" + std::to_string(getpid());
    logPath_ = runtime_ + "/weston.log";
    const std::string program = westonProgram(options);
    const ToolResult version = runTool({program, "--version"});
    name_ = version.output.substr(0, version.output.find('\n'));
    // The shell's name is completed to a module's file name: "kiosk" becomes "kiosk-shell.so". The
    // log file matters beyond error messages, since x11Client() and facts() read their answers
    // from it.
    std::vector<std::string> args{program,
                                  "--backend=headless-backend.so",
                                  "--shell=" + options.shell + "-shell.so",
                                  "--socket=" + socket_,
                                  "--width=" + std::to_string(options.width),
                                  "--height=" + std::to_string(options.height),
                                  "--scale=" + std::to_string(options.scale),
                                  "--idle-time=0",
                                  "--no-config",
                                  "--log=" + logPath_};
    // Naming scopes replaces weston's default one, so "log" has to be listed beside "proto";
    // without it the Xwayland line that x11Client() looks for would be missing.
    if (options.traceRequests) {
        args.emplace_back("--logger-scopes=log,proto");
    }
    if (options.xwayland) {
        args.emplace_back("--xwayland");
        makeX11SocketFolder();
    }
    if (options.pictures) {
        args.insert(args.end(), {"--use-pixman", "--debug"});
    }
    if (!options.seatModule.empty()) {
        args.push_back("--modules=" + options.seatModule);
    }
    Launch launch;
    launch.command = args;
    launch.env = privateHomeIn(runtime_);
    // The seat module reads this variable as well, to place its FIFO and its answer file, so it
    // must be the same folder that command() and place() use.
    launch.env["XDG_RUNTIME_DIR"] = runtime_;
    launch.env["WAYLAND_DISPLAY"] = "";
    launch.env["DISPLAY"] = "";
    launch.keepOutput = false; // it writes its log to the file named above
    process_ = std::make_unique<Process>(launch);
    pid_ = process_->pid();
    // The socket appears once the backend, the shell and the modules are up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(runtime_ + "/" + socket_)) {
        if (!process_->running() || std::chrono::steady_clock::now() > deadline) {
            // A constructor that throws gets no destructor call, so weston is stopped and its
            // folder removed here. The log is read in between: after weston has ended, but before
            // the folder that holds it goes.
            process_->stop();
            const std::string text = log();
            cleanUp();
            throw std::runtime_error("weston did not start: " + text);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    noteProcesses();
}

Weston::~Weston() {
    // Noted while weston still runs. The folder goes last, because weston's log and socket are in
    // it until the process has ended.
    noteProcesses();
    process_->stop();
    cleanUp();
}

// DISPLAY is emptied so that a toolkit able to speak both protocols cannot fall back on X11.
std::map<std::string, std::string> Weston::nativeClient() const {
    return {{"XDG_RUNTIME_DIR", runtime_}, {"WAYLAND_DISPLAY", socket_}, {"DISPLAY", ""}};
}

// The first call waits for weston's log to name the display, and later calls reuse it. Without the
// xwayland option that line does not come, and the call throws after 30 seconds.
std::map<std::string, std::string> Weston::x11Client() {
    if (xDisplay_.empty()) {
        // weston names the display it listens on for X11 clients, and starts Xwayland
        // when the first one connects.
        const std::regex listening("xserver listening on display (:[0-9]+)");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::smatch found;
        std::string text;
        // The match holds iterators into the searched string, so each reading of the log is kept
        // in a variable that outlives the loop. From "xserver listening on display :1" the group
        // gives ":1".
        while (!std::regex_search(text = log(), found, listening)) {
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("weston has no X11 display: " + text);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        xDisplay_ = found[1];
    }
    return {{"XDG_RUNTIME_DIR", runtime_}, {"WAYLAND_DISPLAY", ""}, {"DISPLAY", xDisplay_}};
}

std::map<std::string, std::string> Weston::client(ClientKind kind) {
    return kind == ClientKind::Wayland ? nativeClient() : x11Client();
}

// An empty answer means the act can be done; any other text is the reason it cannot.
std::string Weston::cannot(Act act, ClientKind kind) const {
    switch (act) {
    case Act::Close:
    case Act::Type:
        return options_.seatModule.empty()
                   ? "weston runs without the tests' seat module (no libweston headers)"
                   : "";
    case Act::Workspace:
    case Act::Scratchpad:
    case Act::Minimise:
        return "weston's shells offer no workspaces, scratchpad or minimising from outside";
    case Act::Resize:
        return options_.shell == "kiosk"
                   ? "weston's kiosk shell keeps every window at the output's size"
                   : "weston offers no way to resize a window from outside";
    case Act::Move:
        return "weston offers no way to move a window to another output from outside";
    // Only a Wayland window's facts come from the log; for an X11 window facts() asks through
    // Xwayland, so the proto scope is not needed.
    case Act::Tell:
        return kind == ClientKind::Wayland && !options_.traceRequests
                   ? "weston logs the window's requests only with its proto scope"
                   : "";
    }
    return "?";
}

void Weston::command(const std::string& line) {
    const std::string fifo = runtime_ + "/vexlo-seat";
    // With O_NONBLOCK, opening a FIFO that nobody reads fails at once, where a plain open would
    // wait for a reader.
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("the seat module's FIFO " + fifo + " is not there: " + log());
    }
    const std::string text = line + "\n";
    // The newline makes the module run the line, of which it keeps at most 63 characters. Success
    // means only that the line is in the FIFO: weston acts on it later, from its event loop.
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written) {
        throw std::runtime_error("could not write to " + fifo);
    }
}

// The arguments are unused because the module closes whichever window has the keyboard focus.
void Weston::close(pid_t /*program*/, ClientKind /*kind*/) {
    command("close");
}

void Weston::typeEscape(pid_t /*program*/, ClientKind /*kind*/,
                        std::chrono::milliseconds /*settle*/) {
    command("escape"); // the keyboard was there before the window
}

WindowFacts Weston::facts(pid_t program, ClientKind kind) {
    if (kind == ClientKind::X11) {
        return x11WindowFacts(x11Client(), program);
    }
    // weston logs each request as: client 0x... (PID N) rq xdg_toplevel@M.set_app_id("...")
    WindowFacts facts;
    // The parenthesis after the number keeps process 41 from matching the requests of process 412.
    const std::regex request(R"re(\(PID )re" + std::to_string(program) +
                             R"re(\) rq xdg_toplevel@[0-9]+\.set_(app_id|title)\("([^"]*)"\))re");
    const std::string text = log();
    // Requests come in log order and later ones overwrite earlier ones, so the title last set
    // wins. A field the client has not set keeps its initial value.
    for (std::sregex_iterator it(text.begin(), text.end(), request), end; it != end; ++it) {
        ((*it)[1] == "app_id" ? facts.appId : facts.title) = (*it)[2];
    }
    return facts;
}

std::string Weston::noPointer(ClientKind kind) const {
    if (options_.seatModule.empty()) {
        return "weston runs without the tests' seat module (no libweston headers)";
    }
    return kind == ClientKind::Wayland
               ? ""
               : "weston's X11 window manager draws an X11 window's frame itself";
}

void Weston::pointTo(int x, int y) {
    command("move " + std::to_string(x) + " " + std::to_string(y));
}

// Acts where the last pointTo() left the pointer, so that call has to come first.
void Weston::button(bool pressed) {
    command(pressed ? "press" : "release");
}

WindowPlace Weston::place(pid_t /*program*/, ClientKind /*kind*/) {
    // The window with the keyboard focus: the program's, the only one.
    const std::string answer = runtime_ + "/vexlo-seat-window";
    // An answer left from an earlier call would end the wait below at once with an old place.
    fs::remove(answer);
    command("where");
    const auto deadline = std::chrono::steady_clock::now() + answerWithin(std::chrono::seconds(10));
    // Existence is enough to wait for, since the module renames the finished file to this name.
    // With no focused window it writes only to the log, so the wait runs to its deadline.
    while (!fs::exists(answer)) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("the seat module told no window's place: " + log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::ifstream in(answer);
    double x = 0;
    double y = 0;
    WindowPlace place;
    Box& frame = place.frame;
    in >> x >> y >> place.content.width >> place.content.height >> frame.x >> frame.y >>
        frame.width >> frame.height;
    if (!in) {
        throw std::runtime_error("the seat module's answer is unreadable");
    }
    place.content.x = static_cast<int>(std::lround(x));
    place.content.y = static_cast<int>(std::lround(y));
    // The module gives the frame relative to the content surface. Content at 100,50 with a frame
    // at 26,23 puts the frame at 126,73 on the output.
    frame.x += place.content.x;
    frame.y += place.content.y;
    return place;
}

Image Weston::picture() {
    if (!options_.pictures) {
        throw std::logic_error("weston was started without pictures");
    }
    // The screenshooter writes its picture into the folder it runs in, named by the time.
    const std::string folder = makeRuntimeFolder("vexlo-picture");
    Launch launch;
    launch.command = {"weston-screenshooter"};
    launch.workDir = folder;
    launch.env = nativeClient();
    launch.env["XDG_PICTURES_DIR"] = folder;
    Process shooter(launch);
    // The status does not decide the outcome: a picture found in the folder does, and the status
    // only goes into the error message.
    const Exit exit = shooter.wait(std::chrono::seconds(20));
    Image image;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".png") {
            image = readPicture(entry.path());
        }
    }
    // Removed before the check, so that a run without a picture leaves no folder behind either.
    fs::remove_all(folder);
    if (image.empty()) {
        throw std::runtime_error("weston-screenshooter made no picture (status " +
                                 std::to_string(exit.status) + "): " + exit.errors + log());
    }
    return image;
}

namespace {
// A desktop of the desktop tests (desktops.cpp): weston with that shell on one output,
// with Xwayland and the tests' seat.
std::unique_ptr<Desktop> startWestonWith(const std::string& shell, const DesktopEntry& entry,
                                         const DesktopOptions& options) {
    // The list must hold at least one scale, as the first is read unchecked. Each scale stands for
    // an output, so two are refused, and so is 1.5, while 2.0 passes and converts to int exactly.
    const double scale = options.scales[0];
    if (options.scales.size() > 1 || scale != std::floor(scale)) {
        throw NotOffered("weston's headless backend is given one output here, at a whole scale");
    }
    WestonOptions weston;
    weston.program = entry.program;
    weston.shell = shell;
    weston.width = 1280;
    weston.height = 800;
    weston.scale = static_cast<int>(scale);
    weston.xwayland = true;
    weston.seatModule = westonSeatModule();
    weston.traceRequests = options.traceRequests;
    weston.pictures = options.pictures;
    return std::make_unique<Weston>(weston);
}
} // namespace

// Its desktop shell.
std::unique_ptr<Desktop> startWeston(const DesktopEntry& entry, const DesktopOptions& options) {
    return startWestonWith("desktop", entry, options);
}

// Its kiosk shell, which shows each window fullscreen.
std::unique_ptr<Desktop> startWestonKiosk(const DesktopEntry& entry,
                                          const DesktopOptions& options) {
    // This name picks the shell module and is also what cannot() compares with to explain why a
    // window keeps the output's size.
    return startWestonWith("kiosk", entry, options);
}
