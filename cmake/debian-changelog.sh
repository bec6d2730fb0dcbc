#!/bin/sh
# debian-changelog.sh <CHANGELOG.md> <package> <maintainer> <output>
# Writes the project's changelog in the format Debian reads from a native
# package's /usr/share/doc/<package>/changelog.gz (uncompressed; the build
# compresses it). Each "## VERSION (YYYY-MM-DD)" heading starts an entry;
# under it a "- " line, or the first line of a plain paragraph, starts an
# item, and the lines that follow it carry on that item. Whatever comes
# before the first heading is the Markdown file's own introduction and is
# left out. A heading of another form stops the build.
set -eu
input=$1 package=$2 maintainer=$3 output=$4

awk -v package="$package" -v maintainer="$maintainer" '
function close_entry() {
    if (version == "")
        return
    cmd = "LC_ALL=C date -u -R -d " date
    cmd | getline when
    close(cmd)
    printf "\n -- %s  %s\n", maintainer, when
}
/^## / {
    close_entry()
    if (!match($0, /^## [0-9][0-9A-Za-z.+~]* \([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]\)$/)) {
        printf "%s:%d: a version heading is \"## VERSION (YYYY-MM-DD)\"\n", FILENAME, FNR > "/dev/stderr"
        failed = 1
        exit 1
    }
    version = $2
    date = substr($3, 2, 10)
    if (entries++)
        print ""
    printf "%s (%s) unstable; urgency=medium\n\n", package, version
    blank = 1
    next
}
version == "" { next }
/^[ \t]*$/ { blank = 1; next }
/^- / { print "  * " substr($0, 3); blank = 0; next }
{
    sub(/^[ \t]+/, "")
    print (blank ? "  * " : "    ") $0
    blank = 0
}
END {
    if (failed)
        exit 1
    close_entry()
    if (entries == 0) {
        printf "%s: no \"## VERSION (YYYY-MM-DD)\" heading\n", FILENAME > "/dev/stderr"
        exit 1
    }
}' "$input" >"$output.new"
mv "$output.new" "$output"
