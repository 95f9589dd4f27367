#!/usr/bin/env bash
# tests/install/completion_test.sh SHELL PANSIFT_CLI COMPLETION_FILE
# The completion of pansift-cli for SHELL (bash, zsh or fish) knows every
# subcommand and option that the program's --help lists (found by following the
# subcommands down from the top, so a new option that the completion misses fails
# here), and completes as a person types: values of options are not taken for
# subcommands, file names and saved account names come back whole whatever they
# hold.
set -uo pipefail
shell="$1"
cli="$2"
file="$3"
# The completions ask the program on the PATH for the saved accounts.
PATH="$(cd "$(dirname "$cli")" && pwd):$PATH"

failures=0
fail() {
  echo "FAIL ($shell): $*" >&2
  failures=$((failures + 1))
}

dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT

# The completions of the last argument, one a line: the words after pansift-cli as
# typed, the cursor at the end of the last one.
case "$shell" in
  bash)
    # shellcheck source=/dev/null
    source "$file"
    completions() {
      COMP_WORDS=(pansift-cli "$@")
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
      COMPREPLY=()
      _pansift_cli
      if [ ${#COMPREPLY[@]} -gt 0 ]; then printf '%s\n' "${COMPREPLY[@]}"; fi
    }
    ;;
  zsh)
    # The completion system's builtins as far as the completion uses them: compadd
    # keeps the candidates that start with the word typed (as zsh does) and prints
    # them; the file completions say which kind they offer.
    cat >"$dir/driver.zsh" <<'ZSH'
compadd() {
  local -a candidates
  if [[ $1 == -a ]]; then candidates=("${(@P)2}"); else shift; candidates=("$@"); fi
  local c
  for c in "${candidates[@]}"; do [[ $c == ${(Q)PREFIX}* ]] && print -r -- "$c"; done
}
_files() { [[ ${1-} == -/ ]] && print -r -- "<folders>" || print -r -- "<files>"; }
file=$1
shift
words=(pansift-cli "")
CURRENT=2
source "$file" >/dev/null
words=(pansift-cli "$@")
CURRENT=$#words
PREFIX=$words[CURRENT]
_pansift-cli
ZSH
    completions() { zsh -f "$dir/driver.zsh" "$file" "$@"; }
    ;;
  fish)
    # fish completes a command line given as text: each word escaped as typed, the
    # last one (the cursor's) left open. Descriptions after a tab are dropped.
    completions() {
      fish --no-config -c '
        source $argv[1]
        set -l line pansift-cli (string escape -- $argv[2..-2])
        if test -n "$argv[-1]"
          set -a line (string escape -- $argv[-1])
        else
          set -a line ""
        end
        complete -C (string join " " -- $line) | string replace -r "\t.*" ""' "$file" "$@"
    }
    ;;
  *)
    echo "usage: completion_test.sh bash|zsh|fish PANSIFT_CLI COMPLETION_FILE" >&2
    exit 2
    ;;
esac

# Every option and subcommand of one command (given by its words), then each
# subcommand in turn.
walk() {
  local help
  if ! help="$("$cli" "$@" --help)"; then
    fail "pansift-cli $* --help failed"
    return
  fi
  local options subcommands offered word
  options="$(awk '/^Options:/ { on = 1; next } /^[^ ]/ { on = 0 } on && /^  -/ { print $1 }' \
    <<<"$help" | tr ',' '\n')"
  subcommands="$(awk '/^Subcommands:/ { on = 1; next } /^[^ ]/ { on = 0 } on && /^  [a-z]/ { print $1 }' \
    <<<"$help")"
  [ -n "$options" ] || fail "pansift-cli $* --help lists no options"
  offered="$(completions "$@" -)"
  for word in $options; do
    grep -qxF -- "$word" <<<"$offered" || fail "pansift-cli $* $word is not completed"
  done
  offered="$(completions "$@" "")"
  for word in $subcommands; do
    grep -qxF -- "$word" <<<"$offered" || fail "pansift-cli $* $word is not completed"
    walk "$@" "$word"
  done
}
# An empty data folder of its own: the completion of an account name runs the
# program, which keeps its files there.
walk --data-dir "$dir/walk"
# The walk found the commands it should have: a --help it could not read would
# leave it checking nothing.
[ "$(completions accounts "" | sort)" = $'add\nlist\nremove\nvalidate' ] ||
  fail "accounts: $(completions accounts "" | tr '\n' ' ')"

# What a person types, and what comes back (lines in any order; empty for nothing).
expect() {
  local want
  want="$(sort <<<"$1")"
  shift
  local got
  got="$(completions "$@" | sort)"
  [ "$got" = "$want" ] || fail "pansift-cli $*<TAB>: wanted [${want//$'\n'/ }], got [${got//$'\n'/ }]"
}
expect "check" ch
expect "" check ""                            # a netdisk path: nothing local to offer
expect "" check /x --depth ""                 # a number of the user's own
expect $'--delete\n--delete-interval\n--depth' check /x --de
expect "--json" tree / --j
expect "--file" accounts add --fi
expect "--yes" check /x --depth 0 --ye        # options of the program after a subcommand
# The values of options are not subcommands, whatever they say.
expect "tree" --account check tr
expect "check" --account '&amp; "x" \u0031' --data-dir /tmp ch
expect "add" --netdisk-origin accounts accounts a
expect "--json" --data-dir=/tmp accounts list --j

# File names come back whole: spaces, quotes, entity words, a backslash, an emoji.
names=("ca one.pem" "it's \"ca\".pem" "&amp;.pem" 'back\slash.pem' "😀.pem")
mkdir "$dir/files"
for name in "${names[@]}"; do : >"$dir/files/$name"; done
mkdir "$dir/files/data dir"
case "$shell" in
  bash | fish)
    # fish marks a folder by its slash.
    folder="$dir/files/data dir"
    [ "$shell" = fish ] && folder+=/
    got="$(completions --ca-file "$dir/files/" | sort)"
    want="$(for name in "${names[@]}"; do echo "$dir/files/$name"; done | sort)"
    want="$(sort <<<"$want"$'\n'"$folder")"
    [ "$got" = "$want" ] || fail "--ca-file: wanted [$want], got [$got]"
    expect "$folder" --data-dir "$dir/files/"
    expect "$dir/files/&amp;.pem" check /x --depth 0 --export-table "$dir/files/&"
    ;;
  zsh)
    expect "<files>" --ca-file "$dir/files/"
    expect "<folders>" --data-dir "$dir/files/"
    expect "<files>" check /x --depth 0 --export-table "$dir/files/&"
    ;;
esac

# The saved accounts' names come back whole, from the data folder the command line
# names (a folder with a space, given in quotes): a space, quotes, entity words, a
# dollar, a star, an emoji; and (but in fish, whose candidates cannot hold one) a
# tab and two backslashes, which `accounts list` shows escaped.
accounts="$dir/account data"
mkdir "$accounts"
printf '%s' '{"dataname":"cookies","num":4,"data":[
{"user":"\u7f51\u76d8 \u7528\u6237","cookies":"BDUSS=a","uk":"1","bdstoken":""},
{"user":"Tom & \"Jerry'"'"'s\" &amp;","cookies":"BDUSS=b","uk":"2","bdstoken":""},
{"user":"$HOME *","cookies":"BDUSS=c","uk":"3","bdstoken":""},
{"user":"\ud83d\ude00 back\\\\slash\tTab","cookies":"BDUSS=d","uk":"4","bdstoken":""}]}' \
  >"$accounts/baiduset.ini"
saved=("网盘 用户" "Tom & \"Jerry's\" &amp;" '$HOME *')
[ "$shell" = fish ] || saved+=($'😀 back\\\\slash\tTab')
# As typed: bash and zsh get the words as they are on the line, fish gets each
# word escaped by the driver.
typed="'$accounts'"
[ "$shell" = fish ] && typed="$accounts"
all="$(printf '%s\n' "${saved[@]}")"
expect "$all" --data-dir "$typed" --account ""
expect "Tom & \"Jerry's\" &amp;" --data-dir "$typed" check / --depth 0 --account T
expect "$all" --data-dir "$typed" accounts remove ""
expect "网盘 用户" --data-dir="$accounts" accounts validate 网
expect "" --data-dir "$typed" --account "x"

if [ "$failures" -gt 0 ]; then
  echo "$failures failed" >&2
  exit 1
fi
echo "$shell completion of pansift-cli: all passed"
