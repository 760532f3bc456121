// One run of the real program on a desktop (or an X server with a window manager),
// driven by the test as a person would:
// started with the frame probe (the clock pinned, every call traced) and the frame
// keeper (every different frame saved), then acted on, then ended by what the case is
// about. Its deadlines follow the pace measured on the run itself.
#pragma once

#include "desktop.h"
#include "frame_budget.h"
#include "image.h"
#include "probe_run.h"
#include "trace.h"
#include "workdir.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// What a run adds to its client's environment, and how it ends.
struct RunOptions {
    std::map<std::string, std::string> env; // adds to or overrides the client's
    std::vector<std::string> preload;       // libraries ahead of the probes
    // The probe closes the window after this many frames, keeping each one with
    // `everyFrame` (see finished()); otherwise the test ends the run.
    int frames = -1;
    bool everyFrame = false;
    // The window asks for this size itself after that many frames, as a program may: on
    // a desktop that does not set sizes (the resize probe).
    void askForSize(int afterFrames, int width, int height);
};

class DesktopRun {
  public:
    // `client` is the environment that reaches the desktop; `env` adds to or overrides
    // it (a decoration plugin, a resize probe's request); `preload` adds libraries ahead
    // of the probes; `log` tells what the desktop wrote, for failures.
    DesktopRun(std::map<std::string, std::string> client, std::function<std::string()> log,
               const std::map<std::string, std::string>& env = {},
               const std::vector<std::string>& preload = {});
    DesktopRun(std::map<std::string, std::string> client, std::function<std::string()> log,
               const RunOptions& options);
    // A client of that kind on the desktop, its decorations pinned to the cairo plugin.
    DesktopRun(Desktop& desktop, ClientKind kind,
               const std::map<std::string, std::string>& env = {},
               const std::vector<std::string>& preload = {});
    DesktopRun(Desktop& desktop, ClientKind kind, const RunOptions& options);
    ~DesktopRun();
    DesktopRun(const DesktopRun&) = delete;
    DesktopRun& operator=(const DesktopRun&) = delete;

    pid_t pid() const { return program_->pid(); }
    Process& process() { return *program_; }
    TraceReader& trace() { return trace_; } // every line kept
    const WorkDir& dir() const { return dir_; }

    // Waits for the first frames and measures the pace; false when they do not come.
    bool drawing();
    double frameTime() const { return frameTime_; }
    // How long the program may take to end after an act: thirty of its frames, and at
    // least the second a person would wait.
    std::chrono::milliseconds endDeadline() const;
    // Time for the program to notice a new input device or a new size: a few frames.
    std::chrono::milliseconds settle() const;
    // Time for this many more frames at the measured pace on a loaded machine.
    std::chrono::milliseconds forFrames(long frames) const;

    // Makes the act meant to end the run and waits for the end, proven at the moment the
    // act is made (endBy in process.h): the frame before it within ten frame times, the
    // end within endDeadline() after it, however many frames come first.
    Ending endBy(const std::string& what, const std::function<void()>& act,
                 Before before = Before::Drawing, EndsBy by = EndsBy::CloseFlag);
    // The same with the watch's own deadlines.
    Ending endBy(const std::function<void()>& act, const EndWatch& watch);

    // For a run the probe closes: waits for its end, at its own pace as runProbed does,
    // and gives what the probe saw (which takes its trace away).
    ProbeRun finished();

    // Every kept frame after the first, with its frame number.
    std::vector<std::pair<long, Image>> keptFrames() const;
    // Whether every one of them shows the cube's outline for its size; a frame that does
    // not is saved under the name.
    ::testing::AssertionResult everyFrameFills(const std::string& name) const;

    // The program's output and the desktop's log, for a failure's message.
    std::string story(const Exit& exit) const;
    std::string story() const; // with the program's output once it has ended

  private:
    std::vector<std::pair<int, int>> toldSizes() const;
    std::function<std::string()> log_;
    WorkDir dir_;
    std::map<std::string, std::string> env_;
    std::unique_ptr<Process> program_;
    TraceReader trace_;
    double frameTime_ = -1;
    bool x11_ = false;
};

// The program's standard error less the notes of the driver that are known not to be
// the program's, each taken away only where it arises (see desktop_run.cpp).
std::string withoutDriverNotes(const std::string& errors);
// Whether the run printed nothing of its own.
::testing::AssertionResult silent(const Exit& exit);
// Whether standard error holds Xlib's own lines for an X server that went away, after
// which Xlib exits with 1; with `windowGone`, also its report of the driver's drawing
// into a window that a desktop's manager destroyed on its way out (by request code: a
// request of the program's own fails). The program has no say in either.
bool xlibSaysTheServerWent(const std::string& errors, bool windowGone);
