#!/bin/sh
# SPDX-License-Identifier: MIT
# The host half of the emulated-PC test: boots Debian's kernel under QEMU
# with the guest program as /init and, beside the real launcher, in the
# window program's place; QEMU's debug-console devices stand on the 8255's
# addresses. Then checks what the guest printed and what reached the bus.
# A second boot locks the kernel down, as Secure Boot does, and reads the
# 8255 through Comedi instead.
#   run-guest.sh GUEST LAUNCHER WATCH WORK_FOLDER PASSES
set -eu
guest=$1
launcher=$2
watch=$3
work=$4
passes=$5
here=$(cd "$(dirname "$0")" && pwd)
. "$here/guest-root.sh"

fail() {
    echo "emulated-pc: FAIL: $*" >&2
    exit 1
}

for tool in qemu-system-x86_64 cpio apt-get dpkg-deb od timeout ldd /bin/busybox setcap getcap \
    /usr/sbin/comedi_config; do
    command -v "$tool" >/dev/null 2>&1 \
        || fail "$tool is missing: run scripts/install-deps.sh --tests (qemu-system-x86, cpio, busybox-static, libcap2-bin, libcomedi-dev)"
done

mkdir -p "$work"
kernel=$("$here/fetch-kernel.sh" "$work/kernel") || fail "could not fetch Debian's kernel image"

# The initramfs, whose root stays the initial tmpfs: there setcap works.
root=$work/root
rm -rf "$root"
mkdir -p "$root/dev" "$root/proc" "$root/etc" "$root/tmp" "$root/opt/lecport"
cp "$guest" "$root/init"
cp "$guest" "$root/opt/lecport/lecport-window"
copy_with_libraries "$root" "$launcher" /opt/lecport/lecport
copy_with_libraries "$root" "$watch" /opt/lecport/lecport-watch
cp "$here/../../packaging/port-access.sh" "$root/opt/lecport/"
copy_with_libraries "$root" "$(command -v setcap)" /usr/sbin/setcap
copy_with_libraries "$root" "$(command -v getcap)" /usr/sbin/getcap
# For the locked-down boot: Debian's own comedi_config, and Comedi's modules.
copy_with_libraries "$root" /usr/sbin/comedi_config
cp -r "$(dirname "$kernel")/modules" "$root/modules"
busybox_applets "$root" sh chown chmod ls
(cd "$root" && find . | cpio -o -H newc --quiet) > "$work/initramfs.cpio"

cd "$work"

# boot NAME KERNEL_ARGUMENTS PORT_B_BYTE PORT_C_BYTE: one boot, its console
# in NAME/console.txt, every byte written to the 8255's registers in
# NAME/port-*.bin and NAME/control.bin.
boot() {
    mkdir -p "$1"
    rm -f "$1"/console.log "$1"/console.txt "$1"/*.bin
    # Port B and C answer fixed bytes; every byte written to 0x243 lands in
    # control.bin; ports A, B and C must see nothing written at all.
    timeout 200 qemu-system-x86_64 \
        -machine pc -accel tcg -m 256 -display none -monitor none -no-reboot \
        -kernel "$kernel" -initrd initramfs.cpio \
        -append "console=ttyS0 loglevel=3 panic=-1 $2" \
        -serial "file:$1/console.log" \
        -chardev "file,id=port-a,path=$1/port-a.bin" -device isa-debugcon,iobase=0x240,chardev=port-a \
        -chardev "file,id=port-b,path=$1/port-b.bin" -device "isa-debugcon,iobase=0x241,chardev=port-b,readback=$3" \
        -chardev "file,id=port-c,path=$1/port-c.bin" -device "isa-debugcon,iobase=0x242,chardev=port-c,readback=$4" \
        -chardev "file,id=control,path=$1/control.bin" -device isa-debugcon,iobase=0x243,chardev=control \
        || fail "QEMU did not end by itself (exit $?)"
    # The serial line ends its lines with CR LF.
    tr -d '\r' < "$1/console.log" > "$1/console.txt"
    console=$1/console.txt
    echo "--- guest console ($1)"
    grep -a -v -E '^\[ *[0-9]+\.[0-9]+\]' "$console" || true
    echo "---"
    grep -a -q '^lecport guest: done' "$console" || fail "the guest did not finish"
}

expect_line() {
    grep -a -q -x -F "$1" "$console" || fail "the guest did not print: $1"
}
expect_start() {
    grep -a -q -F "$1" "$console" || fail "the guest did not print: $1..."
}

# expect_mode_words FOLDER COUNT: 0x243 received exactly that many bytes,
# all 0x9B, and the 8255's ports nothing.
expect_mode_words() {
    bytes=$(wc -c < "$1/control.bin")
    echo "0x0243 received $bytes bytes (expected $2, all 0x9B)"
    [ "$bytes" -eq "$2" ] || fail "0x0243 received $bytes bytes, not $2"
    others=$(od -An -v -tx1 "$1/control.bin" | tr -s ' ' '\n' | grep -v -x -e '' -e 9b | sort -u | tr '\n' ' ')
    [ -z "$others" ] || fail "0x0243 received bytes other than 0x9B: $others"
    [ ! -s "$1/port-a.bin" ] || fail "port A (0x0240) was written"
    [ ! -s "$1/port-b.bin" ] || fail "port B (0x0241) was written"
    [ ! -s "$1/port-c.bin" ] || fail "port C (0x0242) was written"
}

boot direct "-- $passes" 0x41 0x42

# Without the right, the program's own access is refused, and goes on.
expect_start "unprivileged: Instruction privilégiée. (Accès au port 0x0241 refusé (ioperm() a répondu EPERM). "
expect_line "unprivileged child: exit 0"

# Root without the launcher holds the ports it touched, and only those.
expect_line "root reading Port B: passes=$passes decimal=65 character=A binary=01000001 hex=41"
expect_line "raw IN 0x0240: signal 11"
expect_line "raw IN 0x0241: 0x41"
expect_line "raw IN 0x0242: signal 11"
expect_line "raw IN 0x0243: exit 0"
expect_line "raw IN 0x0244: signal 11"
expect_line "root child: exit 0"

# The launcher as the package leaves it, started by a member of its group.
expect_line "/opt/lecport/lecport cap_sys_rawio=ep"
grep -a -q -E '^-rwxr-x--- +1 0 +900 ' "$console" || fail "the launcher is not root:lecport 0750"
expect_line "grant: exit 0"
expect_line "window CapEff:	0000000000000000"
expect_line "window CapPrm:	0000000000000000"
expect_line "window NoNewPrivs:	1"
expect_line "window own ioperm(0x0241): EPERM"
# As installed, the launcher leaves the keyboard controller alone...
expect_line "window raw IN 0x0060: signal 11"
expect_line "window raw IN 0x0064: signal 11"
# ...and opens it where the settings file reads "Clavier" directly.
expect_line "the settings file: clavier = direct"
grep -a -q "^window reading Clavier: passes=$passes " "$console" || fail "no reading of Clavier"
[ "$(grep -a -c "^window reading Port B: passes=$passes decimal=65 character=A binary=01000001 hex=41$" "$console")" -eq 2 ] \
    || fail "the window program did not read Port B both times"
[ "$(grep -a -c "^window reading Port C: passes=$passes decimal=66 character=B binary=01000010 hex=42$" "$console")" -eq 2 ] \
    || fail "the window program did not read Port C both times"
expect_start "window port A: Accès au port 0x0240 refusé (ioperm() a répondu EPERM). "
expect_line "window: done"
[ "$(grep -a -c '^alice: exit 0$' "$console")" -eq 2 ] || fail "alice's launches did not both end well"

# The watch of both ports through the launcher: each row holds both bytes,
# Port B's readback and Port C's, and each pass wrote one mode word.
expect_line "alice's watch: exit 0"
grep -a -q -E '^[0-9T:.+-]+,0\.000000,65,A,01000001,41,,66,B,01000010,42,$' "$console" \
    || fail "the watch did not record both ports' bytes in one row"
watch_passes=$(sed -n 's/^lecport : \([0-9]*\) passages et 0 changements en .*/\1/p' "$console")
[ -n "$watch_passes" ] || fail "the watch of both ports gave no summary"
echo "the watch of both ports: $watch_passes passes"

# Outside the group, the launcher cannot even be executed.
expect_line "bob: execl(/opt/lecport/lecport): EACCES"

# One mode word as each 8255 reading starts and one a pass: root's reading
# of port B, then the window program's of ports B and C, twice, and the
# watch's of both at once.
expect_mode_words direct $((5 * (passes + 1) + watch_passes + 1))

boot comedi "lockdown=integrity -- comedi $passes" 0x4E 0x63

# Locked down: not even root is given a port; Comedi's signed modules load.
expect_line "lockdown: none [integrity] confidentiality"
expect_line "root ioperm(0x0241): EPERM"
expect_line "attach: exit 0"
! grep -a -q '^module ' "$console" || fail "a module did not load: $(grep -a '^module ' "$console")"
# carol holds no right but the device's group.
expect_line "carol comedi reading Port B: passes=$passes decimal=78 character=N binary=01001110 hex=4E"
expect_line "carol comedi reading Port C: passes=$passes decimal=99 character=c binary=01100011 hex=63"
expect_start "carol comedi reading Clavier: Instruction privilégiée. (Accès au port 0x0060 refusé (ioperm() a répondu EPERM). Le noyau est verrouillé (lockdown « integrity »)"
expect_line "carol: exit 0"
# The advice names the device's real group, which may open it.
expect_start "bob comedi reading Port B: Lecture du 8255 par Comedi impossible. (Ouverture de /dev/comedi0 (le test) impossible (EACCES). Seuls root et les membres du groupe iocard peuvent l'ouvrir : rejoignez-le (adduser VOTRE_NOM iocard)"
expect_line "bob: exit 0"
# Another program's outputs are inputs again after carol's next reading.
expect_line "another program: port C's upper half made outputs"
expect_line "carol comedi reading Port B: passes=3 decimal=78 character=N binary=01001110 hex=4E"
expect_line "port C's upper half: inputs"

# The driver's own mode word as it attaches the card; then, as each reading
# of port B or C starts and on each pass, all four of its direction groups
# made inputs, each by one mode word: 0x9B. Clavier's reading adds none.
# Then the other program's outputs (0x93), which carol's next reading
# undoes group by group as it starts, and 0x9B from there on.
words=$(od -An -v -tx1 comedi/control.bin | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')
expected=$(
    repeat() { i=0; while [ $i -lt "$1" ]; do printf '%s ' "$2"; i=$((i + 1)); done; }
    repeat $((1 + 4 * 2 * (passes + 1))) 9b
    repeat 4 93
    repeat $((1 + 4 * 3)) 9b
)
expected=${expected% }
echo "0x0243 received $(wc -c < comedi/control.bin) bytes"
[ "$words" = "$expected" ] || fail "0x0243 did not receive the expected mode words: $(echo "$words" | tr ' ' '\n' | uniq -c | tr -s ' \n' ' ')"
for port in a b c; do
    [ ! -s "comedi/port-$port.bin" ] || fail "port ${port} of the 8255 was written"
done
echo "emulated-pc: PASS"
