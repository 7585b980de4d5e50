#!/bin/sh
# The Debian package: builds it with CPack, installs it with apt-get, starts the installed
# program under Xvfb until its main window appears, removes the package again and purges it.
#   package_test.sh <source dir> [<build dir>]
# A release-configured build dir (Release, RelWithDebInfo, MinSizeRel) is packaged as it
# is; otherwise the package is built in a temporary folder of its own. Exits 77 (skipped)
# when not root, when dpkg is busy, when a vekmonitor package is installed already, when
# /etc/vekmonitor exists (an administrator's files), or when VEK_SKIP_PACKAGE_TEST is set.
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
# The purge cases write into /etc/vekmonitor and purge it: never over an administrator's files.
[ ! -e /etc/vekmonitor ] || skip "/etc/vekmonitor exists; the test would write into it and purge it"

work=$(mktemp -d "${TMPDIR:-/tmp}/vek-package-XXXXXX")
installed=0
etc_touched=0
cleanup() {
    if [ "$installed" = 1 ]; then
        apt-get remove -y vekmonitor >/dev/null 2>&1 || dpkg --remove vekmonitor >/dev/null 2>&1 || true
    fi
    # /etc/vekmonitor did not exist when the test began: whatever is there now is the test's.
    if [ "$etc_touched" = 1 ]; then
        dpkg --purge vekmonitor >/dev/null 2>&1 || true
        rm -rf /etc/vekmonitor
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
version=$(dpkg-deb -f "$deb" Version)

# ---- lintian: no error and no warning (an override needs its reason beside it in the
# package's override file); the infos are shown.
lintian --display-info --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log" >&2; fail "lintian reports errors or warnings"; }
grep '^[A-Z]: ' "$work/lintian.log" || true

# ---- Install --------------------------------------------------------------------------
installed=1
etc_touched=1
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$deb" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; fail "apt-get install failed"; }
for f in /usr/bin/vekmonitor /usr/bin/vekctl /usr/share/applications/vekmonitor.desktop \
         /usr/share/icons/hicolor/48x48/apps/vekmonitor.png /usr/share/icons/hicolor/128x128/apps/vekmonitor.png \
         /usr/share/icons/hicolor/256x256/apps/vekmonitor.png /usr/lib/udev/rules.d/70-vekmonitor.rules \
         /usr/share/man/man1/vekctl.1.gz /usr/share/man/man1/vekmonitor.1.gz \
         /usr/share/bash-completion/completions/vekctl /usr/share/doc/vekmonitor/copyright \
         /usr/share/doc/vekmonitor/changelog.gz /usr/bin/vek2mqtt /usr/share/man/man1/vek2mqtt.1.gz \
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
# systemd's own checks of the installed unit: it reads clean (the program and its manual page
# are where it says), and its exposure stays at most 2.0 of 10.
unit=/usr/lib/systemd/system/vek2mqtt.service
[ -e "$unit" ] || unit=/lib/systemd/system/vek2mqtt.service
if command -v systemd-analyze >/dev/null 2>&1; then
    out=$(systemd-analyze verify "$unit" 2>&1) && [ -z "$out" ] || fail "systemd-analyze verify: $out"
    systemd-analyze security --offline=true --threshold=20 "$unit" >"$work/security.log" 2>&1 ||
        { cat "$work/security.log" >&2; fail "the vek2mqtt unit's exposure is above 2.0"; }
    grep 'Overall exposure' "$work/security.log" || true
else
    echo "package test: the vek2mqtt unit not checked: systemd-analyze is not installed"
fi
id vek2mqtt >/dev/null 2>&1 || fail "no user vek2mqtt"
id -nG vek2mqtt | tr ' ' '\n' | grep -qx plugdev || fail "vek2mqtt is not in the group plugdev"
[ "$(getent passwd vek2mqtt | cut -d: -f7)" != /bin/bash ] || fail "vek2mqtt has a login shell"
grep -q 'GROUP="plugdev", MODE="0660", TAG+="uaccess"' /usr/lib/udev/rules.d/70-vekmonitor.rules ||
    fail "the udev rule does not give plugdev access"
run="$work/run"
mkdir -p "$run/home"
(cd "$run" && /usr/bin/vekctl list >/dev/null) || fail "the installed vekctl does not run"

# ---- Desktop entry, man pages, completion, versions -----------------------------------
out=$(desktop-file-validate /usr/share/applications/vekmonitor.desktop 2>&1) && [ -z "$out" ] ||
    fail "desktop-file-validate: $out"
for page in vekmonitor vekctl vek2mqtt; do
    text=$(MANPAGER=cat MANWIDTH=80 man "$page" 2>"$work/man.err") ||
        { cat "$work/man.err" >&2; fail "man $page fails"; }
    echo "$text" | grep -q "^ *$page  *- " || fail "man $page shows no NAME line: $text"
done
[ "$(bash -c '. /usr/share/bash-completion/completions/vekctl && complete -p vekctl')" = \
    "complete -F _vekctl vekctl" ] || fail "the installed bash completion does not complete vekctl"
# --version prints "<program> <version>". Until a program has the option, the test says
# what it does not check instead of failing.
for program in vekctl vekmonitor vek2mqtt; do
    case $program in vekctl) where="src/tools src/headless" ;; vek2mqtt) where=src/vek2mqtt ;; *) where=src/app ;; esac
    # shellcheck disable=SC2086
    if ! (cd "$source_dir" && grep -rqF -- '"--version"' $where 2>/dev/null); then
        echo "package test: $program --version not checked: $program has no --version option yet"
        continue
    fi
    got=$(cd "$run" && env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "/usr/bin/$program" --version 2>&1) ||
        fail "$program --version fails: $got"
    [ "$got" = "$program ${version%-*}" ] || fail "$program --version prints \"$got\", not \"$program ${version%-*}\""
done

# ---- Start ----------------------------------------------------------------------------
# The program is started three ways, each watched until a top-level window titled
# "VEK Monitor" exists (at most 60 seconds) and then ended: by itself in a folder of its
# own (no argument: its settings file is vekmonitor.conf there), and from its desktop entry
# as a menu starts it (gio launch), with XDG_CONFIG_HOME unset and set. From the menu it
# gets a settings file in the user's configuration folder, and that folder exists (mode
# 700) by the time the program runs, so that a save can write its new file beside it.
cat >"$run/start.sh" <<'SH'
run=$1
# The pid of /usr/bin/vekmonitor whose environment holds the marker, or nothing.
find_program() {
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/exe" 2>/dev/null)" = /usr/bin/vekmonitor ] || continue
        tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qx "VEK_TEST_START=$1" && { echo "${p#/proc/}"; return; }
    done
}
# Ended: gone, or a zombie (a program started by gio is not this shell's child). Its stat is
# read once: the shell reaps its own zombie child while it waits for any command, so the
# process can vanish between two looks at /proc.
ended() {
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
    case $stat in *") Z "*) return 0 ;; esac
    return 1
}

# how | XDG_CONFIG_HOME ("-": unset) | the settings argument the program must get
while IFS='|' read -r how xdg expected; do
    marker="$how-$$"
    if [ "$how" = direct ]; then
        (cd "$run" && VEK_TEST_START=$marker NO_AT_BRIDGE=1 exec /usr/bin/vekmonitor) >"$run/$how.log" 2>&1 &
    elif [ "$xdg" = - ]; then
        (cd / && unset XDG_CONFIG_HOME && VEK_TEST_START=$marker NO_AT_BRIDGE=1 \
            exec gio launch /usr/share/applications/vekmonitor.desktop) >"$run/$how.log" 2>&1 &
    else
        (cd / && VEK_TEST_START=$marker NO_AT_BRIDGE=1 XDG_CONFIG_HOME=$xdg \
            exec gio launch /usr/share/applications/vekmonitor.desktop) >"$run/$how.log" 2>&1 &
    fi
    pid=
    found=0
    i=0
    while [ $i -lt 300 ]; do
        [ -n "$pid" ] || pid=$(find_program "$marker")
        if [ -n "$pid" ] && xwininfo -root -tree 2>/dev/null | grep -q '"VEK Monitor"'; then
            found=1
            break
        fi
        [ -z "$pid" ] || ! ended "$pid" || break
        sleep 0.2
        i=$((i + 1))
    done
    argument=
    if [ -n "$pid" ]; then
        argument=$(tr '\0' '\n' <"/proc/$pid/cmdline" | sed -n 2p)
        # SIGTERM, and SIGKILL when a loaded machine has not let it end within 30 seconds.
        for sig in TERM KILL; do
            kill -s $sig "$pid" 2>/dev/null
            i=0
            while ! ended "$pid" && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
            ended "$pid" && break
        done
        ended "$pid" || { echo "$how: the program did not end: $stat" >&2; exit 1; }
    fi
    wait
    [ $found = 1 ] || { cat "$run/$how.log" >&2; echo "$how: no \"VEK Monitor\" window" >&2; exit 1; }
    [ "$argument" = "$expected" ] ||
        { echo "$how: the settings argument is \"$argument\", not \"$expected\"" >&2; exit 1; }
    if [ -n "$expected" ] && [ "$(stat -c %a "$(dirname "$expected")" 2>&1)" != 700 ]; then
        echo "$how: $(dirname "$expected") is missing or not of mode 700" >&2
        exit 1
    fi
done <<EOF
direct|-|
menu|-|$HOME/.config/vekmonitor/vekmonitor.conf
menu-xdg|$run/xdg config|$run/xdg config/vekmonitor/vekmonitor.conf
EOF
SH
HOME="$run/home" xvfb-run -a -s "-screen 0 1024x768x24" sh "$run/start.sh" "$run" ||
    fail "the installed vekmonitor did not start as it should"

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
# ---- Purge ----------------------------------------------------------------------------
# Removed, the service's files stay; purged, every file the package or its documentation put
# in /etc/vekmonitor goes (the settings file, the broker password file the README has the
# administrator make, a cut-off write's temporary file, a copy kept aside as unreadable),
# and the folder with them, unless it holds a file of the administrator's own: that stays,
# and the purge says so. The second case installs the package again first.
# case | files made in /etc/vekmonitor before the purge | file expected after it
while IFS='|' read -r case made left; do
    if [ "$case" != removed-above ]; then
        installed=1
        dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "$case: dpkg -i failed"; }
        dpkg -r vekmonitor >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "$case: dpkg -r failed"; }
        installed=0
    fi
    [ -f /etc/vekmonitor/vekmonitor.conf ] || fail "$case: the settings file is gone after remove"
    for f in $made; do
        if [ "$f" = mqtt-password ]; then
            # As the README has the administrator make it.
            install -m 640 -g vek2mqtt /dev/null /etc/vekmonitor/mqtt-password
            echo 'not a real password' >/etc/vekmonitor/mqtt-password
        else
            echo "$f" >"/etc/vekmonitor/$f"
        fi
    done
    dpkg --purge vekmonitor >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; fail "$case: dpkg --purge failed"; }
    if [ -z "$left" ]; then
        [ ! -e /etc/vekmonitor ] || fail "$case: purge left /etc/vekmonitor: $(ls -A /etc/vekmonitor)"
    else
        [ "$(ls -A /etc/vekmonitor)" = "$left" ] ||
            fail "$case: after purge /etc/vekmonitor holds \"$(ls -A /etc/vekmonitor)\", not \"$left\""
        grep -q '/etc/vekmonitor is kept' "$work/purge.log" ||
            fail "$case: purge does not say why /etc/vekmonitor is kept: $(cat "$work/purge.log")"
        rm -f "/etc/vekmonitor/$left"
        rmdir /etc/vekmonitor
    fi
done <<EOF
removed-above|mqtt-password vekmonitor.conf.tmp-4242-1 vekmonitor.conf.unreadable-20260101-120000|
admin-file|mqtt-password ca.pem|ca.pem
EOF
echo "package test: ok"
