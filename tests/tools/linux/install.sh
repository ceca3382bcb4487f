#!/usr/bin/env bash
# The programs installed as a Linux user gets them:
#   install.sh prefix     BUILD   cmake --install into a DESTDIR and a prefix: the files, the
#                                 programs run from there, the man pages render
#   install.sh completion BUILD   the bash completion, driven as bash drives it (COMP_WORDS)
#   install.sh package    BUILD   the Debian package: lintian, dpkg -i, the programs on PATH,
#                                 man, dpkg -r leaving nothing behind (as root; else skipped)
# Exit 0 passed, 1 failed, 77 skipped (with the reason).
set -uo pipefail
what=$1
build=$(cd "$2" && pwd)
scratch=$(mktemp -d)
failures=0
cleanup_steps=()
cleanup() {
  local step
  for step in "${cleanup_steps[@]}"; do eval "$step"; done
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
expect_eq() {  # what, expected, got
  if [ "$2" != "$3" ]; then
    fail "$1"$'\n'"  expected: $(printf '%q' "$2")"$'\n'"  got:      $(printf '%q' "$3")"
  fi
}
skip() {
  echo "skipped: $*"
  exit 77
}

# Every command kdma_perf's help lists, one a line.
help_commands() {
  "$1" --help | awk '/^(Subcommands|Tests):$/ { l = 1; next } /^[^ ]/ { l = 0 } l && /^  [a-z]/ { print $1 }'
}

# A page renders at 80 columns without a warning, with every section a man
# page has.
check_page() {  # man's argument (a file with -l, or a name), what to call it
  local text warnings
  text=$(MANWIDTH=80 man --warnings "$@" 2>"$scratch/man.err")
  warnings=$(cat "$scratch/man.err")
  expect_eq "man --warnings $* says nothing on standard error" "" "$warnings"
  local section
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO"; do
    grep -qx "$section" <<<"$text" || fail "man $*: no section $section"
  done
  local wide
  wide=$(awk 'length > 80' <<<"$text")
  expect_eq "man $*: no line wider than 80 columns" "" "$wide"
}

case $what in
prefix)
  root="$scratch/root"
  DESTDIR="$root" cmake --install "$build" --prefix /opt/kdma >"$scratch/install.log" ||
    { cat "$scratch/install.log" >&2; fail "cmake --install"; exit 1; }
  got=$(cd "$root" && find . -type f -o -type l | sort)
  expect_eq "the installed files" "./opt/kdma/bin/kdma_perf
./opt/kdma/bin/kdma_rw
./opt/kdma/bin/kdma_sim
./opt/kdma/share/bash-completion/completions/kdma_perf
./opt/kdma/share/bash-completion/completions/kdma_rw
./opt/kdma/share/bash-completion/completions/kdma_sim
./opt/kdma/share/doc/kdma-rw/60-kdma.rules
./opt/kdma/share/doc/kdma-rw/README.md
./opt/kdma/share/doc/kdma-rw/changelog.gz
./opt/kdma/share/doc/kdma-rw/copyright
./opt/kdma/share/man/man1/kdma_perf.1.gz
./opt/kdma/share/man/man1/kdma_rw.1.gz
./opt/kdma/share/man/man1/kdma_sim.1.gz" "$got"
  bin="$root/opt/kdma/bin"
  out=$("$bin/kdma_sim" -- c2h_0 read 0 -l 64 --verify)
  expect_eq "the installed kdma_sim's verified read passes (status)" 0 $?
  grep -q '^VERIFY: PASS (64 bytes checked)$' <<<"$out" || fail "no VERIFY: PASS line: $out"
  for program in kdma_rw kdma_perf kdma_sim; do
    check_page -l "$root/opt/kdma/share/man/man1/$program.1.gz"
  done
  # The page of kdma_perf has a part for every command its help lists.
  page=$(MANWIDTH=80 man -l "$root/opt/kdma/share/man/man1/kdma_perf.1.gz" 2>/dev/null)
  for command in $(help_commands "$bin/kdma_perf"); do
    grep -qx "   $command" <<<"$page" || fail "man kdma_perf: no part for the command $command"
  done
  # The page is the program's help: an option of the help is on it.
  grep -q -- '--interval' <<<"$page" || fail "man kdma_perf: run's --interval is missing"
  page=$(MANWIDTH=80 man -l "$root/opt/kdma/share/man/man1/kdma_rw.1.gz" 2>/dev/null)
  grep -q -- '--verify' <<<"$page" || fail "man kdma_rw: --verify is missing"
  ;;

completion)
  script="$(dirname "$0")/../../../src/tools/linux/kdma.bash-completion"
  card="$scratch/card"
  mkdir "$card"
  : >"$card/card0_control"
  : >"$card/card0_user"
  ln -s /dev/zero "$card/card0_c2h_0"
  ln -s /dev/null "$card/card0_h2c_0"
  ln -s /dev/null "$card/card0_h2c_1"
  # Driven as bash drives it: the words, the word's index, the function
  # that `complete` names; COMPREPLY, one a line, sorted.
  cat >"$scratch/drive.sh" <<'EOF'
. "$1"
shift
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMPREPLY=()
function=$(complete -p "${COMP_WORDS[0]}" | sed -nE 's/.* -F ([^ ]+) .*/\1/p')
"$function"
printf '%s\n' "${COMPREPLY[@]}" | sort
EOF
  complete_words() {
    PATH="$build/src:$PATH" KDMA_DEVICE_DIR="$card" bash "$scratch/drive.sh" "$script" "$@"
  }
  got=$(bash -c ". '$script'; complete -p kdma_rw kdma_perf kdma_sim")
  expect_eq "complete -p after sourcing" "complete -F _kdma_rw kdma_rw
complete -F _kdma_perf kdma_perf
complete -F _kdma_sim kdma_sim" "$got"
  expected=$(help_commands "$build/src/kdma_perf" | sort)
  for command in sweep run memtest loopback doctor devices; do
    grep -qx "$command" <<<"$expected" || fail "kdma_perf --help lists no $command"
  done
  expect_eq "kdma_perf <TAB>: every command" "$expected" "$(complete_words kdma_perf '')"
  expect_eq "kdma_perf ru<TAB>" "run" "$(complete_words kdma_perf ru)"
  expect_eq "kdma_perf run --ti<TAB>" $'--time\n--timeout' "$(complete_words kdma_perf run --ti)"
  expect_eq "kdma_perf run <TAB>: the card's nodes" \
    $'c2h_0\ncontrol\nh2c_0\nh2c_1\nuser' "$(complete_words kdma_perf run '')"
  expect_eq "kdma_perf run c2h_0,h<TAB>: the list's next node" \
    $'c2h_0,h2c_0\nc2h_0,h2c_1' "$(complete_words kdma_perf run c2h_0,h)"
  expect_eq "kdma_perf run c2h_0 --json <TAB>: files" "$scratch/card" \
    "$(complete_words kdma_perf run c2h_0 --json "$scratch/ca")"
  expect_eq "kdma_perf reg <TAB>: its actions" $'dump\npoll\nread\nwrite' \
    "$(complete_words kdma_perf reg '')"
  expect_eq "kdma_perf reg read --wi<TAB>: the action's options" "--width" \
    "$(complete_words kdma_perf reg read --wi)"
  expect_eq "kdma_perf reg read <TAB>: the card's nodes" \
    $'c2h_0\ncontrol\nh2c_0\nh2c_1\nuser' "$(complete_words kdma_perf reg read '')"
  expect_eq "kdma_rw <TAB>: the card's nodes" \
    $'c2h_0\ncontrol\nh2c_0\nh2c_1\nuser' "$(complete_words kdma_rw '')"
  expect_eq "kdma_rw user <TAB>" $'read\nwrite' "$(complete_words kdma_rw user '')"
  expect_eq "kdma_rw user read 0 --v<TAB>" $'--verify\n--version' \
    "$(complete_words kdma_rw user read 0 --v)"
  expect_eq "kdma_rw user read 0 -l <TAB>: a number, nothing offered" "" \
    "$(complete_words kdma_rw user read 0 -l '')"
  expect_eq "kdma_sim --la<TAB>: a card option" "--latency-us" "$(complete_words kdma_sim --la)"
  expect_eq "kdma_sim -- c2<TAB>: the simulated card's nodes" \
    $'c2h_0\nc2h_1\nc2h_2\nc2h_3' "$(complete_words kdma_sim -- c2)"
  expect_eq "kdma_sim -- perf <TAB>: kdma_perf's commands" "$expected" \
    "$(complete_words kdma_sim -- perf '')"
  expect_eq "kdma_sim -- perf sweep --mi<TAB>" "--min" "$(complete_words kdma_sim -- perf sweep --mi)"
  # No card's files at all: the simulated card's node names.
  expect_eq "kdma_rw <TAB> without a card" \
    $'c2h_0\nc2h_1\nc2h_2\nc2h_3\ncontrol\nh2c_0\nh2c_1\nh2c_2\nh2c_3\nuser' \
    "$(KDMA_DEVICE_DIR="$scratch/none" bash "$scratch/drive.sh" "$script" kdma_rw '')"
  ;;

package)
  [ "$(id -u)" -eq 0 ] || skip "the package test installs with dpkg: run as root"
  for tool in cpack dpkg dpkg-deb lintian man; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done
  if dpkg-query -W -f='${Status}' kdma-rw 2>/dev/null | grep -q "install ok installed"; then
    skip "a kdma-rw package is installed on this machine already: left as it is"
  fi
  cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/package" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; fail "cpack -G DEB"; exit 1; }
  deb=$(ls "$scratch"/package/kdma-rw_*.deb)
  expect_eq "the package's name, version and architecture" \
    "kdma-rw 1.0.0 $(dpkg --print-architecture)" "$(dpkg-deb -f "$deb" Package Version Architecture | awk '{ printf "%s%s", (NR > 1 ? " " : ""), $2 }')"
  depends=$(dpkg-deb -f "$deb" Depends)
  grep -q 'libc6' <<<"$depends" || fail "Depends names no libc6: $depends"
  lintian_out=$(lintian "$deb" 2>/dev/null)
  errors=$(grep '^E:' <<<"$lintian_out")
  expect_eq "lintian reports no error" "" "$errors"
  cleanup_steps+=("dpkg -r kdma-rw >/dev/null 2>&1 || true")
  dpkg -i "$deb" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; fail "dpkg -i"; exit 1; }
  files=$(dpkg -L kdma-rw | sort)
  for program in kdma_rw kdma_perf kdma_sim; do
    expect_eq "$program on PATH" "/usr/bin/$program" "$(PATH=/usr/local/bin:/usr/bin:/bin command -v $program)"
  done
  out=$(cd / && PATH=/usr/bin:/bin kdma_sim -- c2h_0 read 0 -l 64 --verify)
  expect_eq "kdma_sim -- c2h_0 read 0 -l 64 --verify from PATH (status)" 0 $?
  grep -q '^VERIFY: PASS (64 bytes checked)$' <<<"$out" || fail "no VERIFY: PASS line: $out"
  check_page kdma_perf
  check_page kdma_rw
  got=$(bash -c '. /usr/share/bash-completion/completions/kdma_perf; complete -p kdma_perf')
  expect_eq "the installed completion" "complete -F _kdma_perf kdma_perf" "$got"
  dpkg -r kdma-rw >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; fail "dpkg -r"; }
  left=""
  while read -r file; do
    [ -f "$file" ] || [ -L "$file" ] && left+="$file"$'\n'
  done <<<"$files"
  expect_eq "every file the package installed is gone" "" "$left"
  ;;
*)
  echo "usage: install.sh prefix|completion|package BUILD" >&2
  exit 2
  ;;
esac

if [ "$failures" -gt 0 ]; then
  echo "$failures failed" >&2
  exit 1
fi
echo "passed"
