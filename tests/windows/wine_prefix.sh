#!/usr/bin/env bash
# The template Wine prefix of a test run, which each Windows check copies:
#   wine_prefix.sh create | remove
# Environment: WINE64, WINESERVER, KDMA_WINE_WORK.
set -euo pipefail

export WINEDEBUG=-all
# No Mono or Gecko installers: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX=$KDMA_WINE_WORK/template

case "${1:-}" in
  create)
    if [ -d "$WINEPREFIX" ]; then "$WINESERVER" -k 2>/dev/null || true; fi
    rm -rf "$WINEPREFIX"
    mkdir -p "$KDMA_WINE_WORK"
    start=$SECONDS
    if ! "$WINE64" wineboot -i >"$KDMA_WINE_WORK/wineboot.log" 2>&1; then
      cat "$KDMA_WINE_WORK/wineboot.log" >&2
      exit 1
    fi
    # The prefix is complete once its server has written the registry out.
    "$WINESERVER" -w
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      echo "wineboot made no prefix in $WINEPREFIX" >&2
      exit 1
    fi
    echo "Wine prefix made in $((SECONDS - start)) s: $WINEPREFIX"
    ;;
  remove)
    if [ -d "$WINEPREFIX" ]; then "$WINESERVER" -k 2>/dev/null || true; fi
    rm -rf "$WINEPREFIX"
    ;;
  *)
    echo "usage: $0 create|remove" >&2
    exit 2
    ;;
esac
