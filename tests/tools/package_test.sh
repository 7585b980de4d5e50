#!/bin/sh
# The Debian package: builds it with CPack, installs it with apt-get, starts the installed
# program under Xvfb until its main window appears, and removes the package again.
#   package_test.sh <source dir> [<build dir>]
# A release-configured build dir (Release, RelWithDebInfo, MinSizeRel) is packaged as it
# is; otherwise the package is built in a temporary folder of its own. Exits 77 (skipped)
# when not root, when dpkg is busy, when a vekmonitor package is installed already, or
# when VEK_SKIP_PACKAGE_TEST is set.
set -eu
source_dir=$(cd "$1" && pwd)
build_dir=${2:-}

skip() { echo "package test skipped: $*"; exit 77; }
fail() { echo "package test: $*" >&2; exit 1; }

[ -z "${VEK_SKIP_PACKAGE_TEST:-}" ] || skip "VEK_SKIP_PACKAGE_TEST is set"
[ "$(id -u)" = 0 ] || skip "installing a package needs root"
for tool in dpkg apt-get cpack xvfb-run xwininfo; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
# dpkg holds fcntl locks on these files while it works; probe them without waiting.
/usr/bin/python3 - <<'PY' || skip "dpkg is locked (another package operation is running)"
import fcntl, sys
for path in ("/var/lib/dpkg/lock-frontend", "/var/lib/dpkg/lock"):
    try:
        with open(path, "w") as f:
            fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
            fcntl.lockf(f, fcntl.LOCK_UN)
    except OSError:
        sys.exit(1)
PY
if dpkg-query -W -f='${Status}' vekmonitor 2>/dev/null | grep -q 'install ok installed'; then
    skip "a vekmonitor package is installed already; the test would remove it"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vek-package-XXXXXX")
installed=0
cleanup() {
    if [ "$installed" = 1 ]; then
        apt-get remove -y vekmonitor >/dev/null 2>&1 || dpkg --remove vekmonitor >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# ---- Build ----------------------------------------------------------------------------
build_type=
if [ -n "$build_dir" ] && [ -f "$build_dir/CMakeCache.txt" ]; then
    build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
    sanitize=$(sed -n 's/^VEK_SANITIZE:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
    [ "$sanitize" = ON ] && build_type=
fi
case "$build_type" in
    Release|RelWithDebInfo|MinSizeRel) ;;
    *)
        build_dir="$work/build"
        generator=
        command -v ninja >/dev/null 2>&1 && generator="-G Ninja"
        # shellcheck disable=SC2086
        cmake -S "$source_dir" -B "$build_dir" $generator -DCMAKE_BUILD_TYPE=Release \
            -DVEK_BUILD_TESTS=OFF -DVEK_BUILD_BENCH=OFF -DVEK_SANITIZE=OFF >"$work/configure.log" 2>&1 ||
            { cat "$work/configure.log" >&2; fail "configure failed"; }
        ;;
esac
cmake --build "$build_dir" -j2 >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log" >&2; fail "build failed"; }
(cd "$build_dir" && cpack -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(find "$work/pkg" -maxdepth 1 -name 'vekmonitor_*.deb' | head -n1)
[ -n "$deb" ] || fail "cpack made no vekmonitor_*.deb"
echo "package: $(basename "$deb")"

# ---- Package metadata -----------------------------------------------------------------
info=$(dpkg-deb --info "$deb")
echo "$info" | grep -q '^ Package: vekmonitor$' || fail "package name"
echo "$info" | grep -q '^ Section: ' || fail "no section"
echo "$info" | grep -q '^ Maintainer: ' || fail "no maintainer"
depends=$(echo "$info" | sed -n 's/^ Depends: //p')
for lib in libhidapi-hidraw0 libwx libc6 libmosquitto1 adduser; do
    echo "$depends" | grep -q "$lib" || fail "Depends lacks $lib: $depends"
done

# ---- Install --------------------------------------------------------------------------
installed=1
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$deb" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; fail "apt-get install failed"; }
for f in /usr/bin/vekmonitor /usr/bin/vekctl /usr/share/applications/vekmonitor.desktop \
         /usr/share/icons/hicolor/48x48/apps/vekmonitor.png /usr/share/icons/hicolor/128x128/apps/vekmonitor.png \
         /usr/share/icons/hicolor/256x256/apps/vekmonitor.png /usr/lib/udev/rules.d/70-vekmonitor.rules \
         /usr/share/man/man1/vekctl.1 /usr/bin/vek2mqtt /usr/share/man/man1/vek2mqtt.1 \
         /usr/share/vekmonitor/vekmonitor.conf /etc/vekmonitor/vekmonitor.conf; do
    [ -e "$f" ] || fail "$f is not installed"
done

# ---- The MQTT bridge's service --------------------------------------------------------
# Its unit is installed and not enabled; its settings file is made from the template; its
# system user exists and is in the group plugdev, which the udev rule lets open the switches.
[ -e /usr/lib/systemd/system/vek2mqtt.service ] || [ -e /lib/systemd/system/vek2mqtt.service ] ||
    fail "the vek2mqtt unit is not installed"
[ ! -e /etc/systemd/system/multi-user.target.wants/vek2mqtt.service ] || fail "the vek2mqtt unit is enabled"
cmp -s /usr/share/vekmonitor/vekmonitor.conf /etc/vekmonitor/vekmonitor.conf ||
    fail "/etc/vekmonitor/vekmonitor.conf is not the template"
id vek2mqtt >/dev/null 2>&1 || fail "no user vek2mqtt"
id -nG vek2mqtt | tr ' ' '\n' | grep -qx plugdev || fail "vek2mqtt is not in the group plugdev"
[ "$(getent passwd vek2mqtt | cut -d: -f7)" != /bin/bash ] || fail "vek2mqtt has a login shell"
grep -q 'GROUP="plugdev", MODE="0660", TAG+="uaccess"' /usr/lib/udev/rules.d/70-vekmonitor.rules ||
    fail "the udev rule does not give plugdev access"
run="$work/run"
mkdir -p "$run/home"
(cd "$run" && /usr/bin/vekctl list >/dev/null) || fail "the installed vekctl does not run"

# ---- Start ----------------------------------------------------------------------------
# The program runs in a folder of its own (its settings file goes there) and is watched
# until a top-level window titled "VEK Monitor" exists, for at most 60 seconds.
cat >"$run/start.sh" <<'SH'
cd "$1"
NO_AT_BRIDGE=1 /usr/bin/vekmonitor >"$1/program.log" 2>&1 &
pid=$!
found=0
i=0
while [ $i -lt 300 ]; do
    if xwininfo -root -tree 2>/dev/null | grep -q '"VEK Monitor"'; then
        found=1
        break
    fi
    kill -0 $pid 2>/dev/null || break
    sleep 0.2
    i=$((i + 1))
done
kill $pid 2>/dev/null
wait $pid 2>/dev/null
[ $found = 1 ]
SH
HOME="$run/home" xvfb-run -a -s "-screen 0 1024x768x24" sh "$run/start.sh" "$run" ||
    { cat "$run/program.log" >&2; fail "the installed vekmonitor showed no \"VEK Monitor\" window"; }

# ---- The bridge, run as its service user -----------------------------------------------
# Against a broker of its own on a free port: "online" at start, "offline" after SIGTERM.
if command -v mosquitto >/dev/null 2>&1 && command -v mosquitto_sub >/dev/null 2>&1 &&
    command -v setpriv >/dev/null 2>&1; then
    port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    mkdir -p "$run/broker" && chmod 755 "$run" "$run/broker"
    printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$port" >"$run/broker/mosquitto.conf"
    chmod 644 "$run/broker/mosquitto.conf"
    mosquitto -c "$run/broker/mosquitto.conf" >"$run/broker/log" 2>&1 &
    broker=$!
    i=0
    until mosquitto_sub -h 127.0.0.1 -p "$port" -t x -C 1 -W 1 >/dev/null 2>&1 || [ $? = 27 ]; do
        i=$((i + 1)); [ $i -lt 100 ] || { kill $broker; fail "the test broker did not start"; }
        sleep 0.1
    done
    # setpriv executes the bridge in place, so $! is the bridge itself.
    (cd "$run" && exec setpriv --reuid=vek2mqtt --regid=vek2mqtt --init-groups -- /usr/bin/vek2mqtt \
        --broker "mqtt://127.0.0.1:$port" --node pkgtest /etc/vekmonitor/vekmonitor.conf \
        >"$run/bridge.log" 2>&1) &
    bridge=$!
    got=$(mosquitto_sub -h 127.0.0.1 -p "$port" -t vek/pkgtest/status -C 1 -W 30 2>/dev/null || true)
    [ "$got" = online ] || { kill $broker; cat "$run/bridge.log" >&2; fail "the bridge published no online status"; }
    kill -TERM $bridge
    status=0
    wait $bridge || status=$?
    got=$(mosquitto_sub -h 127.0.0.1 -p "$port" -t vek/pkgtest/status -C 1 -W 10 2>/dev/null || true)
    kill $broker 2>/dev/null || true
    wait $broker 2>/dev/null || true
    [ "$status" = 0 ] || { cat "$run/bridge.log" >&2; fail "the bridge ended with status $status after SIGTERM"; }
    [ "$got" = offline ] || fail "the bridge left status $got after SIGTERM, not offline"
fi

# ---- Remove ---------------------------------------------------------------------------
DEBIAN_FRONTEND=noninteractive apt-get remove -y vekmonitor >"$work/remove.log" 2>&1 ||
    { cat "$work/remove.log" >&2; fail "apt-get remove failed"; }
installed=0
[ ! -e /usr/bin/vekmonitor ] && [ ! -e /usr/bin/vekctl ] && [ ! -e /usr/bin/vek2mqtt ] ||
    fail "files left after removal"
# Purged, the service's settings file goes too.
dpkg --purge vekmonitor >/dev/null 2>&1 || fail "dpkg --purge failed"
[ ! -e /etc/vekmonitor/vekmonitor.conf ] || fail "/etc/vekmonitor/vekmonitor.conf left after purge"
echo "package test: ok"
