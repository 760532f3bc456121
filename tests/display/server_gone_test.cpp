// The display server gone at the worst moment of a frame, made to happen on purpose by a
// relay between the program and the server: weston's connection cut while the program
// waits for a frame, with the desktop's last event read there and not yet handled, or
// while its driver waits for a buffer that weston no longer gives back; an X server's cut
// while the program writes, so that its write meets the end before any read does. The
// run ends promptly all the same, as the manual says: a native Wayland client with 0 and
// nothing printed, an X11 client with 1 and Xlib's line, never by a signal. And through
// the same relay, the desktop's close while the program's frame is held.
#include "case_name.h"
#include "desktop.h"
#include "desktop_run.h"
#include "relay.h"
#include "weston.h"
#include "window_library.h"
#include "xvfb.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// An X display number of the test's own, held by its lock file as an X server holds
// one, so that no Xvfb started meanwhile takes it; its socket is the relay's.
class X11Name {
  public:
    X11Name() {
        makeX11SocketFolder();
        for (int number = 100; number < 1000; ++number) {
            const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
            const int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
            if (fd < 0) {
                continue;
            }
            char pid[16];
            const int length = std::snprintf(pid, sizeof pid, "%10d\n", getpid());
            (void)write(fd, pid, static_cast<size_t>(length));
            close(fd);
            lock_ = lock;
            number_ = number;
            return;
        }
        throw std::runtime_error("no free X display number");
    }
    ~X11Name() { unlink(lock_.c_str()); }
    X11Name(const X11Name&) = delete;
    X11Name& operator=(const X11Name&) = delete;
    std::string display() const { return ":" + std::to_string(number_); }
    std::string socket() const { return "/tmp/.X11-unix/X" + std::to_string(number_); }

  private:
    std::string lock_;
    int number_ = -1;
};

std::string socketOf(const std::string& display) {
    return "/tmp/.X11-unix/X" + display.substr(1);
}

// Until no frame has been swapped for `quiet`: whether that came before `within`.
bool untilNoFrames(DesktopRun& run, std::chrono::milliseconds quiet,
                   std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    long swaps = run.trace().swaps();
    auto last = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - last < quiet) {
        if (std::chrono::steady_clock::now() > deadline || !run.process().running()) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
        if (run.trace().swaps() != swaps) {
            swaps = run.trace().swaps();
            last = std::chrono::steady_clock::now();
        }
    }
    return true;
}

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", value);
    return text;
}

// Why weston cannot run the program here, or empty: the seat module gives it the seat
// GLFW needs, and sends the desktop's close.
std::string westonMissing() {
    if (!noNativeWayland().empty()) {
        return noNativeWayland();
    }
    if (!westonInstalled()) {
        return "weston is not installed (tools/install-deps --test brings it)";
    }
    if (westonSeatModule().empty()) {
        return "no libweston headers for the seat module that gives weston a seat";
    }
    return "";
}

// Where the program's main thread waits, told from outside: the last call it made, by the
// probe's trace, which writes each call's line before making it (so that the call it
// stopped in is named, or the one before where it stopped between two), and the system
// call it sleeps in, by /proc.
struct Waiting {
    std::string line;       // the last one traced
    std::string systemCall; // /proc/PID/syscall's first word: a number, or "running"
    std::string call() const { return line.substr(0, line.find(' ')); }
};

// /proc/PID/syscall's first word for the process's main thread, or why it could not be
// read.
std::string systemCallOf(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return path + ": " + std::strerror(errno);
    }
    char text[256];
    const ssize_t length = read(fd, text, sizeof text - 1);
    const int error = errno;
    close(fd);
    if (length <= 0) {
        return path + ": " + (length < 0 ? std::strerror(error) : "empty");
    }
    text[length] = '\0';
    return {text, std::strcspn(text, " \n")};
}

// Whether that is a sleep on file descriptors, as libwayland's wait for events is: poll,
// or ppoll where the processor has no poll.
bool asleepInPoll(const std::string& systemCall) {
#ifdef SYS_poll
    if (systemCall == std::to_string(SYS_poll)) {
        return true;
    }
#endif
    return systemCall == std::to_string(SYS_ppoll);
}

// Whether a traced call draws into the window's buffer: the frame's clear, or a draw.
bool draws(const std::string& call) {
    return call == "glClear" || call.rfind("glDraw", 0) == 0;
}

// A headless weston with the program on it, natively, its connection through a relay.
class RelayedRun {
  public:
    RelayedRun() {
        WestonOptions options;
        options.seatModule = westonSeatModule();
        weston_ = std::make_unique<Weston>(options);
        std::map<std::string, std::string> client = weston_->nativeClient();
        relay_ = std::make_unique<Relay>(
            Relay::Protocol::Wayland, client["XDG_RUNTIME_DIR"] + "/" + client["WAYLAND_DISPLAY"],
            client["XDG_RUNTIME_DIR"] + "/relay-0");
        client["WAYLAND_DISPLAY"] = relay_->path();
        for (const auto& [name, value] : decorationsBy("cairo")) {
            client[name] = value;
        }
        run_ = std::make_unique<DesktopRun>(
            client, [this] { return relay_->summary() + "\n" + weston_->log(); });
    }
    Weston& weston() { return *weston_; }
    Relay& relay() { return *relay_; }
    DesktopRun& run() { return *run_; }

    // Whether the program stops drawing for the quiet span, as it does once the relay
    // keeps back what it waits for.
    bool stopsDrawing() {
        const auto quiet = std::max<std::chrono::milliseconds>(
            300ms, std::chrono::milliseconds(static_cast<long>(10000 * run_->frameTime())));
        return untilNoFrames(*run_, quiet, run_->forFrames(100)) && relay_->keptBack();
    }

    // Where the stopped program waits: read until its main thread is seen asleep in poll
    // with nothing traced meanwhile (a moment awake, for an event its wait reads before
    // it sleeps again, is not where it waits), within thirty frames.
    Waiting waiting() {
        Waiting seen;
        const auto deadline = std::chrono::steady_clock::now() + run_->forFrames(30);
        do {
            const size_t before = run_->trace().lines().size();
            seen.systemCall = systemCallOf(run_->pid());
            seen.line = run_->trace().lines().back();
            if (run_->trace().lines().size() == before && asleepInPoll(seen.systemCall)) {
                break;
            }
            std::this_thread::sleep_for(1ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return seen;
    }

    // Cuts the connection.
    void cut() {
        ASSERT_TRUE(run_->process().running()) << run_->story(run_->process().wait(0ms));
        callsAtCut_ = static_cast<long>(run_->trace().lines().size());
        relay_->cut();
    }

    // Makes the act on the waiting program (the cut, unless `act` is another named by
    // `after`) and holds the run's end after it to the manual: promptly, with status 0 and
    // nothing printed, never by a signal.
    void expectACleanEnd(const std::string& after = "the cut",
                         const std::function<void()>& act = nullptr, EndsBy by = EndsBy::Anything) {
        DesktopRun& run = *run_;
        const Ending ending = run.endBy(after, act ? act : std::function<void()>([this] { cut(); }),
                                        Before::Asleep, by);
        ASSERT_TRUE(ending.proven()) << ending.unproven << run.story(ending.exit);
        ASSERT_GE(ending.seconds, 0)
            << "still running " << run.endDeadline().count() << " ms after " << after
            << " (then at " << static_cast<int>(ending.cpuAfter * 100) << " % of a core, "
            << static_cast<long>(run.trace().lines().size()) - callsAtCut_
            << " calls traced since, the last " << run.trace().lines().back() << ")"
            << run.story(ending.exit);
        std::cout << "ended " << seconds(ending.seconds) << " after " << after << ", with status "
                  << ending.exit.status << "; " << relay_->summary() << std::endl;
        ASSERT_EQ(ending.exit.signal, 0) << run.story(ending.exit);
        EXPECT_TRUE(exitedWith(ending.exit, 0)) << run.story(ending.exit);
        EXPECT_TRUE(silent(ending.exit)) << run.story(ending.exit);
    }

  private:
    std::unique_ptr<Weston> weston_;
    std::unique_ptr<Relay> relay_;
    std::unique_ptr<DesktopRun> run_;
    long callsAtCut_ = 0;
};

// weston's connection cut while the program waits for a frame: the frame callback asked
// for last before each commit is kept back (the driver's, which the swap of GLFW 3.4
// waits for; from 3.5 on, the one the frame loop waits for), the desktop's close request
// is read by that wait and left for the program's next event dispatch, then the
// connection ends. GLFW 3.4 would retry that dispatch for ever: mend
// wayland-lost-connection's check before the events are read.
TEST(ServerGone, WaylandWhileAFrameWaits) {
    if (const std::string why = westonMissing(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    RelayedRun relayed;
    DesktopRun& run = relayed.run();
    ASSERT_TRUE(run.drawing()) << "no frames" << run.story();
    relayed.relay().keepBackLastFrameCallback();
    ASSERT_TRUE(relayed.stopsDrawing())
        << "the program did not stop to wait for its frame" << run.story();
    std::cout << "waiting for its frame (last call traced: " << run.trace().lines().back() << ")"
              << std::endl;
    const long passed = relayed.relay().bytesToClient();
    relayed.weston().close(run.pid(), ClientKind::Wayland);
    const auto deadline = std::chrono::steady_clock::now() + run.forFrames(30);
    while (relayed.relay().bytesToClient() == passed &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_GT(relayed.relay().bytesToClient(), passed)
        << "weston sent no close request" << run.story();
    relayed.expectACleanEnd();
}

// weston's connection cut while the swap chain waits for a free buffer: no buffer is
// given back any more, so once every one of them is with weston the driver waits for a
// release that never comes, in the next frame's first draw (where it takes its back
// buffer), and then the connection ends. The draw returns and the frame goes on to its
// swap, where GLFW 3.4 dies of a signal and 3.5 spins for ever.
// That the program waits there when the cut comes is read first: inside a draw, asleep
// in poll as libwayland is when the driver waits for the buffer's release through it.
// Waiting for a frame it would be inside the swap (GLFW 3.4's own wait) or in
// glfwWaitEvents; but one that waited for its frame before the swap through libwayland's
// own dispatch would look the same from outside, so the relay says what it held when it
// cut as well: a release at least, and none of the window's buffers left to the program
// to draw into.
// Mend wayland-lost-connection's check before the frame is presented.
TEST(ServerGone, WaylandWhileTheDrawWaitsForABuffer) {
    if (const std::string why = westonMissing(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    RelayedRun relayed;
    DesktopRun& run = relayed.run();
    ASSERT_TRUE(run.drawing()) << "no frames" << run.story();
    relayed.relay().keepBackBufferReleases();
    ASSERT_TRUE(relayed.stopsDrawing())
        << "the program did not stop to wait for a buffer" << run.story();
    const Waiting waiting = relayed.waiting();
    std::cout << "waiting in " << waiting.line << ", "
              << (asleepInPoll(waiting.systemCall) ? "asleep in poll" : "not asleep in poll")
              << " (system call " << waiting.systemCall << ")" << std::endl;
    ASSERT_TRUE(draws(waiting.call())) << "the program stopped at " << waiting.line
                                       << " (its last call traced), not in a draw" << run.story();
    ASSERT_TRUE(asleepInPoll(waiting.systemCall))
        << "in " << waiting.line << " the program's main thread is not asleep in poll (system "
        << "call " << waiting.systemCall << ")" << run.story();
    ASSERT_NO_FATAL_FAILURE(relayed.expectACleanEnd());
    const Relay::SurfaceBuffers held = relayed.relay().buffersAtCut();
    const std::string buffers = held.text();
    std::cout << "at the cut, " << buffers << std::endl;
    ASSERT_GT(held.releasesKept, 0)
        << "no buffer release was held by the relay when it cut (" << buffers << ")" << run.story();
    ASSERT_EQ(held.withProgram, 0) << "the program still had a buffer to draw into when the "
                                   << "relay cut (" << buffers << ")" << run.story();
}

// Not a server gone, but the same relay's moment: the desktop's close heard while the
// program waits for its frame to be shown (the relay keeps back the frame callback asked
// for first before each commit, the frame loop's own), so that the loop ends with that
// request still waiting. The run ends as after any close; the request is dropped before
// GLFW's end, which the sanitizers' leak check at exit holds to.
// Mend wayland-frame-wait-end: without it the request's proxy is never freed.
TEST(ServerHolds, ACloseWhileAFrameIsAwaitedEndsTheRunCleanly) {
    if (const std::string why = westonMissing(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    RelayedRun relayed;
    DesktopRun& run = relayed.run();
    ASSERT_TRUE(run.drawing()) << "no frames" << run.story();
    relayed.relay().keepBackFirstFrameCallback();
    ASSERT_TRUE(relayed.stopsDrawing())
        << "the program did not stop to wait for its frame" << run.story();
    relayed.expectACleanEnd(
        "the desktop's close", [&] { relayed.weston().close(run.pid(), ClientKind::Wayland); },
        EndsBy::CloseFlag);
}

// The X server's connection cut for the program's writes while its reads still wait:
// the next write, every frame's, meets the end first.
// Mend sigpipe: without it the write raises SIGPIPE, which ends the run unreported.
TEST(ServerGone, X11MidWrite) {
    Xvfb xvfb(1280, 1024);
    X11Name name;
    Relay relay(Relay::Protocol::X11, socketOf(xvfb.display()), name.socket());
    DesktopRun run({{"DISPLAY", name.display()}, {"WAYLAND_DISPLAY", ""}},
                   [&] { return relay.summary(); });
    ASSERT_TRUE(run.drawing()) << "no frames" << run.story();
    const long sent = relay.bytesFromClient();
    const long swaps = run.trace().swaps();
    // Requests flowing: a few frames' worth past the start.
    ASSERT_GE(run.trace().waitFor("glfwSwapBuffers", static_cast<long>(run.trace().lines().size()),
                                  3, run.process(), run.forFrames(30)),
              0)
        << run.story();
    ASSERT_GT(relay.bytesFromClient(), sent) << run.story();
    std::cout << run.trace().swaps() - swaps << " frames while watched" << std::endl;
    // The rest of the cut, the end of the stream for reads, long after the next frame's
    // write.
    const Ending ending = run.endBy(
        "the cut", [&] { relay.cutWrites(static_cast<int>(run.endDeadline().count() / 2)); },
        Before::Drawing, EndsBy::Anything);
    ASSERT_TRUE(ending.proven()) << ending.unproven << run.story(ending.exit);
    ASSERT_GE(ending.seconds, 0) << "still running " << run.endDeadline().count()
                                 << " ms after the connection went" << run.story(ending.exit);
    std::cout << "ended " << seconds(ending.seconds) << " after the cut, with status "
              << ending.exit.status << " (signal " << ending.exit.signal << "); " << relay.summary()
              << std::endl;
    ASSERT_EQ(ending.exit.signal, 0) << "ended by a signal" << run.story(ending.exit);
    EXPECT_EQ(ending.exit.status, 1) << run.story(ending.exit);
    EXPECT_EQ(ending.exit.output, "");
    const std::string errors = withoutDriverNotes(ending.exit.errors);
    EXPECT_TRUE(xlibSaysTheServerWent(errors, false))
        << ::testing::PrintToString(errors) << run.story(ending.exit);
}

} // namespace
