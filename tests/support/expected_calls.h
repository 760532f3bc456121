// The calls the program makes around GLFW's start, which depend on the
// library's version: before 3.5 it checks the version running and looks for a dead
// window manager's mark on X11, and from 3.4 it names its window for Wayland desktops
// and asks which platform it is on. The tests run with the GLFW the program was built
// against, so its version tells which mends are built.
#pragma once

#include <string>
#include <vector>

// From glfwInit to the first window hint, on X11 (a display that works) or with no
// display at all (the library did not start).
std::vector<std::string> libraryStartCalls(bool started);
// Right before the first frame: the program asks for the Wayland surface it paces on.
std::vector<std::string> beforeTheFirstFrameCalls();
// The library's end: the program asks first whether a Wayland connection was lost.
std::vector<std::string> endCalls(bool started);
