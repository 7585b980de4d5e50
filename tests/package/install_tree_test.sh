#!/bin/sh
# The install tree: installs a build into a temporary prefix and checks the file list and
# the files that matter to the desktop and to udev.
#   install_tree_test.sh <build dir> <targets that install files>...
set -eu
build=$1
shift
targets="$*"
gui=0
case " $targets " in *" vekmonitor "*) gui=1 ;; esac
bridge=0
case " $targets " in *" vek2mqtt "*) bridge=1 ;; esac
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

fail() { echo "install tree: $*" >&2; exit 1; }

prefix=$(mktemp -d "${TMPDIR:-/tmp}/vek-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT

# shellcheck disable=SC2086
cmake --build "$build" --target $targets >/dev/null || fail "building $targets failed"
cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"

expected=$(mktemp)
actual=$(mktemp)
trap 'rm -rf "$prefix" "$expected" "$actual"' EXIT
{
    echo bin/vekctl
    echo lib/udev/rules.d/70-vekmonitor.rules
    echo share/man/man1/vekctl.1.gz
    echo share/bash-completion/completions/vekctl
    echo share/doc/vekmonitor/copyright
    echo share/doc/vekmonitor/changelog.gz
    if [ "$bridge" = 1 ]; then
        echo bin/vek2mqtt
        echo share/man/man1/vek2mqtt.1.gz
        echo lib/systemd/system/vek2mqtt.service
        echo share/vekmonitor/vekmonitor.conf
        echo share/doc/vekmonitor/remote-protocol.md.gz
        echo share/doc/vekmonitor/mosquitto-roles.acl
    fi
    if [ "$gui" = 1 ]; then
        echo share/applications/vekmonitor.desktop
        echo bin/vekmonitor
        echo share/man/man1/vekmonitor.1.gz
        for n in 48 128 256; do echo "share/icons/hicolor/${n}x${n}/apps/vekmonitor.png"; done
    fi
} | LC_ALL=C sort >"$expected"
# Nothing else may come along (the demo programs are not installed).
(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort) >"$actual"
diff -u "$expected" "$actual" || fail "unexpected file list (- expected, + installed)"

# Programs: executable; vekctl answers --help without any device.
for p in bin/vekctl $( [ "$gui" = 1 ] && echo bin/vekmonitor ); do
    [ -x "$prefix/$p" ] || fail "$p is not executable"
done
"$prefix/bin/vekctl" --help | grep -q '^Usage: vekctl' || fail "vekctl --help"
[ "$("$prefix/bin/vekctl" --version)" = "vekctl $(sed -n 's/^project(vekmonitor VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")" ] ||
    fail "vekctl --version does not name the project's version"

# The udev rule: exactly one rule line, the one that gives the seat's user and the group
# plugdev (the bridge's service user) access.
rule='KERNEL=="hidraw*", SUBSYSTEM=="hidraw", ATTRS{idVendor}=="16c0", ATTRS{idProduct}=="05df", GROUP="plugdev", MODE="0660", TAG+="uaccess"'
rules="$prefix/lib/udev/rules.d/70-vekmonitor.rules"
[ "$(grep -v '^#' "$rules" | grep -cv '^[[:space:]]*$')" = 1 ] || fail "the rules file holds more than one rule"
grep -qxF "$rule" "$rules" || fail "the udev rule differs"
# uaccess is applied by 73-seat-late.rules: this file must sort before it.
[ "$(printf '%s\n%s\n' 70-vekmonitor.rules 73-seat-late.rules | LC_ALL=C sort | head -n1)" = 70-vekmonitor.rules ] ||
    fail "rules file sorts after 73-seat-late.rules"

# The desktop entry: valid without a single hint, and it starts vekmonitor (the package
# test starts it from the entry and checks where the settings go).
desktop="$prefix/share/applications/vekmonitor.desktop"
[ "$gui" = 1 ] && for line in '[Desktop Entry]' 'Type=Application' 'Name=VEK Monitor' 'TryExec=vekmonitor' \
            'Icon=vekmonitor' 'Categories=Utility;'; do
    grep -qxF "$line" "$desktop" || fail "desktop entry lacks: $line"
done
if [ "$gui" = 1 ]; then
    command -v desktop-file-validate >/dev/null 2>&1 || fail "desktop-file-validate is missing (scripts/deps.sh test)"
    out=$(desktop-file-validate "$desktop" 2>&1) && [ -z "$out" ] || fail "desktop-file-validate: $out"
fi

# Icons: PNG files of their folder's size (width and height from the IHDR chunk).
if [ "$gui" = 1 ]; then
    for n in 48 128 256; do
        icon="$prefix/share/icons/hicolor/${n}x${n}/apps/vekmonitor.png"
        [ "$(od -An -tx1 -N8 "$icon" | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$icon is no PNG"
        size=$(od -An -tu1 -j16 -N8 "$icon" | awk '{ print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8 }')
        [ "$size" = "${n}x${n}" ] || fail "$icon is $size, not ${n}x${n}"
    done
fi

# The man pages render and name what they must; they and the changelog are the source
# files compressed with gzip -9n (no name or time stamp: the same bytes at every build).
if command -v man >/dev/null 2>&1; then
    page=$(MANWIDTH=80 man -l "$prefix/share/man/man1/vekctl.1.gz" 2>/dev/null) || fail "man page does not render"
    for word in list get set reset-counters config watch --settings --json 'EXIT STATUS'; do
        echo "$page" | grep -q -- "$word" || fail "man page lacks $word"
    done
    if [ "$gui" = 1 ]; then
        page=$(MANWIDTH=80 man -l "$prefix/share/man/man1/vekmonitor.1.gz" 2>/dev/null) ||
            fail "vekmonitor man page does not render"
        for word in SETTINGS_FILE vekmonitor.conf .config/vekmonitor '\[Device ID\]' Name Show Line:N \
                    Module0:seen '\[Link\]' Manufacturer vekmonitor-demo PERMISSIONS 'vekctl(1)'; do
            echo "$page" | grep -q -- "$word" || fail "vekmonitor man page lacks $word"
        done
    fi
fi
for f in man/man1/vekctl.1 doc/vekmonitor/changelog $( [ "$gui" = 1 ] && echo man/man1/vekmonitor.1 ) \
         $( [ "$bridge" = 1 ] && echo man/man1/vek2mqtt.1 ); do
    gzip -9n <"$source_dir/packaging/$(basename "$f")" | cmp -s - "$prefix/share/$f.gz" ||
        fail "share/$f.gz is not the source file compressed with gzip -9n"
done
# The changelog's newest entry is this version's.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
top=$(gzip -dc "$prefix/share/doc/vekmonitor/changelog.gz" | head -n1)
case "$top" in "vekmonitor ($version) "*) ;; *) false ;; esac ||
    fail "packaging/changelog starts with \"$top\", not an entry for version $version"
cmp -s "$prefix/share/bash-completion/completions/vekctl" "$source_dir/packaging/vekctl.bash-completion" ||
    fail "the bash completion differs from the source"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' \
    "$prefix/share/doc/vekmonitor/copyright" || fail "the copyright file is not in the machine-readable format"

# The bridge: its help, its man page, its systemd unit and the service's settings template.
if [ "$bridge" = 1 ]; then
    [ -x "$prefix/bin/vek2mqtt" ] || fail "bin/vek2mqtt is not executable"
    "$prefix/bin/vek2mqtt" --help | grep -q '^Usage: vek2mqtt' || fail "vek2mqtt --help"
    [ "$("$prefix/bin/vek2mqtt" --version)" = "vek2mqtt $version" ] || fail "vek2mqtt --version"
    if command -v man >/dev/null 2>&1; then
        page=$(MANWIDTH=80 man -l "$prefix/share/man/man1/vek2mqtt.1.gz" 2>/dev/null) || fail "vek2mqtt man page does not render"
        for word in --broker --node --topic --discovery --user --password-file --ca-file --event-log \
                    --configure --state-file SIGHUP SIGTERM status availability reset_counters \
                    attributes config REQUESTS 'EXIT STATUS'; do
            echo "$page" | grep -q -- "$word" || fail "vek2mqtt man page lacks $word"
        done
    fi
    unit="$prefix/lib/systemd/system/vek2mqtt.service"
    for line in 'ExecStart=/usr/bin/vek2mqtt --state-dir /var/lib/vek2mqtt /etc/vekmonitor/vekmonitor.conf' \
                'User=vek2mqtt' 'StateDirectory=vek2mqtt' \
                'SupplementaryGroups=plugdev' 'ExecReload=/bin/kill -HUP $MAINPID' \
                'RestartPreventExitStatus=2' 'StateDirectory=vek2mqtt' 'WantedBy=multi-user.target'; do
        grep -qxF "$line" "$unit" || fail "the systemd unit lacks: $line"
    done
    # The template reads whole: a bad option is then the only complaint (status 2, naming it).
    conf="$prefix/share/vekmonitor/vekmonitor.conf"
    grep -qx '\[MQTT\]' "$conf" || fail "the service's settings file has no [MQTT] section"
    set +e
    out=$("$prefix/bin/vek2mqtt" --broker bad:// "$conf" 2>&1)
    status=$?
    set -e
    [ "$status" = 2 ] && echo "$out" | grep -q -- '--broker' || fail "vek2mqtt on the template: $status $out"
fi
echo "install tree: ok"
