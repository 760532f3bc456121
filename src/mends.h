// The window system's mends, one entry each: GLFW's (or Xlib's) faults on some desktops,
// each made up for under its name in window_system.cpp or x11_dead_manager.cpp.
//
// This is their one list. An entry gives the mend's name, what it mends, the GLFW
// versions it is built for (VEXLO_GLFW_<NAME>_FROM up to, not with, _BEFORE; 3.4 is 304),
// the ctest pattern of the cases that fail without it, the build that shows them, and
// the upstream report where there is one. docs/desktops.md gives each one's cause and
// measurements under the same name, and tools/mends checks it against this list.
//
// A mend is built where GLFW's headers are in its range, unless the build leaves it out
// (cmake -DVEXLO_LEAVE_OUT="name;name"), which tools/mends does to prove each one: the
// program without it must fail the mend's cases. Where they pass, the mend is no longer
// needed with that GLFW, and its range is narrowed here.
#pragma once

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

// The GLFW headers' version as one number: 3.4 is 304.
#define VEXLO_GLFW (GLFW_VERSION_MAJOR * 100 + GLFW_VERSION_MINOR)
// GLFW speaks Wayland itself from 3.4 on; the Wayland client library is then linked too.
#define VEXLO_GLFW_SPEAKS_WAYLAND (VEXLO_GLFW >= 304)

// Whether the mend NAME is built: its range holds and the build does not leave it out.
#define VEXLO_BUILDS(NAME)                                                                         \
    (VEXLO_GLFW >= VEXLO_GLFW_##NAME##_FROM && VEXLO_GLFW < VEXLO_GLFW_##NAME##_BEFORE &&          \
     !VEXLO_LEAVE_OUT_##NAME)

// Mend sigpipe: a write to an X server that has gone raises SIGPIPE, which kills the
// process before Xlib can report the loss through its I/O error path; Xlib does not
// guard its writes. The fault is Xlib's, under every GLFW.
//   Cases: ^ServerGone\.X11MidWrite( |$)
//   Shown by: default
//   Upstream: none
#define VEXLO_GLFW_SIGPIPE_FROM 300
#define VEXLO_GLFW_SIGPIPE_BEFORE 10000
#if VEXLO_BUILDS(SIGPIPE)
#define VEXLO_MEND_SIGPIPE
#endif

// Mend x11-dead-manager: GLFW reads the check window that a dead (or still starting)
// window manager's name on the root gives, finds it unmarked, leaves its X error trap set
// in glfwInit, and aborts in glfwCreateWindow. GLFW 3.5 starts past it.
//   Cases: ManagerMark\..*/(DeadManager|CheckWindowUnnamed|StartingManager)|ManagerDies
//   Shown by: default
//   Upstream: glfw/glfw#2601, fixed by glfw/glfw#2593
#define VEXLO_GLFW_X11_DEAD_MANAGER_FROM 300
#define VEXLO_GLFW_X11_DEAD_MANAGER_BEFORE 305
#if VEXLO_BUILDS(X11_DEAD_MANAGER)
#define VEXLO_MEND_X11_DEAD_MANAGER
#endif

// Mend wayland-frame-wait: a hidden window is shown nothing, so the compositor never says
// a frame was shown; GLFW 3.4's swap then waits without hearing a close, and GLFW 3.5
// draws frames no one sees. The loop waits for each frame to be shown, and for a close.
//   Cases: ^Desktops/Hidden\..*Wayland( |$)
//   Shown by: default
//   Upstream: glfw/glfw#1350, glfw/glfw#2109
#define VEXLO_GLFW_WAYLAND_FRAME_WAIT_FROM 304
#define VEXLO_GLFW_WAYLAND_FRAME_WAIT_BEFORE 10000
#if VEXLO_BUILDS(WAYLAND_FRAME_WAIT)
#define VEXLO_MEND_WAYLAND_FRAME_WAIT
#endif

// Mend wayland-frame-wait-end: the frame request still awaited when the loop ends is
// destroyed before glfwTerminate closes the connection, which would otherwise leave it
// behind. Only the sanitizers see it. Part of wayland-frame-wait, and built with it.
//   Cases: ^ServerHolds\.ACloseWhileAFrameIsAwaited
//   Shown by: sanitize
//   Upstream: none
#define VEXLO_GLFW_WAYLAND_FRAME_WAIT_END_FROM 304
#define VEXLO_GLFW_WAYLAND_FRAME_WAIT_END_BEFORE 10000
#if VEXLO_BUILDS(WAYLAND_FRAME_WAIT_END) && defined(VEXLO_MEND_WAYLAND_FRAME_WAIT)
#define VEXLO_MEND_WAYLAND_FRAME_WAIT_END
#endif

// Mend wayland-lost-connection: when the compositor goes, GLFW retries a read that can
// never succeed, a swap after a draw that waited for a buffer breaks, and glfwTerminate
// waits for ever. A lost connection ends the loop as a close does, and the end leaves
// glfwTerminate out.
//   Cases: ^ServerGone\.WaylandWhileTheDrawWaitsForABuffer|^Desktops/StartUp\.
//   Shown by: default
//   Upstream: none
#define VEXLO_GLFW_WAYLAND_LOST_CONNECTION_FROM 304
#define VEXLO_GLFW_WAYLAND_LOST_CONNECTION_BEFORE 10000
#if VEXLO_BUILDS(WAYLAND_LOST_CONNECTION)
#define VEXLO_MEND_WAYLAND_LOST_CONNECTION
#endif

// Mend wayland-app-id: GLFW sets no Wayland app_id of its own, so a desktop cannot tie the
// window to its desktop entry; the entry's id is given (GLFW_WAYLAND_APP_ID, from 3.4).
//   Cases: ^Desktops/OnDesktop\.NamedForItsLauncher.*/(Sway|KWin|GnomeShell|Weston)Wayland( |$)
//   Shown by: default
//   Upstream: glfw/glfw#2121, glfw/glfw#2122
#define VEXLO_GLFW_WAYLAND_APP_ID_FROM 304
#define VEXLO_GLFW_WAYLAND_APP_ID_BEFORE 10000
#if VEXLO_BUILDS(WAYLAND_APP_ID)
#define VEXLO_MEND_WAYLAND_APP_ID
#endif

// Mend wayland-no-seat: GLFW 3.4 dies of SIGSEGV in glfwInit on a Wayland compositor that
// offers no seat (weston without an input device); X11 is asked for there instead.
//   Cases: ^Weston/WithoutASeat\.
//   Shown by: default
//   Upstream: glfw/glfw#2517
#define VEXLO_GLFW_WAYLAND_NO_SEAT_FROM 304
#define VEXLO_GLFW_WAYLAND_NO_SEAT_BEFORE 305
#if VEXLO_BUILDS(WAYLAND_NO_SEAT)
#define VEXLO_MEND_WAYLAND_NO_SEAT
#endif
