# Fails the build where code in src/ decides by GLFW's version outside the mends' list:
#   cmake -DMENDS="name;..." -DSOURCES="file;..." -DROOT=DIR -P check_gates.cmake
# What GLFW's version changes is a mend's, and only a mend's gate says so (src/mends.cmake):
# - no GLFW version anywhere in src/: not GLFW_VERSION_*, not the running library's
#   (glfwGetVersion), not a number made of it (VEXLO_GLFW...);
# - no test of GLFW's headers in a condition (#ifdef GLFW_PLATFORM_X11, defined(GLFW_...)):
#   a named gate for an API's first version is a version test too;
# - a VEXLO_ name in a condition is a mend's gate of the list, tested with #if: #ifdef
#   and defined() take a misspelt gate, or one that is 0, for built;
# - every listed mend has code that tests its gate.
cmake_minimum_required(VERSION 3.21)
set(problems "")
set(tested "")
foreach(source IN LISTS SOURCES)
  file(RELATIVE_PATH where "${ROOT}" "${source}")
  # One list element a line: what CMake's lists would take apart (; [ ]) goes first.
  file(READ "${source}" text)
  string(REGEX REPLACE "[][;\\]" " " text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    # A line's code, without its comment.
    string(REGEX REPLACE "//.*" "" code "${line}")
    if(code MATCHES "GLFW_VERSION_[A-Z]+|glfwGetVersion|VEXLO_GLFW[A-Z_]*")
      list(APPEND problems "${where}:${number}: ${CMAKE_MATCH_0}: a GLFW version test outside the mends' list: make it a mend's gate (src/mends.cmake)")
    endif()
    # #ifdef NAME, #ifndef NAME and defined(NAME), wherever they stand.
    if(code MATCHES "(#[ \t]*(el)?ifn?def|defined)[ \t(]+(GLFW_[A-Z0-9_]+)")
      list(APPEND problems "${where}:${number}: ${CMAKE_MATCH_3}: a test of GLFW's headers outside the mends' list: make it a mend's gate (src/mends.cmake)")
    endif()
    if(NOT code MATCHES "^[ \t]*#[ \t]*(if|ifdef|ifndef|elif|elifdef|elifndef)[ \t(]")
      continue()
    endif()
    if(code MATCHES "(#[ \t]*(el)?ifn?def|defined)[ \t(]+(VEXLO_[A-Z0-9_]*)")
      list(APPEND problems "${where}:${number}: ${CMAKE_MATCH_3}: test a mend's gate with #if (0 or 1), not with #ifdef or defined()")
    endif()
    string(REGEX MATCHALL "VEXLO_[A-Z0-9_]*" names "${code}")
    foreach(gate IN LISTS names)
      string(REGEX REPLACE "^VEXLO_MEND_" "" mend "${gate}")
      string(TOLOWER "${mend}" mend)
      string(REPLACE "_" "-" mend "${mend}")
      if(gate MATCHES "^VEXLO_MEND_" AND mend IN_LIST MENDS)
        list(APPEND tested "${mend}")
      else()
        list(APPEND problems "${where}:${number}: ${gate}: no mend of src/mends.cmake has this gate")
      endif()
    endforeach()
  endforeach()
endforeach()
foreach(mend IN LISTS MENDS)
  if(NOT mend IN_LIST tested)
    list(APPEND problems "src/mends.cmake: mend ${mend}: no code in src/ tests its gate")
  endif()
endforeach()
if(problems)
  list(JOIN problems "\n" problems)
  message(FATAL_ERROR "the mends' gates in src/:\n${problems}")
endif()
