#!/usr/bin/env bash
# The .exe's command line under Wine: the usage text (with the program name
# as Windows gives it) and exit status 255 for every bad command line and for
# -h, -? and /?; --help alone prints it with status 0. None of these gets as
# far as the device, so no interface is registered.
# shellcheck source=tests/windows/wine_bed.sh
source "$(dirname "$0")/../wine_bed.sh"
bed_start command_line

expect_out < <(usage_text)
expect_err </dev/null
check "no operands: usage text, 255" 255 ""
check "-h prints the usage text, 255" 255 "" c2h_0 read 0 -h
check "-? prints the usage text, 255" 255 "" c2h_0 read 0 '-?'
check "/h works like -h" 255 "" c2h_0 read 0 /h
check "--help alone: the usage text alone, 0" 0 "" --help
check "/? alone" 255 "" '/?'

expect_err <<<'Error: expected <DEVNODE> <read|write> <ADDR> before the options'
check "too few operands: the cause, then the usage text" 255 "" c2h_0 read
check "options before the operands" 255 "" -l 8 c2h_0 read 0
expect_err <<<'Error: the direction must be read or write, not <READ>'
check "the direction is case-sensitive" 255 "" c2h_0 READ 0
expect_err <<<'Error: a read takes no DATA operands'
check "a read takes no DATA" 255 "" c2h_0 read 0 5
expect_err <<<'Error: option -l needs a value'
check "an option value missing at the end" 255 "" c2h_0 read 0 -l
expect_err <<<'Error: option -t takes a whole number, not <5ms>'
check "-t takes a whole number" 255 "" c2h_0 read 0 -t 5ms

expect_err <<'EOF_'
Error: unknown option: x

EOF_
check "an unknown option: its error line, then the usage text" 255 "" c2h_0 read 0 -x

expect_err <<'EOF_'
Error: unknown option: -

EOF_
check "--foo is the unknown option -" 255 "" c2h_0 read 0 --foo

expect_out </dev/null
expect_err <<'EOF_'
Error: alignment 3000000000 is not a power of two
EOF_
check "an alignment that is not a power of two is refused, 255" 255 "" c2h_0 read 0 -a 3000000000

expect_out <<<"kdma_rw $KDMA_VERSION"
expect_err </dev/null
check "--version names the project's version" 0 "" --version

bed_finish
