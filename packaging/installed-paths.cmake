# Run at install time: writes and installs the files that name installed paths
# (the launcher, the desktop entry and the manual page) for this
# CMAKE_INSTALL_PREFIX, and the compressed changelog. The caller sets VEXLO_SOURCE
# and VEXLO_BUILD (folders), VEXLO_BINDIR, VEXLO_DATADIR, VEXLO_PROGRAMDIR,
# VEXLO_APPDIR, VEXLO_MANDIR and VEXLO_DOCDIR (relative to the prefix),
# VEXLO_APP_ID, VEXLO_AUTHORS, PROJECT_VERSION, VEXLO_RELEASE_DATE and VEXLO_RELEASE_DAY.
set(launcher "${CMAKE_INSTALL_PREFIX}/${VEXLO_BINDIR}/vexlo")
set(data "${CMAKE_INSTALL_PREFIX}/${VEXLO_DATADIR}")
set(program "${CMAKE_INSTALL_PREFIX}/${VEXLO_PROGRAMDIR}/vexlo")
# A folder of this install's own, since installs to several prefixes may run at once.
string(RANDOM LENGTH 16 run)
set(VEXLO_GENERATED "${VEXLO_BUILD}/installing-${run}")
file(MAKE_DIRECTORY "${VEXLO_GENERATED}")

# sh: single quotes, with a quote in a path written as '\''.
function(sh_quoted var text)
  string(REPLACE "'" "'\\''" text "${text}")
  set(${var} "'${text}'" PARENT_SCOPE)
endfunction()
sh_quoted(VEXLO_DATADIR_QUOTED "${data}")
sh_quoted(VEXLO_PROGRAM_QUOTED "${program}")
configure_file("${VEXLO_SOURCE}/vexlo.in" "${VEXLO_GENERATED}/vexlo" @ONLY)

# Desktop entry: Exec= is one double-quoted argument, in which " ` $ and \ take a
# backslash, and % is doubled; then, as in every value, each backslash is doubled.
string(REGEX REPLACE "([\"`$\\])" "\\\\\\1" exec "${launcher}")
string(REPLACE "%" "%%" exec "${exec}")
string(REPLACE "\\" "\\\\" exec "\"${exec}\"")
string(REPLACE "\\" "\\\\" VEXLO_ENTRY_PATH "${data}")
set(VEXLO_ENTRY_EXEC "${exec}")
configure_file("${VEXLO_SOURCE}/vexlo.desktop.in" "${VEXLO_GENERATED}/${VEXLO_APP_ID}.desktop"
               @ONLY)

# Manual page: a backslash is \e and a minus sign \- in roff.
string(REPLACE "\\" "\\e" VEXLO_MAN_DATADIR "${data}")
string(REPLACE "-" "\\-" VEXLO_MAN_DATADIR "${VEXLO_MAN_DATADIR}")
configure_file("${VEXLO_SOURCE}/vexlo.1.in" "${VEXLO_GENERATED}/vexlo.1" @ONLY)

# Debian wants both compressed, without a time stamp (gzip -n) so that the
# package is reproducible.
configure_file("${VEXLO_SOURCE}/changelog.in" "${VEXLO_GENERATED}/changelog" @ONLY)
foreach(file vexlo.1 changelog)
  execute_process(COMMAND gzip -9n -c "${VEXLO_GENERATED}/${file}"
                  OUTPUT_FILE "${VEXLO_GENERATED}/${file}.gz" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# file(INSTALL) adds DESTDIR and lists the files in the install manifest, as
# install() rules do.
file(INSTALL "${VEXLO_GENERATED}/vexlo" TYPE PROGRAM
     DESTINATION "${CMAKE_INSTALL_PREFIX}/${VEXLO_BINDIR}")
file(INSTALL "${VEXLO_GENERATED}/${VEXLO_APP_ID}.desktop" TYPE FILE
     DESTINATION "${CMAKE_INSTALL_PREFIX}/${VEXLO_APPDIR}")
file(INSTALL "${VEXLO_GENERATED}/vexlo.1.gz" TYPE FILE
     DESTINATION "${CMAKE_INSTALL_PREFIX}/${VEXLO_MANDIR}")
file(INSTALL "${VEXLO_GENERATED}/changelog.gz" TYPE FILE
     DESTINATION "${CMAKE_INSTALL_PREFIX}/${VEXLO_DOCDIR}")
file(REMOVE_RECURSE "${VEXLO_GENERATED}")
