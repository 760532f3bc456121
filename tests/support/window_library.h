// The GLFW the tests run with, which is the one the program runs with: its
// version, and what that version can do.
#pragma once

#include <string>

struct LibraryVersion {
    int major = 0;
    int minor = 0;
    int revision = 0;
    bool atLeast(int wantedMajor, int wantedMinor) const {
        return major > wantedMajor || (major == wantedMajor && minor >= wantedMinor);
    }
    std::string text() const; // "3.4.0"
};
LibraryVersion windowLibrary();

// It speaks Wayland itself from 3.4 on; before, only X11 (through Xwayland on a
// Wayland desktop).
bool librarySpeaksWayland();
// Why a native Wayland client cannot run here, for a skip; empty when it can.
std::string noNativeWayland();
