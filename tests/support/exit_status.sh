#!/bin/sh
# Runs a test program and, when it ends with a status other than 0, says so after its
# output: ctest's skip expression outweighs the status, and the skip check reads this
# line. A signal is passed on, so that ctest fails the test itself.
"$@"
status=$?
[ "$status" -eq 0 ] && exit 0
echo "the test program ended with status $status"
if [ "$status" -gt 128 ]; then
    kill -s "$(kill -l "$status")" "$$"
fi
exit "$status"
