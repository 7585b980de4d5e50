#!/bin/sh
# Installs what is missing, builds the release program and starts it. Arguments go to
# the program (the settings file path).
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target vekmonitor
exec build/release/bin/vekmonitor "$@"
