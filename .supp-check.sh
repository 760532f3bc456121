#!/bin/bash
# temporary: which memcheck suppressions match on this system
set -e
tools/install-deps --test >/dev/null 2>&1
cmake --preset default >/dev/null && cmake --build build --target vexlo frame_probe -j4 >/dev/null
mkfifo /tmp/d; Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>/tmp/d 2>/dev/null & x=$!
read -r n </tmp/d
mkdir -p /tmp/xdg; chmod 700 /tmp/xdg
XDG_RUNTIME_DIR=/tmp/xdg DISPLAY=:$n LD_PRELOAD=$PWD/build/tests/libframe_probe.so PROBE_CLOCK= PROBE_FRAMES=30 \
  valgrind -v --tool=memcheck --suppressions=tests/sanitizers/memcheck.supp build/vexlo 2>&1 | grep -E "used_suppression|ERROR SUMMARY" | sort | uniq -c
kill $x
