#!/usr/bin/env bash
# Installs what is missing, builds, runs every test through ctest, then
# checks the install and the Debian package (scripts/check-install.sh).
# Exits non-zero when anything fails.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/build.sh"
bash "$root/scripts/peers.sh"
build=${QUENMARK_BUILD_DIR:-$root/build}
ctest --test-dir "$build" --output-on-failure --timeout 300 -j2
bash "$root/scripts/check-install.sh" "$build"
