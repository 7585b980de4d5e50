#!/bin/sh
# The start scripts and the README's first steps, in a copy of the checkout where `cmake`
# is a stand-in that records what it was asked to build and puts, for each target, a
# program in build/<preset>/bin that writes down its working folder and arguments.
#   scripts_test.sh <source dir>
# Checked: run.sh and demo.sh start their program in the caller's folder (a relative
# settings path is the caller's file, never the checkout's) with the caller's arguments,
# and nothing is written into the checkout; every build/<preset>/bin path the README names
# exists after the README's first-step commands, and its .deb carries the project's version.
set -u
source_dir=$(cd "$1" && pwd)
fail() { echo "scripts: $*" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vek-scripts-XXXXXX")
trap 'rm -rf "$work"' EXIT
checkout="$work/checkout"
caller="$work/the user's folder"
stubs="$work/stubs"
mkdir -p "$checkout" "$caller" "$stubs"
cp -R "$source_dir/scripts" "$source_dir/README.md" "$source_dir/CMakePresets.json" "$checkout/"

# The stand-in knows where a preset builds; make sure that is still where it builds.
grep -q '"binaryDir": "${sourceDir}/build/${presetName}"' "$checkout/CMakePresets.json" ||
    fail "CMakePresets.json no longer builds into build/<preset>; update this test's cmake"

cat >"$stubs/cmake" <<'EOF'
#!/bin/sh
# cmake --preset P | cmake --build --preset P [-j N] --target T...
# A build is made in the working folder, as cmake's presets make it in the source folder.
echo "cmake $*" >>"$VEK_TEST_LOG"
[ "$1" = --build ] || exit 0
shift
preset= targets=
while [ $# -gt 0 ]; do
    case $1 in
        --preset) preset=$2; shift ;;
        -j) shift ;;
        --target) ;;
        -*) echo "cmake stand-in: option $1 not known" >&2; exit 2 ;;
        *) targets="$targets $1" ;;
    esac
    shift
done
[ -n "$preset" ] && [ -n "$targets" ] || { echo "cmake stand-in: only builds of named targets" >&2; exit 2; }
mkdir -p "build/$preset/bin"
for t in $targets; do
    printf '#!/bin/sh\n{ echo "program %s"; echo "folder $PWD"; for a in "$@"; do echo "argument $a"; done; } >"$VEK_TEST_RAN"\n' \
        "$t" >"build/$preset/bin/$t"
    chmod +x "build/$preset/bin/$t"
done
EOF
chmod +x "$stubs/cmake"
PATH="$stubs:$PATH"
VEK_TEST_LOG="$work/cmake.log"
VEK_TEST_RAN="$work/ran"
export PATH VEK_TEST_LOG VEK_TEST_RAN

# ---- The scripts start their program where they were called, with the caller's arguments.
# script | arguments (";"-separated) | program it starts
while IFS='|' read -r script args program; do
    set --
    if [ -n "$args" ]; then
        old_ifs=$IFS
        IFS=';'
        # shellcheck disable=SC2086
        set -- $args
        IFS=$old_ifs
    fi
    rm -f "$VEK_TEST_RAN"
    touch "$work/mark"
    (cd "$caller" && "$checkout/scripts/$script" "$@") >"$work/out" 2>&1 ||
        { cat "$work/out" >&2; fail "$script $args failed"; }
    [ -f "$VEK_TEST_RAN" ] || fail "$script $args started no program"
    expected=$(
        echo "program $program"
        echo "folder $caller"
        for a in "$@"; do echo "argument $a"; done
    )
    [ "$(cat "$VEK_TEST_RAN")" = "$expected" ] ||
        fail "$script $args ran
$(cat "$VEK_TEST_RAN")
and not
$expected"
    written=$(find "$checkout" -newer "$work/mark" ! -path "$checkout/build*" ! -type d)
    [ -z "$written" ] || fail "$script $args wrote into the checkout: $written"
done <<EOF
run.sh||vekmonitor
run.sh|my.conf|vekmonitor
run.sh|../settings/my settings.conf|vekmonitor
demo.sh||vekmonitor-demo
demo.sh|my.conf|vekmonitor-demo
demo.sh|--scenario;my.scenario;--control;demo.sock;my.conf|vekmonitor-demo
EOF

# JOBS limits the build.
(cd "$caller" && JOBS=1 "$checkout/scripts/demo.sh") >/dev/null 2>&1 || fail "JOBS=1 demo.sh failed"
tail -n 1 "$VEK_TEST_LOG" | grep -q -- ' -j 1 ' || fail "JOBS=1 is not passed to the build: $(tail -n 1 "$VEK_TEST_LOG")"

# ---- Every program path of the README exists after the README's first steps, run from the
# checkout in a fresh copy (the test command aside: it builds the test presets, not these).
rm -rf "$checkout/build"
sed -n 's/^ \{4,\}\(\.\/scripts\/[a-z-]*\.sh\)\( .*\)\{0,1\}$/\1/p' "$checkout/README.md" | sort -u >"$work/steps"
grep -q demo.sh "$work/steps" || fail "the README gives no ./scripts/demo.sh step"
while read -r step; do
    [ "$step" = ./scripts/test.sh ] && continue
    (cd "$checkout" && "$step") >"$work/out" 2>&1 || { cat "$work/out" >&2; fail "$step failed"; }
done <"$work/steps"
grep -o 'build/[a-z]*/bin/[a-z0-9-]*' "$checkout/README.md" | sort -u >"$work/paths"
[ -s "$work/paths" ] || fail "the README names no program path"
while read -r path; do
    [ -x "$checkout/$path" ] || fail "the README names $path, which its first steps do not build ($(cat "$work/steps" | tr '\n' ' '))"
done <"$work/paths"

version=$(sed -n 's/^project(vekmonitor VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[ -n "$version" ] || fail "no project version in CMakeLists.txt"
for deb in $(grep -o 'vekmonitor_[^ `]*\.deb' "$checkout/README.md" | sort -u); do
    case $deb in
        vekmonitor_"$version"_*.deb) ;;
        *) fail "the README names $deb, but the package is vekmonitor_${version}_<arch>.deb" ;;
    esac
done
echo "scripts: ok"
