#!/bin/sh
# SPDX-License-Identifier: MIT
# cmake --install into a prefix of its own, as a user installs without the
# package: every file lands under that prefix, and the installed front
# starts the installed window program (on the offscreen platform).
#   install-prefix-test.sh BUILD_FOLDER WORK_FOLDER
set -eu
build=$1
work=$2

fail() {
    echo "install-prefix-test: FAIL: $*" >&2
    exit 1
}

rm -rf "$work"
mkdir -p "$work"
prefix=$(cd "$work" && pwd)/prefix
manifest=$work/manifest.txt
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || fail "cmake --install failed: $(cat "$work/install.log")"
cp "$build/install_manifest.txt" "$manifest"
outside=$(grep -v "^$prefix/" "$manifest" || true)
[ -z "$outside" ] || fail "installed outside $prefix: $outside"
echo "install-prefix-test: $(wc -l < "$manifest") files, all under the prefix"
[ -f "$prefix/etc/lecport.conf" ] || fail "no settings file in $prefix/etc"

window=$prefix/libexec/lecport/lecport-window
QT_QPA_PLATFORM=offscreen "$prefix/bin/lecport" >"$work/program.log" 2>&1 &
program=$!
# The front becomes the launcher, then the window program, in one process:
# wait until that has loaded the toolkit's platform, at most about a minute.
started=""
for attempt in $(seq 600); do
    if [ "$(readlink "/proc/$program/exe" 2>/dev/null)" = "$window" ] \
        && grep -q libqoffscreen "/proc/$program/maps" 2>/dev/null; then
        started=yes
        break
    fi
    kill -0 "$program" 2>/dev/null || break
    sleep 0.1
done
kill "$program" 2>/dev/null || true
wait "$program" 2>/dev/null || true
[ -n "$started" ] || fail "the installed front did not start $window: $(cat "$work/program.log")"
echo "install-prefix-test: $prefix/bin/lecport started $window"
echo "install-prefix-test: PASS"
