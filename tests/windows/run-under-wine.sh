#!/usr/bin/env bash
# Runs a Windows test program under Wine in the Windows run folder, with a
# Wine prefix of the build's own (made on first use).
set -euo pipefail
run_dir=$1
shift
export WINEPREFIX=${WINEPREFIX:-$(dirname "$run_dir")/wineprefix}
export WINEDEBUG=-all
# No Mono or Gecko installers: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
# Debian's wine64 package keeps its programs in /usr/lib/wine.
export PATH="$PATH:/usr/lib/wine"
wine=$(command -v wine64)
server=$(command -v wineserver64 || command -v wineserver)
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$wine" wineboot -i >/dev/null 2>&1 || true
  "$server" -w || true
fi
cd "$run_dir"
status=0
"$wine" "$@" || status=$?
"$server" -k >/dev/null 2>&1 || true
exit $status
