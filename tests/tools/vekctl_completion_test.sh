#!/bin/sh
# vekctl's bash completion: the completion function of the installed file, called as bash
# calls it (COMP_WORDS split the way bash splits them, "=" being a word of its own), with
# Ids from the real vekctl-demo on the demo's emulated switches; and it offers every
# command and option that vekctl --help lists.
#   vekctl_completion_test.sh <completion file> <vekctl> <vekctl-demo>
set -u
completion=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
vekctl=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
demo=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
fail() { echo "vekctl completion: $*" >&2; exit 1; }
command -v bash >/dev/null 2>&1 || { echo "vekctl completion: skipped, no bash"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vekctl-completion-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/cwd" && cd "$work/cwd" || exit 1
# Files for --settings, one with a blank in its name; a settings file that ignores 7775.
: >a.conf
: >"a b.conf"
mkdir sub
printf '[Device 7775]\n\nShow = Ignore\n' >ignore.conf
# A vekctl whose list with broker options is that of two nodes (as "vekctl --broker URL
# list" prints it), and without them nothing.
remote=$work/remote-vekctl
cat >"$remote" <<'STUB'
#!/bin/sh
for a in "$@"; do case $a in --broker | --remote) broker=1 ;; esac; done
[ -n "${broker-}" ] || exit 0
printf 'NODE       ID        CONNECTED  SLOT0   SLOT1   INFO      SHOW     NAME\n'
printf 'boiler-pc  1a2b      yes        input   output  00000102  -        Boiler room\n'
printf 'garage     0c01      no         input   input   -         -        Door\n'
STUB
chmod +x "$remote"

# The replies for one command line: COMP_WORDS as shell words ($demo is vekctl-demo), the
# cursor in the last word; COMP_WORDBREAKS as given ("-" keeps bash's own). Prints the
# replies sorted, joined by commas.
complete_line() {
    bash --norc --noprofile -c '
        [ "$3" = - ] || COMP_WORDBREAKS=$3
        . "$1" || exit 3
        eval "COMP_WORDS=($2)"
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        _vekctl
        [ ${#COMPREPLY[@]} = 0 ] || printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd, -
    ' complete_line "$completion" "$1" "$2" 2>"$work/stderr"
}

# name | COMP_WORDS | COMP_WORDBREAKS | expected replies
cases='
commands             | vekctl ""                                        | - | accept,config,get,list,reset-counters,set,watch
command_prefix       | vekctl re                                        | - | reset-counters
options              | vekctl --                                        | - | --broker,--ca-file,--help,--json,--password-file,--remote,--settings,--topic,--user,--version
option_after_command | vekctl get --j                                   | - | --json
after_double_dash    | vekctl -- --s                                    | - |
list_options         | vekctl list --                                   | - | --all,--broker,--ca-file,--help,--json,--password-file,--remote,--settings,--topic,--user,--version
config_options       | vekctl config 1a2b --c                           | - | --ca-file,--confirm
broker_value         | vekctl --broker ""                               | - |
password_file        | vekctl --password-file a                         | - | a b.conf,a.conf
remote_ids           | "$remote" --broker mqtt://h get ""               | - | boiler-pc/1a2b,garage/0c01
remote_ids_no_cmd    | "$remote" --remote --user u reset-counters g     | - | garage/0c01
accept_options       | vekctl --json accept --s                         | - | --settings,--system
all_not_for_get      | vekctl get --a                                   | - |
accept_argument      | "$demo" accept ""                                | - |
settings_files       | vekctl --settings a                              | - | a b.conf,a.conf
settings_folder      | vekctl --json --settings s                       | - | sub
settings_equals      | vekctl --settings = a                            | - | a b.conf,a.conf
ids                  | "$demo" get ""                                   | - | 0c01,1a2b,7775
id_prefix            | "$demo" --json config 1                          | - | 1a2b
ids_of_settings      | "$demo" --settings ignore.conf reset-counters "" | - | 0c01,1a2b
ids_of_settings_eq   | "$demo" --settings = ignore.conf get ""          | - | 0c01,1a2b
one_id_only          | "$demo" get 1a2b ""                              | - |
list_no_argument     | "$demo" list ""                                  | - |
watch_more_ids       | "$demo" watch 1a2b 0                             | - | 0c01
set_id               | "$demo" set 7                                    | - | 7775
set_line             | "$demo" set 1a2b ""                              | - |
set_state            | "$demo" set 1a2b 2 ""                            | - | off,on
set_state_prefix     | "$demo" set 1a2b 2 of                            | - | off
set_pair             | "$demo" set 1a2b 2 = o                           | - | off,on
set_second_pair      | "$demo" set 1a2b 2 = on 9 =                      | - | off,on
pair_no_equals_break | "$demo" set 1a2b 2=o                             | " " | 2=off,2=on
settings_no_eq_break | vekctl --settings=a                              | " " | --settings=a b.conf,--settings=a.conf
program_missing      | /nonexistent/vekctl get ""                       | - |
'
export demo remote
echo "$cases" | while IFS='|' read -r name words breaks expected; do
    name=$(echo "$name" | tr -d ' ')
    [ -n "$name" ] || continue
    words=$(echo "$words" | sed 's/^ *//; s/ *$//')
    breaks=$(echo "$breaks" | sed 's/^ *//; s/ *$//')
    [ "$breaks" = '" "' ] && breaks=' '
    expected=$(echo "$expected" | sed 's/^ *//; s/ *$//')
    got=$(complete_line "$words" "$breaks")
    status=$?
    if [ $status != 0 ] || [ -s "$work/stderr" ] || [ "$got" != "$expected" ]; then
        echo "vekctl completion: $name ($words): expected [$expected], got [$got], status $status" >&2
        cat "$work/stderr" >&2
        echo 1 >"$work/failed"
    fi
done
[ -e "$work/failed" ] && fail "some cases failed"

# Every command and every long option of vekctl --help is offered.
help=$("$vekctl" --help) || fail "vekctl --help fails"
commands=$(echo "$help" | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p' | LC_ALL=C sort -u | paste -sd, -)
options=$(echo "$help" | sed -n '/^Options:/,/^$/s/^  \(--[a-z-]*\).*/\1/p' | LC_ALL=C sort -u | paste -sd, -)
[ -n "$commands" ] && [ -n "$options" ] || fail "no commands or options found in vekctl --help"
[ "$(complete_line 'vekctl ""' -)" = "$commands" ] ||
    fail "vekctl --help lists the commands $commands, the completion offers $(complete_line 'vekctl ""' -)"
[ "$(complete_line 'vekctl --' -)" = "$options" ] ||
    fail "vekctl --help lists the options $options, the completion offers $(complete_line 'vekctl --' -)"

# The file registers the function for vekctl.
[ "$(bash --norc --noprofile -c '. "$1" && complete -p vekctl' _ "$completion")" = "complete -F _vekctl vekctl" ] ||
    fail "the file does not register _vekctl for vekctl"
echo "vekctl completion: ok"
