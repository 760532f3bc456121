// The calls the program makes around GLFW's start, its frames and its end, which
// depend on the mends it was built with: the list the program's build wrote
// (mends.tsv beside it) says which. The x11-dead-manager mend looks for a dead window
// manager's mark on X11 after glfwInit, wayland-app-id names the window for Wayland
// desktops, and the frames' and the end's Wayland mends ask which platform GLFW is on.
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
