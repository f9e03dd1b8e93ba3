#!/bin/bash
# The window's idle CPU and redraws with no contact watched, 50 watched contacts
# steady, one of them ringing, and all 50 changing every second
# (bench/presence_window.py), against the bench's presence server.
#
#   bench/presence_window.sh PROGRAM [SECONDS]
#
# PROGRAM is the built norvo-telecom (e.g. build/norvo-telecom).
set -euo pipefail

program=${1:?usage: presence_window.sh PROGRAM [SECONDS]}
seconds=${2:-10}
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../tests/bench/with-bench.sh" --presence --no-peers --limit $((4 * seconds + 150)) -- \
    /usr/bin/python3 "$here/presence_window.py" "$(realpath "$program")" "$seconds"
