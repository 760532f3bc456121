#!/bin/sh
# Runs a test program in a home of its own and, when it ends with a status other than 0,
# says so after its output: ctest's skip expression outweighs the status, and the skip
# check reads this line. A signal is passed on, so that ctest fails the test itself.
#
# The suite touches nothing of its user's: the program's HOME is a fresh empty folder,
# its XDG base folders in it where the rules put them by default (named, as Mesa 22
# takes the password file's home over HOME when XDG_CACHE_HOME is unset), none of the
# caller's search folders or session (its bus, its displays); and a file or folder left
# there fails it, each named. Every program the tests start has a home of its own
# (privateHomeIn, tests/support/workdir.h), so nothing should be.
home=$(mktemp -d "${TMPDIR:-/tmp}/vexlo-home-XXXXXX") || exit 125
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state"
unset XDG_CONFIG_DIRS XDG_DATA_DIRS DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER DISPLAY \
    WAYLAND_DISPLAY XAUTHORITY
"$@"
status=$?
left=$(cd "$home" && find . -mindepth 1 \( -type d -empty -o ! -type d \) | sed 's|^\./||' | sort)
rm -rf "$home"
if [ -n "$left" ]; then
    echo "the test left these in its HOME, a fresh empty folder, which the suite must not touch:"
    echo "$left" | sed 's/^/  /'
    [ "$status" -eq 0 ] && exit 1
fi
[ "$status" -eq 0 ] && exit 0
echo "the test program ended with status $status"
if [ "$status" -gt 128 ]; then
    kill -s "$(kill -l "$status")" "$$"
fi
exit "$status"
