#!/usr/bin/env bash
# Installs what is missing, then configures build/ as a packager would
# (Release) with warnings as errors, and builds it. Configures again when
# these flags change.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/deps.sh"
build=${QUENMARK_BUILD_DIR:-$root/build}
bash "$root/scripts/configure.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DQUENMARK_WERROR=ON
cmake --build "$build"
