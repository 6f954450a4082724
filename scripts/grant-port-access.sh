#!/bin/sh
# SPDX-License-Identifier: MIT
# Gives a launcher in a build tree its right to open the program's ports,
# runnable by root and one group only. As root:
#   grant-port-access.sh LAUNCHER GROUP
# The tree may be someone else's, who could put a link where the launcher
# was. So the file is opened once and checked to be the launcher's own, and
# everything is done to that open file: nothing follows the name again.
set -eu
. "$(dirname "$0")/../packaging/port-access.sh"
launcher=$1

refuse() {
    echo "grant-port-access: $launcher $*" >&2
    exit 1
}

[ ! -L "$launcher" ] || refuse "is a symbolic link, not the launcher itself; nothing was changed"
[ -f "$launcher" ] || refuse "is not a regular file; nothing was changed"
# Opening follows a link planted since the check: the file opened must be
# the one at that name, with no other name (a hard link to a file of
# root's).
exec 3<"$launcher"
opened=/proc/self/fd/3
[ "$(stat -L -c %d:%i "$opened")" = "$(stat -c %d:%i "$launcher")" ] \
    || refuse "was replaced while it was checked; nothing was changed"
[ "$(stat -L -c %h "$opened")" = 1 ] || refuse "has other hard links; nothing was changed"
# From here on the file is root's, and nobody else may write to it.
restrict_launcher "$opened" "$2"

# setcap takes a name, and refuses a link: the capability goes through a
# second name in a folder of root's beside the file, reached through an
# open descriptor, where nobody else can put anything.
private=$(mktemp -d "$(dirname "$launcher")/.grant-port-access.XXXXXX")
exec 4<"$private"
held=/proc/self/fd/4
[ "$(stat -L -c '%u %a' "$held")" = "0 700" ] \
    || refuse "is left without its capability: the folder made beside it for the grant was replaced"
ln -L "$opened" "$held/lecport"
status=0
grant_port_access "$held/lecport" || status=$?
rm -f "$held/lecport"
rmdir "$private" 2>/dev/null || true
exit $status
