// A private D-Bus session bus for one desktop, as a login session has one: the
// compositors that need it (KWin, mutter) are reached through it, and the tests
// drive them over it.
#pragma once

#include "process.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>

// GLib stays out of this header: only the .cpp speaks GVariant.
struct _GDBusConnection;
struct _GVariant;

class SessionBus {
  public:
    // Starts dbus-daemon and connects to it; throws if it does not come up. The services
    // it starts (xfconfd) get these changes to the environment, their settings' folders.
    explicit SessionBus(const std::map<std::string, std::string>& env = {});
    ~SessionBus(); // closes the connection and stops the daemon by its process id
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    const std::string& address() const { return address_; }
    pid_t pid() const { return daemon_->pid(); }

    // One method call, its arguments in GVariant text format ("(uint32 3, true)", or
    // "" for none); the reply in the same format. Throws with D-Bus's message on an
    // error reply.
    std::string call(const std::string& service, const std::string& path,
                     const std::string& interface, const std::string& method,
                     const std::string& arguments = "",
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The same, the reply as GLib's value (the caller unrefs it).
    _GVariant* callForValue(const std::string& service, const std::string& path,
                            const std::string& interface, const std::string& method,
                            const std::string& arguments = "",
                            std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Whether a name has an owner on the bus (a service is up).
    bool hasOwner(const std::string& name);

  private:
    std::unique_ptr<Process> daemon_;
    std::string address_;
    _GDBusConnection* connection_ = nullptr;
};
