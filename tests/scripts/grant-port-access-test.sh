#!/bin/sh
# SPDX-License-Identifier: MIT
# scripts/grant-port-access.sh in a build tree that someone else owns: it
# grants the launcher there, and refuses a link planted in its place instead
# of changing the file the link leads to. As root:
#   grant-port-access-test.sh SCRIPT LAUNCHER
set -eu
script=$1
launcher=$2

fail() {
    echo "grant-port-access-test: FAIL: $*" >&2
    exit 1
}

[ "$(id -u)" -eq 0 ] || { echo "grant-port-access-test: SKIP: needs root, to grant a file"; exit 77; }
command -v getcap >/dev/null 2>&1 || fail "getcap is missing: run scripts/install-deps.sh --tests (libcap2-bin)"

group=$(id -gn nobody)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
# The tree, nobody's; beside it a file of root's that a link could lead to.
mkdir "$work/tree"
cp "$launcher" "$work/tree/lecport"
chown -R nobody "$work/tree"
printf 'root only\n' > "$work/precious"
chmod 0600 "$work/precious"

state_of() {
    echo "$(stat -c '%U:%G %a' "$1") $(getcap "$1" | sed 's/^[^ ]* //')"
}

expect() { # what, expected, actual
    [ "$2" = "$3" ] || fail "$1: expected '$2', got '$3'"
    echo "grant-port-access-test: $1: $3"
}

# The tree's owner keeps a descriptor to the launcher, opened for writing
# before the grant. Once the grant is made, they write through a shared
# mapping of it, which keeps a file's capability, then through write(),
# which clears it: neither may reach the granted file.
mkdir -m 1777 "$work/marks"
runuser -u nobody -- /usr/bin/python3 -c '
import mmap, os, sys, time
path, marks = sys.argv[1:3]
descriptor = os.open(path, os.O_RDWR)
open(marks + "/opened", "w").close()
for _ in range(600):
    if os.path.exists(marks + "/granted"):
        break
    time.sleep(0.1)
else:
    sys.exit("the grant never came")
mapping = mmap.mmap(descriptor, 0, mmap.MAP_SHARED, mmap.PROT_READ | mmap.PROT_WRITE)
mapping[0:8] = b"PLANTED!"
mapping.flush()
os.pwrite(descriptor, b"WRITTEN!", 16)
' "$work/tree/lecport" "$work/marks" &
holder=$!
for attempt in $(seq 600); do
    [ -e "$work/marks/opened" ] && break
    kill -0 "$holder" 2>/dev/null || fail "the tree owner's descriptor was never opened"
    sleep 0.1
done

"$script" "$work/tree/lecport" "$group" || fail "a launcher in the tree was not granted"
touch "$work/marks/granted"
wait "$holder" || fail "the tree owner's writes did not run"
expect "the tree's launcher, written by its owner since" "root:$group 750 cap_sys_rawio=ep" \
    "$(state_of "$work/tree/lecport")"
cmp -s "$launcher" "$work/tree/lecport" \
    || fail "the granted launcher's bytes differ from the built one's: $(cmp "$launcher" "$work/tree/lecport")"
echo "grant-port-access-test: the granted launcher's bytes are the built one's"

untouched="root:root 600 "
for planted in symlink hardlink; do
    rm -f "$work/tree/lecport"
    if [ $planted = symlink ]; then
        ln -s "$work/precious" "$work/tree/lecport"
    else
        ln "$work/precious" "$work/tree/lecport"
    fi
    if out=$("$script" "$work/tree/lecport" "$group" 2>&1); then
        fail "a planted $planted was granted: $out"
    fi
    echo "grant-port-access-test: a planted $planted is refused: $out"
    expect "the file the $planted leads to" "$untouched" "$(state_of "$work/precious")"
done
echo "grant-port-access-test: PASS"
