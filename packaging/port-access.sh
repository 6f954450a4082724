# SPDX-License-Identifier: MIT
# Who may read ports, and how: the launcher alone carries CAP_SYS_RAWIO,
# and only root and the members of one group may run it. The window program
# it starts carries nothing. Sourced by the package's postinst, by
# scripts/grant-port-access.sh and by the emulated-PC test, so that all of
# them apply exactly this.

# grant_port_access LAUNCHER GROUP
grant_port_access() {
    # chown clears file capabilities, so it comes before setcap.
    chown root:"$2" "$1" &&
        chmod 0750 "$1" &&
        setcap cap_sys_rawio+ep "$1"
}
