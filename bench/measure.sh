# shellcheck shell=bash
# Shared by the benchmark scripts: processor time of a whole command, and
# the smaller of two figures. Expects $work, a scratch folder.
#   measure COMMAND...   sets cpu (user+sys seconds) and real; exits on failure
#   less A B             true when A < B, or B is empty
# shellcheck disable=SC2034,SC2154 # cpu and real are for the caller, work is its

measure() {
  local TIMEFORMAT='%R %U %S' user sys
  { time "$@" >/dev/null 2>"$work/stderr"; } 2>"$work/time" ||
    { cat "$work/stderr" >&2; exit 1; }
  read -r real user sys <"$work/time"
  cpu="$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')"
}

less() { [ -z "$2" ] || awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
