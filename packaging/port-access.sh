# SPDX-License-Identifier: MIT
# Who may read ports, and how: the launcher alone carries CAP_SYS_RAWIO,
# and only root and the members of one group may run it. The window program
# it starts carries nothing. Sourced by the package's postinst, by
# scripts/grant-port-access.sh and by the emulated-PC tests, so that all of
# them apply exactly this.

# restrict_launcher LAUNCHER GROUP: owner root, runnable by GROUP only.
restrict_launcher() {
    chown root:"$2" "$1" &&
        chmod 0750 "$1"
}

# grant_port_access LAUNCHER: the capability that opens the ports. A chown
# clears it, so it comes after restrict_launcher.
grant_port_access() {
    setcap cap_sys_rawio+ep "$1"
}
