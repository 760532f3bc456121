// What the compositors the tests start themselves (sway, KWin, mutter) share: how one
// is launched, stopped and reported on, what its clients start with, and the test's own
// view of the X11 windows of its Xwayland.
#pragma once

#include "desktop.h"
#include "process.h"
#include "x11_window.h"

#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

// Logical pixels: where the next output starts when this one is scaled.
int logicalWidth(int pixels, double scale);
// The pixels an output needs for that many screen coordinates at a scale.
int scaledSize(int coordinates, double scale);
std::string number(double value);
std::string firstLine(const std::string& text);
std::string readText(const std::string& path);
// A program the desktop runs once it is up, with the desktop's own environment: it
// writes where X11 clients are to find it, then waits to be ended with the desktop.
std::string writeEnvironmentHelper(const std::string& runtime);
// What a client of the desktop starts with: its runtime folder, and the Wayland socket
// or the X display (with the authority file, where its Xwayland asks for one).
std::map<std::string, std::string> clientOf(ClientKind kind, const std::string& runtime,
                                            const std::string& socket, const std::string& xDisplay,
                                            const std::string& xAuthority = "");
// A compositor's environment: its runtime folder, and its home in it (privateHomeIn),
// for the compositor and the tools and services of its session; and the GL driver the
// test runs the program under is the program's alone: the compositor takes Mesa's own
// choice, as it does on a desktop.
std::map<std::string, std::string> privateHome(const std::string& runtime);
bool installed(const std::string& program);

// Waits for a condition, polling; false when the process ends or the time is up first.
template <typename Ready>
bool waitFor(Ready ready, Process& process, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        if (!process.running() || std::chrono::steady_clock::now() > deadline) {
            return ready();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A desktop whose compositor the test starts and stops itself.
class Compositor : public Desktop {
  protected:
    // Starts the compositor and waits until it is up; one that ends first or is not up
    // in time is stopped, and its log reported.
    template <typename Ready>
    void launch(const Launch& how, Ready up, std::chrono::milliseconds within) {
        process_ = std::make_unique<Process>(how);
        pid_ = process_->pid();
        if (!waitFor(up, *process_, within)) {
            fail("did not start");
        }
    }

    [[noreturn]] void fail(const std::string& what) {
        process_->stop();
        const std::string text = log();
        cleanUp();
        throw std::runtime_error(name_ + " " + what + ": " + text);
    }

    // The compositor, then whatever is left of its session.
    void stop() {
        noteProcesses();
        process_->stop();
        cleanUp();
    }

    std::unique_ptr<Process> process_;
};

// An X11 window of a desktop's Xwayland, through the test's own client.
class XwaylandWindows {
  public:
    void use(const std::string& display, const std::string& authority) {
        display_ = display;
        authority_ = authority;
    }
    X11Client& client() {
        if (!client_) {
            client_ = std::make_unique<X11Client>(display_, authority_);
        }
        return *client_;
    }
    Window of(pid_t program) {
        const Window window = client().waitForWindow(program, std::chrono::seconds(10));
        if (window == 0) {
            throw std::runtime_error("no X11 window of process " + std::to_string(program));
        }
        return window;
    }
    void close() { client_.reset(); }

  private:
    std::string display_;
    std::string authority_;
    std::unique_ptr<X11Client> client_;
};
