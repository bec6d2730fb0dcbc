#!/usr/bin/env bash
# Installs what is missing, builds, and starts Quenmark. Its default rows
# are served by the bundled local shortening server, which Quenmark starts
# when a batch first needs it and stops again when it exits.
set -euo pipefail
umask 077 # the server's data folder holds its private key
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/build.sh"
build=${QUENMARK_BUILD_DIR:-$root/build}
program=$build/src/app/quenmark

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
    echo "No display found: starting Quenmark on a virtual X display (xvfb-run)." >&2
    xvfb-run -a -s "-screen 0 1280x800x24" "$program" "$@"
else
    "$program" "$@"
fi
