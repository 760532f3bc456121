# Every library and header the build takes from the system, the tests' too, found here.
# tools/needs.tsv gives each its purpose and Debian package, and names the variable its
# find sets.
#
# With VEXLO_CHECK_DEPS=ON the configure only looks, for tools/check-deps: every find is
# quiet, and what they saw is written to needs-found.tsv in the build folder (variable,
# tab, value: each *_FOUND, *_VERSION, *_CONSIDERED_VERSIONS, *_INCLUDE_DIR and
# *_UNUSABLE; "unneeded" for a find this build does not make, "unlooked" for one that
# pkg-config's absence kept from looking); the top CMakeLists.txt stops after this file.
option(VEXLO_CHECK_DEPS "Only look for what the build needs, for tools/check-deps" OFF)
set(vexlo_need REQUIRED)
if(VEXLO_CHECK_DEPS)
  set(vexlo_need QUIET)
  # A package's CMake files stop the configure when a file they name is gone (GLFW's
  # library, say). While looking, that package is missing instead, and the look goes on.
  function(message mode)
    if(mode STREQUAL "FATAL_ERROR" AND DEFINED CMAKE_FIND_PACKAGE_NAME)
      string(REPLACE "\n" " " said "${ARGN}")
      set(${CMAKE_FIND_PACKAGE_NAME}_FOUND FALSE PARENT_SCOPE)
      set(${CMAKE_FIND_PACKAGE_NAME}_UNUSABLE "${said}" PARENT_SCOPE)
    else()
      _message(${ARGV})
    endif()
  endfunction()
endif()

find_package(OpenGL ${vexlo_need})
find_package(glfw3 3.3 ${vexlo_need})
find_package(glm ${vexlo_need})
find_path(STB_INCLUDE_DIR stb/stb_image.h ${vexlo_need})
# Xlib, which GLFW's X11 side already brings, clears a dead window manager's mark.
find_package(X11 ${vexlo_need})
# From 3.4 GLFW speaks Wayland itself; the Wayland mends then reach the window's surface
# and connection through the Wayland client library. A look without GLFW looks for it
# too: the GLFW to come may well be a 3.4.
if(glfw3_VERSION VERSION_GREATER_EQUAL 3.4 OR (VEXLO_CHECK_DEPS AND NOT glfw3_FOUND))
  find_package(PkgConfig ${vexlo_need})
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(WAYLAND_CLIENT ${vexlo_need} IMPORTED_TARGET wayland-client)
  elseif(VEXLO_CHECK_DEPS)
    set(WAYLAND_CLIENT_FOUND unlooked) # for tools/check-deps to look for its files
  endif()
elseif(VEXLO_CHECK_DEPS)
  # The look says what this build does without, so that a need it does not write down
  # stands out as one the table and this file disagree on.
  set(WAYLAND_CLIENT_FOUND unneeded)
  if(NOT VEXLO_TESTS)
    set(PKG_CONFIG_FOUND unneeded)
  endif()
endif()

if(VEXLO_TESTS)
  find_package(GTest ${vexlo_need})
  # Xtst, with which the tests type and click, is a component of FindX11's, which leaves
  # its variable unset when it is missing.
  if(VEXLO_CHECK_DEPS AND NOT X11_Xtst_FOUND)
    set(X11_Xtst_FOUND FALSE)
  endif()
  # The desktops are driven over a private session bus (GIO).
  find_package(PkgConfig ${vexlo_need})
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(GIO ${vexlo_need} IMPORTED_TARGET gio-2.0)
    # KWin's emulated-input server (EIS) is spoken to with libei, from Debian 13 on;
    # without it the KWin rows that type on its keyboard skip.
    pkg_check_modules(LIBEI IMPORTED_TARGET libei-1.0)
  elseif(VEXLO_CHECK_DEPS)
    set(GIO_FOUND unlooked) # for tools/check-deps to look for their files
    set(LIBEI_FOUND unlooked)
  endif()
  # The Wayland tests' seat module is built where weston's plugin headers are (the
  # libweston-N of the weston installed), else its cases skip.
  file(GLOB weston_include_dirs /usr/include/libweston-*)
  list(SORT weston_include_dirs COMPARE NATURAL ORDER DESCENDING)
  find_path(WESTON_INCLUDE_DIR libweston/libweston.h PATHS ${weston_include_dirs})
  find_path(PIXMAN_INCLUDE_DIR pixman.h PATH_SUFFIXES pixman-1)
endif()

if(VEXLO_CHECK_DEPS)
  get_cmake_property(variables VARIABLES)
  set(saw "")
  foreach(variable IN LISTS variables)
    if(variable MATCHES "_(FOUND|VERSION|CONSIDERED_VERSIONS|INCLUDE_DIR|UNUSABLE)$")
      string(APPEND saw "${variable}\t${${variable}}\n")
    endif()
  endforeach()
  file(WRITE "${PROJECT_BINARY_DIR}/needs-found.tsv" "${saw}")
endif()
