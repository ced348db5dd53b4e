#!/usr/bin/env bash
# Makes the Wine prefix that the Windows programs and tests run in, when it is missing, and prints
# its path. The prefix lives outside the clone: $WINEPREFIX when set, else
# ${XDG_CACHE_HOME:-$HOME/.cache}/tessan/wine-prefix. It reports Windows 10 and uses Wine's null
# display driver, without which CreateWindow fails on a machine without a display.
set -euo pipefail

prefix="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/tessan/wine-prefix}"
ready="$prefix/.tessan-ready"
if [ -f "$ready" ]; then
  echo "$prefix"
  exit 0
fi

# A prefix made before wine32 is installed cannot run 32-bit programs later: refuse to make one
# until every Wine package is there.
for p in wine wine64 wine32:i386; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    echo "wine-prefix: $p is not installed (run scripts/install-deps.sh)" >&2
    exit 1
  fi
done

mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
if ! flock -w 600 9; then
  echo "wine-prefix: another set-up of $prefix did not finish within 10 minutes" >&2
  exit 1
fi
if [ -f "$ready" ]; then
  echo "$prefix"
  exit 0
fi

echo "wine-prefix: making $prefix" >&2
rm -rf "$prefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all
# No sound driver, and no offer to install Wine's .NET and HTML engines (there is no one to ask).
export WINEDLLOVERRIDES="winealsa.drv=d;mscoree,mshtml="
wine=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver64
log="$(dirname "$prefix")/wine-prefix.log"
{
  "$wine" wineboot --init
  "$wine" winecfg -v win10
  "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f
} >"$log" 2>&1 || {
  tail -n 20 "$log" >&2
  "$server" -k 2>/dev/null || true
  exit 1
}
# The display driver is read when the server starts: let this server end (it writes the
# registry out as it goes) so that the next program starts a new one.
if ! timeout 120 "$server" -w; then
  "$server" -k || true
fi
touch "$ready"
echo "$prefix"
