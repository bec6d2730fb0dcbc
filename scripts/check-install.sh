#!/usr/bin/env bash
# check-install.sh [build dir]
# Installs a finished build (build/ by default) into a temporary prefix as
# a packager would, and checks what a desktop and a software centre read
# from it: the files in their places, the desktop entry and AppStream file
# validated, the icons' sizes, the manual pages free of groff warnings, the
# compressed files reproducible, the copyright file and the changelog, and
# --version of the installed program. Then makes the Debian package and
# checks its name, its dependencies, its files, and that lintian finds no
# error in it (its warnings are shown).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-${QUENMARK_BUILD_DIR:-$root/build}}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
version=$(sed -n 's/^#define QUENMARK_VERSION "\(.*\)"$/\1/p' "$build/generated/quenmark_version.h")
share=$prefix/share
metainfo=$share/metainfo/org.quenmark.Quenmark.metainfo.xml

passed=0
failed=0
check() { # <what> <command...>
    local what=$1 out
    shift
    if out=$("$@" 2>&1); then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: $what"
        [[ -z $out ]] || printf '%s\n' "$out" | sed 's/^/    /'
    fi
}
exists() { [[ -f $1 ]] || { echo "missing: ${1#"$prefix"/}"; return 1; }; }
png_size() { file "$1" | grep -q "PNG image data, $2 x $2,"; }
doc=$share/doc/quenmark
# Every user command has its manual page, and groff reads each page without a warning.
manual_pages() {
    local status=0 command page warnings
    for command in "$prefix"/bin/*; do
        page=$share/man/man1/$(basename "$command").1.gz
        exists "$page" || { status=1; continue; }
        warnings=$(zcat "$page" | groff -man -ww -z -Tutf8 2>&1)
        [[ -z $warnings ]] || { echo "$warnings"; status=1; }
    done
    return $status
}
# Compressed as `gzip -9n` does, with no name or time in them: the same
# text gives the same bytes on every build.
reproducible_gzip() {
    local file status=0
    for file in "$share"/man/man1/*.gz "$doc"/*.gz; do
        cmp -s "$file" <(zcat "$file" | gzip -9n) || { echo "not gzip -9n: ${file#"$prefix"/}"; status=1; }
    done
    return $status
}
# The copyright file's licence text is the one in LICENSE.
copyright_has_licence() {
    exists "$doc/copyright" || return 1
    diff <(sed -n '/^License: Expat$/,/^$/{/^ /p;}' "$doc/copyright" | sed -e 's/^ //' -e 's/^\.$//') \
         <(sed -n '/^Permission is hereby granted/,$p' "$root/LICENSE")
}
# The changelog reads as a Debian changelog, its newest entry this version.
changelog_is_version() {
    local newest
    exists "$doc/changelog.gz" || return 1
    newest=$(zcat "$doc/changelog.gz" | dpkg-parsechangelog -l - -S Version) || return 1
    [[ $newest == "$version" ]] || { echo "newest entry $newest, project version $version"; return 1; }
}
newest_release_is_version() {
    local newest
    newest=$(grep -o -m1 '<release version="[^"]*"' "$metainfo" | cut -d'"' -f2)
    [[ $newest == "$version" ]] || { echo "newest release $newest, project version $version"; return 1; }
}
says_version() { [[ $("$prefix/bin/quenmark" --version) == "quenmark $version" ]]; }
helper_not_a_command() { [[ ! -e $prefix/bin/quenmark-server ]]; }

check "the program in bin" exists "$prefix/bin/quenmark"
check "the local server in libexec/quenmark" exists "$prefix/libexec/quenmark/quenmark-server"
check "no server among the user commands" helper_not_a_command
check "the desktop entry validates" desktop-file-validate "$share/applications/quenmark.desktop"
check "the AppStream file validates" appstreamcli validate --no-net "$metainfo"
check "the AppStream file's newest release is $version" newest_release_is_version
check "a 48x48 icon" png_size "$share/icons/hicolor/48x48/apps/quenmark.png" 48
check "a 256x256 icon" png_size "$share/icons/hicolor/256x256/apps/quenmark.png" 256
check "a scalable icon" exists "$share/icons/hicolor/scalable/apps/quenmark.svg"
check "a manual page for each command" manual_pages
check "manual pages and changelog compressed with gzip -9n" reproducible_gzip
check "the copyright file holds the licence in LICENSE" copyright_has_licence
check "the changelog's newest entry is $version" changelog_is_version
check "quenmark --version says $version" says_version

# The package: built from the same install rules, under /usr.
package_holds() { # <listing> <path...>
    local listing=$1 path status=0
    shift
    for path in "$@"; do
        grep -q " \./usr/$path\$" <<<"$listing" || { echo "missing: /usr/$path"; status=1; }
    done
    return $status
}
field_names() { # <package> <field> <name...>: the field names each package
    local names name status=0
    names=$(dpkg-deb -f "$1" "$2")
    shift 2
    for name in "$@"; do
        grep -Eq "(^|, )$name( |,|$)" <<<"$names" || { echo "no $name in: $names"; status=1; }
    done
    return $status
}
# lintian's status is 0 when it checked the package and found no error
# (E:); on failure the error tags are shown, or else all it said.
lintian_finds_no_error() { # <lintian's status> <its output>
    [[ $1 -ne 0 ]] || return 0
    grep '^E: ' <<<"$2" || printf 'lintian stopped (%s):\n%s\n' "$1" "$2"
    return 1
}
rm -f "$build"/quenmark_*.deb
if cmake --build "$build" --target package >"$build/package.log" 2>&1; then
    deb=$build/quenmark_${version}_$(dpkg --print-architecture).deb
    check "the package is named quenmark_<version>_<arch>.deb" exists "$deb"
    if [[ -f $deb ]]; then
        # The platform plugins are loaded at run time, so no library names them.
        check "the package's dependencies" field_names "$deb" Depends fonts-noto-cjk libqt6widgets6 libssl3 \
            libsqlite3-0 qt6-qpa-plugins qt6-translations-l10n
        check "the package recommends the Wayland plugin" field_names "$deb" Recommends qt6-wayland
        check "the package's files" package_holds "$(dpkg-deb -c "$deb")" bin/quenmark \
            libexec/quenmark/quenmark-server share/applications/quenmark.desktop \
            share/metainfo/org.quenmark.Quenmark.metainfo.xml share/man/man1/quenmark.1.gz \
            share/doc/quenmark/copyright share/doc/quenmark/changelog.gz
        lintian_status=0
        lintian_out=$(lintian "$deb" 2>&1) || lintian_status=$?
        check "lintian finds no error in the package" lintian_finds_no_error "$lintian_status" "$lintian_out"
        if grep -q '^W: ' <<<"$lintian_out"; then
            echo "lintian warnings:"
            grep '^W: ' <<<"$lintian_out" | sed 's/^/    /'
        fi
    fi
else
    failed=$((failed + 1))
    echo "FAILED: making the package"
    tail -20 "$build/package.log"
fi

echo "install check: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
