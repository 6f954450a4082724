#!/bin/sh
# SPDX-License-Identifier: MIT
# The .deb as Debian's own tools judge it: lintian reports no error and no
# warning, and the desktop entry and the AppStream metadata it carries
# validate.
#   check-package.sh DEB WORK_FOLDER
set -eu
deb=$1
work=$2

fail() {
    echo "check-package: FAIL: $*" >&2
    exit 1
}

[ -s "$deb" ] || fail "no package at $deb: run make package"
for tool in lintian desktop-file-validate appstreamcli dpkg-deb; do
    command -v "$tool" >/dev/null 2>&1 \
        || fail "$tool is missing: run scripts/install-deps.sh --tests (lintian, desktop-file-utils, appstream)"
done

echo "--- lintian"
report=$(lintian --display-level '>=info' "$deb" 2>&1 | grep -v '^running with root privileges' || true)
echo "$report"
echo "---"
if echo "$report" | grep -q -E '^[EW]: '; then
    fail "lintian reports errors or warnings"
fi

rm -rf "$work"
mkdir -p "$work"
dpkg-deb -x "$deb" "$work"
desktop-file-validate "$work"/usr/share/applications/*.desktop || fail "the desktop entry does not validate"
appstreamcli validate --no-net --strict "$work"/usr/share/metainfo/*.metainfo.xml \
    || fail "the AppStream metadata does not validate"
echo "check-package: PASS"
