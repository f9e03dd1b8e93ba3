#!/bin/bash
# The window's idle CPU with 50 watched contacts, their lamps steady and then
# one of them ringing (bench/presence_window.py), against the bench's
# presence server.
#
#   bench/presence_window.sh PROGRAM [SECONDS]
#
# PROGRAM is the built norvo-telecom (e.g. build/norvo-telecom).
set -euo pipefail

program=${1:?usage: presence_window.sh PROGRAM [SECONDS]}
seconds=${2:-10}
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../tests/bench/with-bench.sh" --presence --no-peers --limit 180 -- \
    /usr/bin/python3 "$here/presence_window.py" "$(realpath "$program")" "$seconds"
