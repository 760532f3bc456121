// Mend x11-dead-manager: GLFW's X11 start past a window manager that has died.
#pragma once

#include "mend_gates.h"

// GLFW, in the versions src/mends.cmake gives, leaves its X error trap set in glfwInit
// when the root window still names the check window of a window manager that has died,
// and then aborts in glfwCreateWindow. Called right after glfwInit: where it finds the
// trap left set it deletes the stale name, so that the display says what is true (no
// manager), and starts GLFW again. Anywhere else, and with a GLFW that leaves no trap
// set, it does nothing.
#if VEXLO_MEND_X11_DEAD_MANAGER
void startAgainPastDeadWindowManager();
#else
inline void startAgainPastDeadWindowManager() {}
#endif
