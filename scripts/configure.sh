#!/usr/bin/env bash
# configure.sh <build dir> <cmake arguments...>
# Configures the build folder with Ninja and the given arguments, the first
# time and again whenever the arguments differ from the last configure
# (kept in <build dir>/configure-args). A change starts from a fresh cache,
# so an argument that was dropped does not linger; ninja then rebuilds only
# what the new flags touch.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$1
shift
stamp=$build/configure-args
args=$(printf '%s\n' -G Ninja "$@")
if [[ -f $build/build.ninja && -f $stamp && $(<"$stamp") == "$args" ]]; then
    exit 0
fi
fresh=()
[[ -f $build/CMakeCache.txt ]] && fresh=(--fresh)
cmake "${fresh[@]}" -S "$root" -B "$build" -G Ninja "$@"
printf '%s\n' "$args" >"$stamp"
