#!/bin/sh
# SPDX-License-Identifier: MIT
# The manual page as plain text, docs/lecport.1.txt, for the documents'
# links: a reader sees the page, not its troff. With --check, says whether
# the text is the build's page, and how to make it so.
#   manual-text.sh [--check] BUILD_FOLDER SOURCE_FOLDER
set -eu
check=""
[ "$1" = --check ] && { check=1; shift; }
page=$1/packaging/lecport.1
text=$2/docs/lecport.1.txt
command -v groff >/dev/null 2>&1 || { echo "manual-text: groff is missing: install Debian's groff-base" >&2; exit 1; }
[ -f "$page" ] || { echo "manual-text: no $page: configure the build first" >&2; exit 1; }
rendered=$(mktemp)
trap 'rm -f "$rendered"' EXIT
# 78 columns, no bold or underline: what a terminal's man shows, as text.
LC_ALL=C.UTF-8 groff -man -Tutf8 -rLL=78n -P-cbou "$page" | col -bx > "$rendered"
if [ -z "$check" ]; then
    cp "$rendered" "$text"
elif ! cmp -s "$rendered" "$text"; then
    diff -u "$text" "$rendered" | head -20 >&2
    echo "manual-text: FAIL: docs/lecport.1.txt is not the manual page: scripts/manual-text.sh $1 $2" >&2
    exit 1
fi
