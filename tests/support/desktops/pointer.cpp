// The person's mouse, made of a desktop's pointer moves and button; and what a desktop
// without a pointer for the tests says when one is asked of it.
#include "desktop.h"

#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

std::string Desktop::noPointer(ClientKind /*kind*/) const {
    return name_ + " offers the tests no pointer";
}

void Desktop::pointTo(int /*x*/, int /*y*/) {
    throw std::logic_error(noPointer(ClientKind::Wayland));
}

void Desktop::button(bool /*pressed*/) {
    throw std::logic_error(noPointer(ClientKind::Wayland));
}

void Desktop::click(int x, int y, std::chrono::milliseconds settle) {
    // Onto the button and over it, as a hand arrives: GTK's buttons take a click only
    // once the pointer has moved on them.
    pointTo(x - 4, y);
    std::this_thread::sleep_for(settle);
    pointTo(x, y);
    std::this_thread::sleep_for(settle);
    button(true);
    std::this_thread::sleep_for(settle / 4);
    button(false);
}

void Desktop::drag(int fromX, int fromY, int toX, int toY, std::chrono::milliseconds settle,
                   const std::function<bool()>& followed, std::chrono::milliseconds within) {
    pointTo(fromX, fromY);
    std::this_thread::sleep_for(settle);
    button(true);
    // The program hears the press and asks the desktop to move or resize the window;
    // the desktop's grab then follows the pointer from where it is.
    std::this_thread::sleep_for(settle);
    const int steps = 10;
    for (int step = 1; step <= steps; ++step) {
        pointTo(fromX + (toX - fromX) * step / steps, fromY + (toY - fromY) * step / steps);
        std::this_thread::sleep_for(settle / steps);
    }
    std::this_thread::sleep_for(settle);
    // A busy desktop may take the move only once the pointer is there, as a hand holds on
    // until the window has come: a grab taken after the release is dropped, and one taken
    // late moves the window on the next motion, which the nudges give it.
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!followed() && std::chrono::steady_clock::now() < deadline) {
        pointTo(toX + 1, toY);
        std::this_thread::sleep_for(settle / steps);
        pointTo(toX, toY);
        std::this_thread::sleep_for(settle / steps);
    }
    button(false);
}

WindowPlace Desktop::place(pid_t /*program*/, ClientKind /*kind*/) {
    throw std::logic_error(name_ + " does not tell the tests where a window is");
}

Image Desktop::picture() {
    throw std::logic_error(name_ + " gives the tests no picture of its output");
}
