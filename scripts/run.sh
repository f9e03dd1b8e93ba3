#!/bin/sh
# Installs what the softphone needs, builds it and starts it. Arguments are passed
# to the program (for example: --provision "provlinkbs://…").
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
exec ./build/norvo-telecom "$@"
