// Mend x11-dead-manager: GLFW's X11 start past a window manager that has died.
#pragma once

// GLFW, in the versions mends.h gives, leaves its X error trap set in glfwInit when the
// root window still names the check window of a window manager that has died, and then
// aborts in glfwCreateWindow. Called right after glfwInit: in that state it deletes the
// stale name, so that the display says what is true (no manager), and starts GLFW again.
// Anywhere else, and with another GLFW running, it does nothing.
void startAgainPastDeadWindowManager();
