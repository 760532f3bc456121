// What a desktop without a pointer for the tests says when one is asked of it.
#include "desktop.h"

#include <stdexcept>

std::string Desktop::noPointer(ClientKind /*kind*/) const {
    return name_ + " offers the tests no pointer";
}

void Desktop::pointTo(int /*x*/, int /*y*/) {
    throw std::logic_error(noPointer(ClientKind::Wayland));
}

void Desktop::click(int /*x*/, int /*y*/, std::chrono::milliseconds /*settle*/) {
    throw std::logic_error(noPointer(ClientKind::Wayland));
}

void Desktop::drag(int /*fromX*/, int /*fromY*/, int /*toX*/, int /*toY*/,
                   std::chrono::milliseconds /*settle*/) {
    throw std::logic_error(noPointer(ClientKind::Wayland));
}

WindowPlace Desktop::place(pid_t /*program*/, ClientKind /*kind*/) {
    throw std::logic_error(name_ + " does not tell the tests where a window is");
}

Image Desktop::picture() {
    throw std::logic_error(name_ + " gives the tests no picture of its output");
}
