// dbus-daemon prints the address it listens on to a descriptor it is given, once
// it is ready; GDBus then connects as any session program does.
#include "session_bus.h"

#include <gio/gio.h>

#include <stdexcept>
#include <unistd.h>

// Runs a private bus daemon and makes blocking calls on it over one connection. The constructor
// must finish its steps in order: daemon started, address read, connection made. After that every
// request goes through callForValue, which parses the argument text, sends the call and turns a
// failure into an exception. call prints that reply as text, and hasOwner searches the printed
// text.
SessionBus::SessionBus(const std::map<std::string, std::string>& env) {
    int fds[2];
    if (pipe(fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    Launch launch;
    launch.command = {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                      "--print-address=" + std::to_string(fds[1])};
    // As root outside a login session it notes that it cannot raise its descriptor
    // limit: its own business, thrown away.
    launch.keepOutput = false;
    launch.keepDescriptor = fds[1];
    launch.env = env;
    // Set after the copy of env, so it replaces an entry the caller may have passed.
    launch.env["DBUS_SESSION_BUS_ADDRESS"] = "";
    daemon_ = std::make_unique<Process>(launch);
    // With this end still open here, the read below would never see end of file if the daemon died
    // before printing, and would block.
    close(fds[1]);
    char c = 0;
    // Stops at the newline rather than at end of file, since the daemon may hold its end open
    // while it runs.
    while (read(fds[0], &c, 1) == 1 && c != '\n') {
        address_ += c;
    }
    close(fds[0]);
    if (address_.empty()) {
        throw std::runtime_error("dbus-daemon did not start (package dbus-daemon)");
    }
    GError* error = nullptr;
    // GLib's flags are meant to be combined, into values no one enumerator has.
    const auto flags =
        static_cast<GDBusConnectionFlags>( // NOLINT(clang-analyzer-optin.core.EnumCastOutOfRange)
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    connection_ =
        g_dbus_connection_new_for_address_sync(address_.c_str(), flags, nullptr, nullptr, &error);
    if (connection_ == nullptr) {
        const std::string message = error != nullptr ? error->message : "?";
        g_clear_error(&error);
        // A constructor that throws gets no destructor call, so the daemon is stopped here.
        daemon_->stop();
        throw std::runtime_error("cannot connect to the session bus: " + message);
    }
}

SessionBus::~SessionBus() {
    if (connection_ != nullptr) {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
    daemon_->stop();
}

std::string SessionBus::call(const std::string& service, const std::string& path,
                             const std::string& interface, const std::string& method,
                             const std::string& arguments, std::chrono::milliseconds timeout) {
    GVariant* reply = callForValue(service, path, interface, method, arguments, timeout);
    // TRUE adds type annotations, so an unsigned 5 prints as "(uint32 5,)" and not "(5,)".
    gchar* text = g_variant_print(reply, TRUE);
    std::string result = text;
    g_free(text);
    g_variant_unref(reply);
    return result;
}

GVariant* SessionBus::callForValue(const std::string& service, const std::string& path,
                                   const std::string& interface, const std::string& method,
                                   const std::string& arguments,
                                   std::chrono::milliseconds timeout) {
    GError* error = nullptr;
    GVariant* parameters = nullptr;
    if (!arguments.empty()) {
        // With no expected type given, the text alone decides: "3" becomes an int32, so other
        // integer types need their prefix.
        parameters = g_variant_parse(nullptr, arguments.c_str(), nullptr, nullptr, &error);
        if (parameters == nullptr) {
            const std::string message = error->message;
            g_clear_error(&error);
            throw std::runtime_error("bad D-Bus arguments " + arguments + ": " + message);
        }
    }
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, service.c_str(), path.c_str(), interface.c_str(), method.c_str(), parameters,
        nullptr, G_DBUS_CALL_FLAGS_NONE, static_cast<int>(timeout.count()), nullptr, &error);
    // A timeout ends here too, not only an error reply.
    if (reply == nullptr) {
        const std::string message = error != nullptr ? error->message : "?";
        g_clear_error(&error);
        throw std::runtime_error(interface + "." + method + " failed: " + message);
    }
    return reply;
}

bool SessionBus::hasOwner(const std::string& name) {
    try {
        // The trailing comma makes a one-element tuple; the reply prints as "(true,)" or
        // "(false,)".
        return call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "NameHasOwner", "('" + name + "',)")
                   .find("true") != std::string::npos;
    } catch (const std::runtime_error&) {
        // A failed call counts as no owner, so callers can ask repeatedly while a service starts.
        return false;
    }
}
