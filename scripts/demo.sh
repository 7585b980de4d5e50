#!/bin/sh
# Builds and starts the demo: the program on emulated switches (no hardware needed).
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target vekmonitor-demo
exec build/release/bin/vekmonitor-demo "$@"
