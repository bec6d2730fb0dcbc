#!/usr/bin/env bash
# Installs the npm tools the tests need into build-tools/ (ignored by git):
# a validating mock server that serves a published REST API contract
# (shared/peers/) on loopback. Quick and silent when already installed.
# Node and npm come from Debian only where the machine has none of its own,
# so an existing node install is left as it is.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tools=${QUENMARK_TOOLS_DIR:-$root/build-tools}
prism_version=5.14.2 # the newest 5.x that asks for no more than Debian 12's node 18
prism_dir=$tools/prism
installed=$prism_dir/node_modules/@stoplight/prism-cli/package.json

if [[ -x $prism_dir/node_modules/.bin/prism && -f $installed ]] \
    && grep -q "\"version\": \"$prism_version\"" "$installed"; then
    exit 0
fi

missing=()
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if [[ ${#missing[@]} -gt 0 ]]; then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -q
    "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

echo "Installing @stoplight/prism-cli@$prism_version into $prism_dir"
rm -rf "$prism_dir"
mkdir -p "$prism_dir"
# A package.json of its own keeps npm from looking for one further up.
echo '{"name": "quenmark-peers", "private": true}' >"$prism_dir/package.json"
npm install --prefix "$prism_dir" --save-exact --no-audit --no-fund --loglevel=error \
    "@stoplight/prism-cli@$prism_version"
test -x "$prism_dir/node_modules/.bin/prism"
