#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's prefix (made first when missing):
#   scripts/wine-run.sh LOADER PROGRAM [ARGUMENTS...]
# LOADER is /usr/lib/wine/wine64 for 64-bit programs, /usr/lib/wine/wine for 32-bit ones. The
# Windows presets run every test program through this.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
WINEPREFIX="$(bash "$here/wine-prefix.sh")"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-winealsa.drv=d}"
exec "$@"
