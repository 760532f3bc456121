# The window system's mends, read from their list (src/mends.cmake). Each mend's gate is
# decided here once, 0 or 1, for the whole program: every target that includes
# mend_gates.h sees the same gates. A mend's range is a range of the GLFW headers the
# program is built with; the generated header stops the build if the compiler is given
# other headers than the ones the gates were decided for.
#
# Written to the build folder:
#   generated/mend_gates.h  VEXLO_MEND_<NAME> 0 or 1, tested with #if: -Werror=undef
#                           makes a misspelt name an error
#   mends.tsv               the list and what this build built of it, for tools/mends
#                           and for the tests that expect the mends' calls
#   same-program.cmake      cmake -C FILE: the program alone, built as this build builds
#                           it (tools/mends builds it again without a mend)

set(VEXLO_LEAVE_OUT "" CACHE STRING "Mends of src/mends.cmake to leave out of the whole program")

set(vexlo_mends_list "${PROJECT_SOURCE_DIR}/src/mends.cmake")
set(vexlo_mends "")

# One entry of the list, checked as it is read.
function(vexlo_mend name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "MENDS;WITH;SHOWN_BY;UPSTREAM;CASES" "GLFW;NEEDS")
  set(where "src/mends.cmake: mend ${name}")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${where}: unknown words ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT name MATCHES "^[a-z0-9]+(-[a-z0-9]+)*$")
    message(FATAL_ERROR "${where}: a name is lower-case words joined by '-'")
  endif()
  if(name IN_LIST vexlo_mends)
    message(FATAL_ERROR "${where}: listed twice")
  endif()
  foreach(field MENDS CASES SHOWN_BY UPSTREAM GLFW)
    if(NOT arg_${field})
      message(FATAL_ERROR "${where}: ${field} is missing")
    endif()
  endforeach()
  if(NOT arg_SHOWN_BY MATCHES "^(default|sanitize)$")
    message(FATAL_ERROR "${where}: SHOWN_BY is default or sanitize, not ${arg_SHOWN_BY}")
  endif()
  cmake_parse_arguments(range "" "FROM;BEFORE" "" ${arg_GLFW})
  if(range_UNPARSED_ARGUMENTS OR NOT range_FROM MATCHES "^3\\.[0-9]+$"
     OR NOT "${range_BEFORE}" MATCHES "^(3\\.[0-9]+)?$")
    message(FATAL_ERROR "${where}: GLFW is FROM 3.N, then BEFORE 3.N where it ends")
  endif()
  if(arg_WITH AND NOT arg_WITH IN_LIST vexlo_mends)
    message(FATAL_ERROR "${where}: WITH names ${arg_WITH}, which is not listed before it")
  endif()
  foreach(need IN LISTS arg_NEEDS)
    if(NOT need MATCHES "^(X11|wayland-client)$")
      message(FATAL_ERROR "${where}: NEEDS X11 or wayland-client, not ${need}")
    endif()
  endforeach()
  # One line of text each, for the tables.
  string(REGEX REPLACE "[ \t\r\n]+" " " arg_MENDS "${arg_MENDS}")
  foreach(field MENDS CASES SHOWN_BY UPSTREAM WITH NEEDS)
    set_property(GLOBAL PROPERTY "vexlo_mend_${name}_${field}" "${arg_${field}}")
  endforeach()
  set_property(GLOBAL PROPERTY "vexlo_mend_${name}_FROM" "${range_FROM}")
  set_property(GLOBAL PROPERTY "vexlo_mend_${name}_BEFORE" "${range_BEFORE}")
  set(vexlo_mends ${vexlo_mends} ${name} PARENT_SCOPE)
endfunction()

include("${vexlo_mends_list}")

# The version of GLFW's headers, as glfw3.h defines it.
get_target_property(glfw_include_dirs glfw INTERFACE_INCLUDE_DIRECTORIES)
set(glfw_header "")
foreach(dir IN LISTS glfw_include_dirs CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
  if(NOT glfw_header AND EXISTS "${dir}/GLFW/glfw3.h")
    set(glfw_header "${dir}/GLFW/glfw3.h")
  endif()
endforeach()
if(NOT glfw_header)
  message(FATAL_ERROR "GLFW's glfw3.h is not under its include folders (${glfw_include_dirs})")
endif()
set(glfw_headers "")
foreach(part MAJOR MINOR REVISION)
  file(STRINGS "${glfw_header}" line REGEX "^#define GLFW_VERSION_${part} +[0-9]+")
  string(REGEX REPLACE "^#define GLFW_VERSION_${part} +([0-9]+).*" "\\1" glfw_${part} "${line}")
  list(APPEND glfw_headers "${glfw_${part}}")
endforeach()
list(JOIN glfw_headers "." glfw_headers)
if(NOT glfw_headers MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "${glfw_header} gives no version GLFW_VERSION_MAJOR.MINOR.REVISION")
endif()

foreach(name IN LISTS VEXLO_LEAVE_OUT)
  if(NOT name IN_LIST vexlo_mends)
    message(FATAL_ERROR "VEXLO_LEAVE_OUT: src/mends.cmake lists no mend named ${name}")
  endif()
endforeach()

# Each gate, in the list's order (a mend WITH another comes after it).
set(vexlo_mends_built "")
set(vexlo_mends_needs "")
set(gates "")
set(rows "name\tbuilt\twhy\tglfw_headers\tglfw_from\tglfw_before\twith\tshown_by\tcases\tupstream\tmends\n")
foreach(name IN LISTS vexlo_mends)
  foreach(field MENDS CASES SHOWN_BY UPSTREAM WITH NEEDS FROM BEFORE)
    get_property(${field} GLOBAL PROPERTY "vexlo_mend_${name}_${field}")
  endforeach()
  set(built 0)
  if(glfw_headers VERSION_LESS FROM OR (BEFORE AND NOT glfw_headers VERSION_LESS BEFORE))
    set(why "GLFW ${glfw_headers} is outside its range")
  elseif(name IN_LIST VEXLO_LEAVE_OUT)
    set(why "left out (VEXLO_LEAVE_OUT)")
  elseif(WITH AND NOT WITH IN_LIST vexlo_mends_built)
    set(why "part of ${WITH}, which is not built")
  else()
    set(built 1)
    set(why "built")
    list(APPEND vexlo_mends_built ${name})
    list(APPEND vexlo_mends_needs ${NEEDS})
  endif()
  string(TOUPPER "VEXLO_MEND_${name}" gate)
  string(REPLACE "-" "_" gate "${gate}")
  string(APPEND gates "#define ${gate} ${built} // ${why}\n")
  string(APPEND rows "${name}\t${built}\t${why}\t${glfw_headers}\t${FROM}\t${BEFORE}\t${WITH}"
         "\t${SHOWN_BY}\t${CASES}\t${UPSTREAM}\t${MENDS}\n")
endforeach()
list(REMOVE_DUPLICATES vexlo_mends_needs)

# Written only when they change, so that an unchanged configuration rebuilds nothing.
function(vexlo_write_if_changed path content)
  set(old "")
  if(EXISTS "${path}")
    file(READ "${path}" old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE "${path}" "${content}")
  endif()
endfunction()

set(vexlo_mend_gates_dir "${PROJECT_BINARY_DIR}/generated")
vexlo_write_if_changed("${vexlo_mend_gates_dir}/mend_gates.h" "\
// Generated by the build from src/mends.cmake: each mend's gate, 1 where this build
// builds it. Test a gate with #if, never #ifdef: a misspelt name is then an error.
#pragma once

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#if GLFW_VERSION_MAJOR != ${glfw_MAJOR} || GLFW_VERSION_MINOR != ${glfw_MINOR} || \\
    GLFW_VERSION_REVISION != ${glfw_REVISION}
#error \"the mends' gates were decided for GLFW ${glfw_headers}'s headers (${glfw_header}); configure again\"
#endif

${gates}")
vexlo_write_if_changed("${PROJECT_BINARY_DIR}/mends.tsv" "${rows}")
vexlo_write_if_changed("${PROJECT_BINARY_DIR}/same-program.cmake" "\
# Generated by the build: cmake -C this file builds the program alone as this build does,
# in a new build folder or again in one it made.
set(CMAKE_BUILD_TYPE \"${CMAKE_BUILD_TYPE}\" CACHE STRING \"\" FORCE)
set(CMAKE_C_COMPILER \"${CMAKE_C_COMPILER}\" CACHE FILEPATH \"\" FORCE)
set(CMAKE_CXX_COMPILER \"${CMAKE_CXX_COMPILER}\" CACHE FILEPATH \"\" FORCE)
set(VEXLO_SANITIZE \"${VEXLO_SANITIZE}\" CACHE BOOL \"\" FORCE)
set(VEXLO_WERROR \"${VEXLO_WERROR}\" CACHE BOOL \"\" FORCE)
set(VEXLO_APP_ID \"${VEXLO_APP_ID}\" CACHE STRING \"\" FORCE)
set(VEXLO_TESTS OFF CACHE BOOL \"\" FORCE)
set(VEXLO_BENCH OFF CACHE BOOL \"\" FORCE)
")

# The gates for every target of the program, and for the tests' support.
add_library(vexlo_mend_gates INTERFACE)
target_include_directories(vexlo_mend_gates INTERFACE "${vexlo_mend_gates_dir}")
target_compile_options(vexlo_mend_gates INTERFACE -Werror=undef)

# What no compiler can see: a test of GLFW's version in src/ outside the gates, a gate
# tested with #ifdef, a gate no mend has, and a listed mend that no code tests. Checked
# on every build that changes a source.
file(GLOB vexlo_gated_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/*.cpp"
     "${PROJECT_SOURCE_DIR}/src/*.h")
add_custom_command(
  OUTPUT "${vexlo_mend_gates_dir}/gates-checked"
  COMMAND "${CMAKE_COMMAND}" "-DMENDS=${vexlo_mends}" "-DSOURCES=${vexlo_gated_sources}"
          "-DROOT=${PROJECT_SOURCE_DIR}" -P "${PROJECT_SOURCE_DIR}/cmake/check_gates.cmake"
  COMMAND "${CMAKE_COMMAND}" -E touch "${vexlo_mend_gates_dir}/gates-checked"
  DEPENDS ${vexlo_gated_sources} "${PROJECT_SOURCE_DIR}/cmake/check_gates.cmake"
  COMMENT "Checking the mends' gates in src/"
  VERBATIM)
add_custom_target(vexlo_gates_checked DEPENDS "${vexlo_mend_gates_dir}/gates-checked")
add_dependencies(vexlo_mend_gates vexlo_gates_checked)
