# The window system's mends: GLFW's (or Xlib's) faults on some desktops, each made up
# for under its name in window_system.cpp or x11_dead_manager.cpp. This is their one
# list, read by the build (cmake/mends.cmake), which decides each mend's gate,
# VEXLO_MEND_<NAME>, as 0 or 1 and writes the list and what it built to mends.tsv in
# the build folder for tools/mends. docs/desktops.md gives each mend's cause and
# measurements under the same name.
#
# Each entry:
#   MENDS     what it mends
#   GLFW      the versions of GLFW's headers the program is built with that it is built
#             for: FROM, and BEFORE where a GLFW no longer needs it
#   WITH      another mend it is a part of, and is built only with
#   NEEDS     what its code links with beyond GLFW: X11 (Xlib), wayland-client
#   CASES     the ctest pattern of the cases that fail without it
#   SHOWN_BY  the build whose cases show it: default, or sanitize
#   UPSTREAM  the upstream report, or none
# A mend is built where GLFW's headers are in its range, unless the build leaves it out
# of the whole program (cmake -DVEXLO_LEAVE_OUT="name;name"), as tools/mends does to
# prove each one: the program without it must fail the mend's cases. Where they pass,
# the mend is no longer needed with that GLFW, and its range is narrowed here.

vexlo_mend(sigpipe
  MENDS "a write to an X server that has gone raises SIGPIPE, which kills the process
         before Xlib can report the loss through its I/O error path: Xlib does not
         guard its writes. The fault is Xlib's, under every GLFW."
  GLFW FROM 3.0
  CASES [[^ServerGone\.X11MidWrite( |$)]]
  SHOWN_BY default
  UPSTREAM none)

vexlo_mend(x11-dead-manager
  MENDS "GLFW reads the check window that a dead (or still starting) window manager's
         name on the root gives, finds it unmarked, leaves its X error trap set in
         glfwInit, and aborts in glfwCreateWindow. GLFW 3.5 starts past it."
  GLFW FROM 3.0 BEFORE 3.5
  NEEDS X11
  CASES [[ManagerMark\..*/(DeadManager|CheckWindowUnnamed|StartingManager)|ManagerDies]]
  SHOWN_BY default
  UPSTREAM "glfw/glfw#2601, fixed by glfw/glfw#2593")

vexlo_mend(wayland-frame-wait
  MENDS "a hidden window is shown nothing, so the compositor never says a frame was
         shown: GLFW 3.4's swap then waits without hearing a close, and GLFW 3.5 draws
         frames no one sees. The loop waits for each frame to be shown, and for a close."
  GLFW FROM 3.4
  NEEDS wayland-client
  CASES [[^Desktops/Hidden\..*Wayland( |$)]]
  SHOWN_BY default
  UPSTREAM "glfw/glfw#1350, glfw/glfw#2109")

vexlo_mend(wayland-frame-wait-end
  MENDS "the frame request still awaited when the loop ends is destroyed before
         glfwTerminate closes the connection, which would otherwise leave it behind.
         Only the sanitizers see it."
  GLFW FROM 3.4
  WITH wayland-frame-wait
  NEEDS wayland-client
  CASES [[^ServerHolds\.ACloseWhileAFrameIsAwaited]]
  SHOWN_BY sanitize
  UPSTREAM none)

vexlo_mend(wayland-lost-connection
  MENDS "when the compositor goes, GLFW retries a read that can never succeed, a swap
         after a draw that waited for a buffer breaks, and glfwTerminate waits for
         ever. A lost connection ends the loop as a close does, and the end leaves
         glfwTerminate out."
  GLFW FROM 3.4
  NEEDS wayland-client
  CASES [[^ServerGone\.WaylandWhileTheDrawWaitsForABuffer|^Desktops/StartUp\.]]
  SHOWN_BY default
  UPSTREAM none)

vexlo_mend(wayland-app-id
  MENDS "GLFW sets no Wayland app_id of its own, so a desktop cannot tie the window to
         its desktop entry: the entry's id is given (GLFW_WAYLAND_APP_ID)."
  GLFW FROM 3.4
  CASES [[^Desktops/OnDesktop\.NamedForItsLauncher.*/(Sway|KWin|GnomeShell|Weston)Wayland( |$)]]
  SHOWN_BY default
  UPSTREAM "glfw/glfw#2121, glfw/glfw#2122")

vexlo_mend(wayland-no-seat
  MENDS "GLFW 3.4 dies of SIGSEGV in glfwInit on a Wayland compositor that offers no
         seat (weston without an input device): X11 is asked for there instead."
  GLFW FROM 3.4 BEFORE 3.5
  NEEDS wayland-client
  CASES [[^Weston/WithoutASeat\.]]
  SHOWN_BY default
  UPSTREAM "glfw/glfw#2517")
