// Read from the library itself, linked into the tests as into the program.
#include "window_library.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

std::string LibraryVersion::text() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(revision);
}

LibraryVersion windowLibrary() {
    LibraryVersion v;
    glfwGetVersion(&v.major, &v.minor, &v.revision);
    return v;
}

bool librarySpeaksWayland() {
    return windowLibrary().atLeast(3, 4);
}

std::string noNativeWayland() {
    if (librarySpeaksWayland()) {
        return "";
    }
    return "GLFW " + windowLibrary().text() +
           " speaks X11 only: native Wayland needs GLFW 3.4 (Debian 13)";
}
