#!/bin/sh
# SPDX-License-Identifier: MIT
# The package installed as an administrator installs it, with apt, on a
# throwaway Debian 12 root made here from the archive that the host's apt
# is configured with. The base root is cached between runs, and so are the
# packages apt fetches for it. As root:
#   install-test.sh DEB CACHE_FOLDER
set -eu
deb=$(realpath "$1")
cache=$(mkdir -p "$2" && cd "$2" && pwd)
. "$(dirname "$0")/base-root.sh"

fail() {
    echo "install-test: FAIL: $*" >&2
    exit 1
}

[ "$(id -u)" -eq 0 ] || { echo "install-test: SKIP: needs root, to make a root and install into it"; exit 77; }
[ -s "$deb" ] || fail "no package at $deb: run make package"
for tool in mmdebstrap unshare chroot tar pgrep; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing: run scripts/install-deps.sh --tests (mmdebstrap, procps)"
done

# Every mount made from here on vanishes with this process: a mount
# namespace whose mounts are private from /, which must be a mount point.
if [ -z "${LECPORT_PRIVATE_MOUNTS:-}" ] && ! unshare --mount --propagation private true 2>/dev/null; then
    echo "install-test: SKIP: the test's mounts cannot be kept from the system's here, since / is not a mount" \
        "point (a chroot's root is not): bind the root onto itself before entering it (mount --bind ROOT ROOT)"
    exit 77
fi
if [ -z "${LECPORT_PRIVATE_MOUNTS:-}" ]; then
    LECPORT_PRIVATE_MOUNTS=1 exec unshare --mount --propagation private sh "$0" "$@"
fi

root=$cache/root
launcher=/usr/libexec/lecport/lecport
window=/usr/libexec/lecport/lecport-window

in_root() {
    chroot "$root" "$@"
}

fresh_root "$root" "$cache"
cp "$deb" "$root/tmp/lecport.deb"
in_root apt-get update -q=2 || fail "apt-get update failed in the root"

install_package() {
    DEBIAN_FRONTEND=noninteractive in_root apt-get install -q=2 -y --no-install-recommends \
        /tmp/lecport.deb 2>&1 || fail "apt could not install the package"
}

purge_package() {
    DEBIAN_FRONTEND=noninteractive in_root apt-get purge -q=2 -y lecport >/dev/null \
        || fail "apt could not purge the package"
}

expect() { # what, expected, actual
    [ "$2" = "$3" ] || fail "$1: expected '$2', got '$3'"
    echo "install-test: $1: $3"
}

stat_of() {
    in_root stat -c '%U:%G %a' "$1"
}

capabilities_of() {
    in_root getcap "$1" | sed 's/^[^ ]* //'
}

group_line() {
    in_root getent group lecport || true
}

watch=/usr/libexec/lecport/lecport-watch
installed_files="/usr/bin/lecport $launcher $window $watch /etc/lecport.conf
    /usr/share/doc/lecport/examples/comedi.conf /usr/share/doc/lecport/examples/lecport-8255.service
    /usr/share/applications/org.example.lecport.desktop
    /usr/share/icons/hicolor/scalable/apps/org.example.lecport.svg
    /usr/share/metainfo/org.example.lecport.metainfo.xml
    /usr/share/man/man1/lecport.1.gz
    /usr/share/doc/lecport/copyright /usr/share/doc/lecport/changelog.gz
    /usr/lib/systemd/system/lecport-watch@.service /etc/lecport/watch
    /usr/share/doc/lecport/examples/watch/bancb.conf /usr/share/doc/lecport/examples/watch/comedi.conf
    /usr/share/doc/lecport/examples/watch/input.conf /usr/share/doc/lecport/examples/watch/launcher.conf
    /usr/share/doc/lecport/examples/mosquitto/lecport-lab.conf
    /usr/share/doc/lecport/examples/mosquitto/lecport-lab.acl
    /usr/share/doc/lecport/examples/mosquitto/salle-204-bridge.conf"

# systemd, which the package does not need, to judge its service with.
DEBIAN_FRONTEND=noninteractive in_root apt-get install -q=2 -y --no-install-recommends systemd >/dev/null 2>&1 \
    || fail "apt could not install systemd"

echo "install-test: a fresh install"
install_package > /dev/null
for file in $installed_files; do
    [ -e "$root$file" ] || fail "$file is missing"
done
echo "install-test: every file is in place"
expect "/usr/bin/lecport's owner, group and mode" "root:root 755" "$(stat_of /usr/bin/lecport)"
expect "the conffiles" "/etc/lecport.conf" "$(in_root dpkg-query -W -f='${Conffiles}' lecport | awk 'NF {print $1}')"
expect "the settings" "8255 = direct clavier = input" "$(grep -v -e '^#' -e '^$' "$root/etc/lecport.conf" | tr '\n' ' ' | sed 's/ $//')"
expect "launcher's capability" "cap_sys_rawio=ep" "$(capabilities_of $launcher)"
expect "window program's capability" "" "$(capabilities_of $window)"
expect "launcher's owner, group and mode" "root:lecport 750" "$(stat_of $launcher)"
expect "window program's owner, group and mode" "root:root 755" "$(stat_of $window)"
expect "watch's capability" "" "$(capabilities_of $watch)"
expect "watch's owner, group and mode" "root:root 755" "$(stat_of $watch)"

# The watch's service: its user, and the unit as systemd reads it, with
# each route's drop-in as the examples give it.
service_user=$(in_root getent passwd lecport-watch || true)
expect "the service's user, with no home and no login" "/nonexistent:/usr/sbin/nologin" \
    "$(echo "$service_user" | cut -d: -f6-)"
[ "$(echo "$service_user" | cut -d: -f3)" -lt 1000 ] || fail "the service's user is not a system user: $service_user"
[ ! -e "$root/nonexistent" ] || fail "the service's user was given a home"
expect "the service's options folder" "root:root 755" "$(stat_of /etc/lecport/watch)"
# Each route's exposure, as systemd-analyze rates the sandbox from 0 to 10,
# may not rise past what it is: a setting taken away shows.
for ceiling in plain:1.4 comedi:1.5 input:1.5 launcher:2.0; do
    route=${ceiling%%:*}
    ceiling=${ceiling#*:}
    instance=lecport-watch@$route.service
    if [ $route != plain ]; then
        mkdir -p "$root/etc/systemd/system/$instance.d"
        cp "$root/usr/share/doc/lecport/examples/watch/$route.conf" "$root/etc/systemd/system/$instance.d/"
    fi
    said=$(in_root systemd-analyze verify --man=no $instance 2>&1) || fail "systemd-analyze verify $instance: $said"
    [ -z "$said" ] || fail "systemd-analyze verify $instance: $said"
    exposure=$(in_root systemd-analyze security --offline=true $instance 2>&1 | sed -n 's/.*Overall exposure level for [^:]*: //p')
    awk -v level="${exposure%% *}" -v ceiling="$ceiling" 'BEGIN { exit !(level != "" && level + 0 <= ceiling + 0) }' \
        || fail "$instance's exposure is $exposure, past its ceiling of $ceiling: its sandbox lost a setting"
    echo "install-test: $instance verifies; its exposure: $exposure, within $ceiling"
    rm -rf "$root/etc/systemd/system/$instance.d"
done

gid=$(group_line | cut -d: -f3)
[ "$gid" -lt 1000 ] || fail "the group lecport is not a system group (gid $gid)"
echo "install-test: the group lecport is a system group (gid $gid)"

in_root useradd --create-home alice
in_root useradd --create-home bob
in_root adduser --quiet alice lecport

# As the users themselves. Not setpriv: it keeps root's capabilities up to
# its execve(), which then passes any permission check.
as_user() {
    user=$1
    shift
    in_root runuser -u "$user" -- "$@"
}

# The user starts /usr/bin/lecport, on the offscreen platform: it must come
# up as the window program, holding no capability (and no_new_privs set
# when the launcher started it), and still run when looked at.
program_started_by() { # user, NoNewPrivs expected, [what starts runuser]
    user=$1
    no_new_privs=$2
    shift 2
    chroot "$root" "$@" runuser -u "$user" -- env HOME="/home/$user" QT_QPA_PLATFORM=offscreen /usr/bin/lecport \
        >"$cache/$user.log" 2>&1 &
    runner=$!
    # runuser starts the command as its child, which becomes the launcher
    # and then the window program in the same process; wait until that has
    # loaded the toolkit's platform, at most about a minute.
    program=""
    for attempt in $(seq 600); do
        program=$(pgrep -P "$runner" || true)
        if [ -n "$program" ] && grep -q libqoffscreen "/proc/$program/maps" 2>/dev/null; then
            break
        fi
        program=""
        kill -0 "$runner" 2>/dev/null || break
        sleep 0.1
    done
    [ -n "$program" ] || fail "$user's program did not start: $(cat "$cache/$user.log")"
    expect "$user's running program" "$window" "$(readlink "/proc/$program/exe" | sed "s|^$root||")"
    for field in CapInh CapPrm CapEff CapAmb; do
        expect "its $field" "0000000000000000" "$(sed -n "s/^$field:[[:space:]]*//p" "/proc/$program/status")"
    done
    expect "its NoNewPrivs" "$no_new_privs" "$(sed -n 's/^NoNewPrivs:[[:space:]]*//p' "/proc/$program/status")"
    kill -0 "$program" 2>/dev/null || fail "$user's program ended: $(cat "$cache/$user.log")"
    kill "$program"
    wait "$runner" || true
}

echo "install-test: alice, in the group, through the launcher"
program_started_by alice 1

# setpriv drops the capability from the bounding set, as a container's
# runtime does, then leaves root through runuser: the kernel then refuses
# to execute the launcher, whose file capability it could not grant.
echo "install-test: alice, whose bounding set lacks CAP_SYS_RAWIO, as in a container"
program_started_by alice 0 setpriv --bounding-set -sys_rawio
case $(cat "$cache/alice.log") in
*"le lanceur ne peut pas être exécuté ici"*) echo "install-test: the front said so: $(cat "$cache/alice.log")" ;;
*) fail "the front did not say why the launcher was skipped: $(cat "$cache/alice.log")" ;;
esac
# Its own line, and none of the shell's about an execution that failed.
! grep -q '^/usr/bin/lecport: ' "$cache/alice.log" || fail "the front let the shell speak: $(cat "$cache/alice.log")"

# The watch, through /usr/bin/lecport: the launcher's other program, or
# the front's where the launcher cannot be run or executed. In the root
# there is no keyboard to read: its reading says so. The option as one
# argument or two.
watch_started_by() { # user, option..., [-- what starts runuser]
    user=$1
    shift
    options=""
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        options="$options $1"
        shift
    done
    [ $# -gt 0 ] && shift
    # shellcheck disable=SC2086 # the options are meant to split
    out=$(chroot "$root" "$@" runuser -u "$user" -- env -i PATH=/usr/bin:/bin /usr/bin/lecport $options 2>&1) \
        && fail "$user's watch read a keyboard: $out"
    case $out in
    *"Lecture du clavier impossible. Aucun clavier PS/2"*) echo "install-test: $user's watch ran: $out" ;;
    *) fail "$user's watch did not run (${options# }): $out" ;;
    esac
}
watch_started_by alice --watch Clavier
watch_started_by alice --watch Clavier -- setpriv --bounding-set -sys_rawio
watch_started_by bob --watch Clavier
watch_started_by bob --watch=Clavier

echo "install-test: bob, outside the group"
if out=$(as_user bob $launcher 2>&1); then
    fail "bob could run the launcher: $out"
fi
case $out in
*"Permission denied"*) echo "install-test: bob cannot execute the launcher: $out" ;;
*) fail "bob's launch failed otherwise: $out" ;;
esac
program_started_by bob 0

echo "install-test: a reinstall keeps the right"
DEBIAN_FRONTEND=noninteractive in_root apt-get install -q=2 -y --reinstall /tmp/lecport.deb >/dev/null 2>&1 \
    || fail "apt could not reinstall the package"
expect "launcher's capability" "cap_sys_rawio=ep" "$(capabilities_of $launcher)"
expect "launcher's owner, group and mode" "root:lecport 750" "$(stat_of $launcher)"

# dpkg runs the old prerm, which takes the right away, then the new
# preinst; when that fails, the old postinst with abort-upgrade, which must
# give the right back.
echo "install-test: an upgrade whose new preinst fails"
upgrade=$cache/failing-upgrade
rm -rf "$upgrade"
dpkg-deb -R "$deb" "$upgrade"
sed -i 's/^Version: .*/Version: 1.0.1/' "$upgrade/DEBIAN/control"
printf '#!/bin/sh\n[ "$1" != upgrade ] || exit 1\n' > "$upgrade/DEBIAN/preinst"
chmod 0755 "$upgrade/DEBIAN/preinst"
dpkg-deb -b "$upgrade" "$root/tmp/failing-upgrade.deb" >/dev/null
rm -rf "$upgrade"
if in_root dpkg -i /tmp/failing-upgrade.deb >/dev/null 2>&1; then
    fail "the upgrade whose preinst fails went through"
fi
expect "the version after the aborted upgrade" "1.0" "$(in_root dpkg-query -W -f='${Version}' lecport)"
expect "launcher's capability after the aborted upgrade" "cap_sys_rawio=ep" "$(capabilities_of $launcher)"
expect "launcher's owner, group and mode after the aborted upgrade" "root:lecport 750" "$(stat_of $launcher)"

echo "install-test: a remove, with a hard link of the launcher made meanwhile"
in_root ln "$launcher" /root/launcher-link
DEBIAN_FRONTEND=noninteractive in_root apt-get remove -q=2 -y lecport >/dev/null \
    || fail "apt could not remove the package"
expect "the hard link's capability" "" "$(capabilities_of /root/launcher-link)"
expect "the hard link's owner, group and mode" "root:lecport 700" "$(stat_of /root/launcher-link)"
in_root rm /root/launcher-link
expect "the group after the remove, with its member" "lecport:x:$gid:alice" "$(group_line)"
[ -f "$root/etc/lecport.conf" ] || fail "the remove took the conffile"
echo "install-test: the remove keeps /etc/lecport.conf"

echo "install-test: a reinstall after the remove finds the group"
install_package > /dev/null
expect "the group" "lecport:x:$gid:alice" "$(group_line)"
expect "launcher's capability" "cap_sys_rawio=ep" "$(capabilities_of $launcher)"
expect "launcher's owner, group and mode" "root:lecport 750" "$(stat_of $launcher)"

echo "install-test: a purge"
purge_package
for file in $installed_files; do
    [ ! -e "$root$file" ] && [ ! -L "$root$file" ] || fail "$file is left after the purge"
done
expect "the group after the purge, kept with its member" "lecport:x:$gid:alice" "$(group_line)"

echo "install-test: a statoverride that names the group, a purge, and an install again"
in_root dpkg-statoverride --add root lecport 0750 "$launcher"
install_package > /dev/null
purge_package
install_package > /dev/null
expect "launcher's owner, group and mode" "root:lecport 750" "$(stat_of $launcher)"
in_root dpkg-statoverride --remove "$launcher"
purge_package
in_root groupdel lecport

echo "install-test: an existing group"
in_root groupadd --system --gid 942 lecport
install_package > /dev/null
expect "the group" "lecport:x:942:" "$(group_line)"
expect "launcher's owner, group and mode" "root:lecport 750" "$(stat_of $launcher)"
purge_package
expect "the group after the purge" "lecport:x:942:" "$(group_line)"
in_root groupdel lecport

echo "install-test: a file system where setcap fails"
in_root mv /usr/sbin/setcap /usr/sbin/setcap.real
printf '#!/bin/sh\necho "Failed to set capabilities on file: Operation not supported" >&2\nexit 1\n' \
    > "$root/usr/sbin/setcap"
chmod 0755 "$root/usr/sbin/setcap"
out=$(install_package)
case $out in
*"setcap could not give $launcher its capability"*) echo "install-test: warned: setcap could not give..." ;;
*) fail "no warning when setcap failed: $out" ;;
esac
expect "launcher's capability" "" "$(capabilities_of $launcher)"
expect "launcher's owner, group and mode" "root:lecport 750" "$(stat_of $launcher)"
in_root mv /usr/sbin/setcap.real /usr/sbin/setcap
purge_package
in_root groupdel lecport

echo "install-test: an administrator's statoverride"
in_root dpkg-statoverride --add root root 0755 "$launcher"
install_package > /dev/null
expect "launcher's owner, group and mode" "root:root 755" "$(stat_of $launcher)"
expect "launcher's capability" "" "$(capabilities_of $launcher)"
expect "the group" "" "$(group_line)"
# The prerm keeps the mode the statoverride gives, as a hard link shows.
in_root ln "$launcher" /root/launcher-link
DEBIAN_FRONTEND=noninteractive in_root apt-get remove -q=2 -y lecport >/dev/null \
    || fail "apt could not remove the package"
expect "the hard link's owner, group and mode after the remove" "root:root 755" "$(stat_of /root/launcher-link)"
in_root rm /root/launcher-link
in_root dpkg-statoverride --remove "$launcher"
purge_package

echo "install-test: PASS"
