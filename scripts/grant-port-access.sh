#!/bin/sh
# SPDX-License-Identifier: MIT
# Gives a launcher in a build tree its right to open the program's ports,
# runnable by root and one group only. As root:
#   grant-port-access.sh LAUNCHER GROUP
# The tree may be someone else's, who could put a link where the launcher
# was, or keep a descriptor to it open for writing, or mapped, through which
# they would change the bytes of a file that carries the capability. So the
# capability never goes on the tree's file: it goes on a copy that root
# makes in a folder of its own, which nobody else has ever opened, and that
# copy then takes the launcher's name.
set -eu
. "$(dirname "$0")/../packaging/port-access.sh"
launcher=$1
group=$2

refuse() {
    echo "grant-port-access: $launcher $*" >&2
    exit 1
}

# Everything happens in the launcher's folder, reached once: a folder
# swapped for a link meanwhile changes nothing of what follows.
cd -P -- "$(dirname -- "$launcher")"
name=$(basename -- "$launcher")
[ ! -L "$name" ] || refuse "is a symbolic link, not the launcher itself; nothing was changed"
[ -f "$name" ] || refuse "is not a regular file; nothing was changed"
# Opening follows a link planted since the check: the file opened must be
# the one at that name, with no other name (a hard link to a file of
# root's).
exec 3<"$name"
opened=/proc/self/fd/3
[ "$(stat -L -c %d:%i "$opened")" = "$(stat -c %d:%i "$name")" ] \
    || refuse "was replaced while it was checked; nothing was changed"
[ "$(stat -L -c %h "$opened")" = 1 ] || refuse "has other hard links; nothing was changed"

# The folder is root's, mode 0700, reached through an open descriptor:
# nobody else can open, link or put anything in it.
private=$(mktemp -d .grant-port-access.XXXXXX)
exec 4<"$private"
held=/proc/self/fd/4
[ "$(stat -L -c '%u %a' "$held")" = "0 700" ] \
    || refuse "is left as it was: the folder made beside it for the grant was replaced"
status=0
umask 077
cat <&3 >"$held/lecport" || status=$?
[ $status -ne 0 ] || restrict_launcher "$held/lecport" "$group" || status=$?
[ $status -ne 0 ] || grant_port_access "$held/lecport" || status=$?
# A rename in the same file system, never into a folder put at that name.
[ $status -ne 0 ] || mv -f -T "$held/lecport" "$name" || status=$?
rm -f "$held/lecport"
rmdir "$private" 2>/dev/null || true
exit $status
