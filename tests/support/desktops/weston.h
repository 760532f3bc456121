// A private headless Wayland compositor for one test: weston with its own runtime
// folder and socket, optionally with Xwayland for X11 clients, and with the tests'
// seat module, which gives it a keyboard and a way to type and close (weston_seat.c).
#pragma once

#include "desktop.h"
#include "process.h"

#include <map>
#include <memory>
#include <string>

struct WestonOptions {
    // Its program; empty for the weston entry's (desktops.cpp).
    std::string program;
    int width = 1200; // output size in screen coordinates
    int height = 800;
    int scale = 1;
    std::string shell = "desktop"; // or "kiosk"
    bool xwayland = false;
    std::string seatModule;     // a module that adds a seat, when the clients need one
    bool traceRequests = false; // the clients' requests in the log (its "proto" scope)
    // Rendered in software and open to the screenshooter (its debug protocols), for
    // picture(); otherwise the headless output is never drawn.
    bool pictures = false;
};

class Weston : public Desktop {
  public:
    // Starts weston and waits for its socket; throws if it does not come up.
    explicit Weston(const WestonOptions& options);
    ~Weston() override; // stops it by its process id and removes its runtime folder

    // What a client needs to reach it: natively through WAYLAND_DISPLAY, or as an X11
    // client through Xwayland's DISPLAY (Wayland's variable then unset).
    std::map<std::string, std::string> nativeClient() const;
    std::map<std::string, std::string> x11Client();
    std::map<std::string, std::string> client(ClientKind kind) override;

    std::string cannot(Act act, ClientKind kind) const override;
    void close(pid_t program, ClientKind kind) override;
    void typeEscape(pid_t program, ClientKind kind, std::chrono::milliseconds settle) override;
    WindowFacts facts(pid_t program, ClientKind kind) override;

    // The seat module's pointer; the place of the window with the keyboard focus; and
    // weston's own screenshooter's picture.
    std::string noPointer(ClientKind kind) const override;
    void pointTo(int x, int y) override;
    void button(bool pressed) override;
    WindowPlace place(pid_t program, ClientKind kind) override;
    Image picture() override;

  private:
    void command(const std::string& line); // to the seat module
    WestonOptions options_;
    std::unique_ptr<Process> process_;
    std::string socket_;
    std::string xDisplay_;
};

// Whether weston is installed here.
bool westonInstalled();
// The seat module the tests built, or empty when there are no libweston headers.
std::string westonSeatModule();
