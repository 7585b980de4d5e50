#!/bin/sh
# Installs the Debian packages that are missing for building (and, with "test", for
# running the test suite). Uses sudo when not run as root.
set -eu
BUILD="cmake ninja-build g++ pkg-config libwxgtk3.2-dev libgtk-3-dev libxcb1-dev libhidapi-dev libudev-dev libmosquitto-dev"
TEST="googletest libgtest-dev libbenchmark-dev libinih-dev mosquitto mosquitto-clients socat openssl xvfb xauth xfonts-base x11-utils at-spi2-core dbus-x11 python3-pyatspi gir1.2-atspi-2.0 clang clang-format libclang-rt-14-dev dpkg-dev file lintian desktop-file-utils man-db libglib2.0-bin systemd"
want="$BUILD"
[ "${1:-}" = "test" ] && want="$BUILD $TEST"
missing=""
for p in $want; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# A machine whose last dpkg run was interrupted (packages left half configured or with
# triggers pending) refuses every install until it is finished; finish it first.
if [ -n "$(dpkg --audit 2>/dev/null)" ]; then
    echo "Finishing an interrupted dpkg run first (dpkg --configure -a)"
    $SUDO dpkg --configure -a
fi
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing
