// A private headless Wayland desktop for one test (sway, KWin, mutter, GNOME Shell or
// weston: the table in desktops.h), with its own runtime folder and, where it needs one,
// its own session bus, and what a person at it can do to the program's window: close
// it, type Escape, hide it, resize it, move it to another output, take its output away,
// and read how the desktop names it. Every desktop is started by the test and stopped by
// its process id, with whatever it started.
#pragma once

#include "image.h"
#include "process.h" // runTool, processTree and the others the desktops are driven with

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>
#include <sys/types.h>

enum class ClientKind { Wayland, X11 }; // a native client, or one through Xwayland

enum class Act {
    Close,     // the desktop's own close request (xdg_toplevel.close, WM_DELETE_WINDOW)
    Type,      // a key typed on the desktop's keyboard
    Workspace, // hidden by showing another workspace
    Scratchpad,
    Minimise,
    Resize, // a size set by the desktop
    Move,   // to another output
    Tell,   // the window's app_id or class and title, read from the desktop's side
};
const char* actName(Act act);

// An output taken from the desktop and given back, as a person does to a monitor.
enum class OutputLoss {
    Unplug,   // its cable pulled: the output is gone; a new one is plugged in for it
    Disable,  // turned off in the desktop's settings, then on again
    PowerOff, // the monitor asleep (DPMS), then woken: the output stays, dark
};
const char* outputLossName(OutputLoss how);

struct DesktopOptions {
    // One output for each, side by side, each 1280 x 800 pixels unless a desktop needs
    // larger ones for a scale; the window opens on the first.
    std::vector<double> scales{1.0};
    // The compositor logs the clients' requests, for Act::Tell where that is the way.
    bool traceRequests = false;
    // The compositor renders what it shows, for Desktop::picture (weston draws nothing
    // headless otherwise).
    bool pictures = false;
    // The buttons of the frame the desktop draws, in its own settings' words: GNOME's
    // button-layout ("appmenu:minimize,maximize,close"), or Breeze's ButtonsOnLeft and
    // ButtonsOnRight with "|" between ("M|IAX"); empty for the desktop's default.
    std::string buttonLayout;
};

// A rectangle of the output, in its screen coordinates.
struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Where the desktop shows the program's window: its content (the GL surface) and the
// window's geometry, the frame the client draws around it included.
struct WindowPlace {
    Box content;
    Box frame;
};
// A place as a desktop's script tells it: the content's x, y, width and height, then the
// frame's, as eight numbers apart; `who` names the desktop when they are not there.
WindowPlace placeTold(const std::string& told, const std::string& who);

// How the desktop shows the program's window.
struct WindowFacts {
    std::string appId; // the Wayland app_id, or the X11 class
    std::string title;
};

class Desktop {
  public:
    virtual ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    const std::string& name() const { return name_; } // with its version
    pid_t pid() const { return pid_; }
    // The environment a client of that kind is started with.
    virtual std::map<std::string, std::string> client(ClientKind kind) = 0;
    // What the compositor wrote, for a failure's message.
    virtual std::string log() const;

    // The compositor and everything it started (Xwayland, helpers), as it is now.
    std::vector<pid_t> processes() const;

    // Empty when the desktop can do that to a window of this kind headless; otherwise
    // why it cannot.
    virtual std::string cannot(Act act, ClientKind kind) const = 0;

    // Acting on the window of a process, as the person at the desktop would. `settle` is
    // the time the program may need to notice a new input device (a few of its frames).
    virtual void close(pid_t program, ClientKind kind) = 0;
    virtual void typeEscape(pid_t program, ClientKind kind, std::chrono::milliseconds settle) = 0;
    virtual void hide(pid_t program, ClientKind kind, Act how);
    virtual void show(pid_t program, ClientKind kind, Act how);
    virtual void resize(pid_t program, ClientKind kind, int width, int height);
    virtual void moveToOutput(pid_t program, ClientKind kind, int output);
    virtual WindowFacts facts(pid_t program, ClientKind kind);

    // Takes output `output` (0 the first) away in that way. Whether the desktop can is
    // found by doing it: empty when the output went, otherwise what was seen.
    virtual std::string loseOutput(int output, OutputLoss how);
    // Gives it back the way it went (for one unplugged, a new output with its mode and
    // scale): the number of the output in its place, for moveToOutput.
    virtual int restoreOutput(int output, OutputLoss how);

    // The person's mouse, in the output's screen coordinates (what follows throws where
    // this is not empty: why the desktop offers the tests none). `settle` is the time the
    // program may take to answer each step (a few of its frames), as a hand waits.
    virtual std::string noPointer(ClientKind kind) const;
    virtual void pointTo(int x, int y);
    virtual void button(bool pressed); // the left one
    void click(int x, int y, std::chrono::milliseconds settle);
    // Pressed at one point, moved to the other in small steps, and released there once
    // `followed` says the window has gone with it (or `within` has passed).
    void drag(int fromX, int fromY, int toX, int toY, std::chrono::milliseconds settle,
              const std::function<bool()>& followed, std::chrono::milliseconds within);
    virtual WindowPlace place(pid_t program, ClientKind kind);
    // Until the desktop has given the window the keyboard focus, as it gives a window it
    // shows: a person acts on the window then. Nothing to wait for where no case has seen
    // the focus come late.
    virtual void awaitFocus(pid_t /*program*/, ClientKind /*kind*/) {}
    // The whole output as the desktop shows it, pointer and all (with `pictures`).
    virtual Image picture();
    // The frame's buttons as the desktop's own settings hold them, read back from there in
    // the words of DesktopOptions::buttonLayout; empty where the tests set none.
    virtual std::string buttonLayout() { return ""; }

    // Time for the desktop to answer what it is asked (a script, a new setting, a window):
    // what an idle machine needs at most, and four times what the desktop's own start
    // took, which measures the machine's load as it is.
    std::chrono::milliseconds answerWithin(std::chrono::seconds idle) const;

  protected:
    Desktop() = default;
    friend std::unique_ptr<Desktop> startDesktop(const std::string& name,
                                                 const DesktopOptions& options);
    std::chrono::milliseconds startedIn_{0}; // how long its start took
    std::string name_;
    pid_t pid_ = -1;
    std::string runtime_; // its XDG_RUNTIME_DIR, 0700, removed with it
    std::string logPath_;
    // Removes the runtime folder and kills what is left of the desktop's processes;
    // the subclass stops its compositor first.
    void cleanUp();
    // Every process of the desktop seen so far, with the time it started, which tells it
    // from a later process given the same number.
    std::vector<std::pair<pid_t, std::string>> started_;
    void noteProcesses();
};

// A desktop that runs but does not offer what a case asks of it (a scale, say).
struct NotOffered : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// By the names of desktops.h's table ("sway", "kwin", "mutter", "gnome-shell", "weston",
// "weston-kiosk"; the X11 window managers "openbox", "xfwm4", "i3").
// Empty when that desktop can run here; otherwise why not (not installed, cannot be
// started in this system).
std::string desktopMissing(const std::string& name);
// Starts one; throws with its log when it does not come up, and when it can do an act
// that its entry in desktops.cpp leaves out (the act would have no rows).
std::unique_ptr<Desktop> startDesktop(const std::string& name, const DesktopOptions& options);

// Helpers the desktops share, and the tests with them.

// The folder of X11 sockets, 1777, as an X server makes it: the Xwayland launchers of
// the compositors expect it (a fresh /tmp has none).
void makeX11SocketFolder();
// A 0700 folder for a desktop's runtime files and private settings.
std::string makeRuntimeFolder(const std::string& stem);
// The class and title of the process's X11 window, as the window managers and task
// bars read them from the X server (WM_CLASS, _NET_WM_NAME); `client` is the
// environment X11 clients of that desktop get (DISPLAY and XAUTHORITY).
WindowFacts x11WindowFacts(const std::map<std::string, std::string>& client, pid_t program);
// The class the desktop entry names for the X11 window (StartupWMClass), which task
// bars and window managers match the window's class against.
std::string entryWindowClass();
// The environment that makes the window library's decoration library load this one
// plugin ("cairo" or "gtk") and no other; empty when that plugin is not installed.
std::map<std::string, std::string> decorationsBy(const std::string& plugin);
