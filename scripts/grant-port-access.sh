#!/bin/sh
# SPDX-License-Identifier: MIT
# Gives a launcher in a build tree its right to open the program's ports,
# runnable by root and one group only. As root:
#   grant-port-access.sh LAUNCHER GROUP
set -eu
. "$(dirname "$0")/../packaging/port-access.sh"
restrict_launcher "$1" "$2"
grant_port_access "$1"
