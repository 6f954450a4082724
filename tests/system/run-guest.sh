#!/bin/sh
# SPDX-License-Identifier: MIT
# The host half of the emulated-PC test: boots Debian's kernel under QEMU
# with the guest program as /init and, beside the real launcher, in the
# window program's place; QEMU's debug-console devices stand on the 8255's
# addresses. Then checks what the guest printed and what reached the bus.
#   run-guest.sh GUEST LAUNCHER WORK_FOLDER PASSES
set -eu
guest=$1
launcher=$2
work=$3
passes=$4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/guest-root.sh"

fail() {
    echo "emulated-pc: FAIL: $*" >&2
    exit 1
}

for tool in qemu-system-x86_64 cpio apt-get dpkg-deb od timeout ldd /bin/busybox setcap getcap; do
    command -v "$tool" >/dev/null 2>&1 \
        || fail "$tool is missing: run scripts/install-deps.sh --tests (qemu-system-x86, cpio, busybox-static, libcap2-bin)"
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
cp "$here/../../packaging/port-access.sh" "$root/opt/lecport/"
copy_with_libraries "$root" "$(command -v setcap)" /usr/sbin/setcap
copy_with_libraries "$root" "$(command -v getcap)" /usr/sbin/getcap
busybox_applets "$root" sh chown chmod ls
(cd "$root" && find . | cpio -o -H newc --quiet) > "$work/initramfs.cpio"

cd "$work"
rm -f console.log console.txt control.bin port-a.bin port-b.bin port-c.bin
# Port B and C answer fixed bytes; every byte written to 0x243 lands in
# control.bin; port A must see nothing at all.
timeout 200 qemu-system-x86_64 \
    -machine pc -accel tcg -m 256 -display none -monitor none -no-reboot \
    -kernel "$kernel" -initrd initramfs.cpio \
    -append "console=ttyS0 loglevel=3 panic=-1 -- $passes" \
    -serial file:console.log \
    -chardev file,id=port-a,path=port-a.bin -device isa-debugcon,iobase=0x240,chardev=port-a \
    -chardev file,id=port-b,path=port-b.bin -device isa-debugcon,iobase=0x241,chardev=port-b,readback=0x41 \
    -chardev file,id=port-c,path=port-c.bin -device isa-debugcon,iobase=0x242,chardev=port-c,readback=0x42 \
    -chardev file,id=control,path=control.bin -device isa-debugcon,iobase=0x243,chardev=control \
    || fail "QEMU did not end by itself (exit $?)"

# The serial line ends its lines with CR LF.
tr -d '\r' < console.log > console.txt
echo "--- guest console"
grep -a -v -E '^\[ *[0-9]+\.[0-9]+\]' console.txt || true
echo "---"

expect_line() {
    grep -a -q -x -F "$1" console.txt || fail "the guest did not print: $1"
}
expect_start() {
    grep -a -q -F "$1" console.txt || fail "the guest did not print: $1..."
}

grep -a -q '^lecport guest: done' console.txt || fail "the guest did not finish"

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
grep -a -q -E '^-rwxr-x--- +1 0 +900 ' console.txt || fail "the launcher is not root:lecport 0750"
expect_line "grant: exit 0"
expect_line "window CapEff:	0000000000000000"
expect_line "window CapPrm:	0000000000000000"
expect_line "window NoNewPrivs:	1"
expect_line "window own ioperm(0x0241): EPERM"
grep -a -q "^window reading Clavier: passes=$passes " console.txt || fail "no reading of Clavier"
expect_line "window reading Port B: passes=$passes decimal=65 character=A binary=01000001 hex=41"
expect_line "window reading Port C: passes=$passes decimal=66 character=B binary=01000010 hex=42"
expect_start "window port A: Accès au port 0x0240 refusé (ioperm() a répondu EPERM). "
expect_line "window: done"
expect_line "alice: exit 0"

# Outside the group, the launcher cannot even be executed.
expect_line "bob: execl(/opt/lecport/lecport): EACCES"

# One mode word as each 8255 reading starts and one a pass: root's reading
# of port B, then the window program's of ports B and C.
bytes=$(wc -c < control.bin)
expected=$((3 * (passes + 1)))
echo "0x0243 received $bytes bytes (expected $expected, all 0x9B)"
[ "$bytes" -eq "$expected" ] || fail "0x0243 received $bytes bytes, not $expected"
others=$(od -An -v -tx1 control.bin | tr -s ' ' '\n' | grep -v -x -e '' -e 9b | sort -u | tr '\n' ' ')
[ -z "$others" ] || fail "0x0243 received bytes other than 0x9B: $others"
[ ! -s port-a.bin ] || fail "port A (0x0240) was written"
[ ! -s port-b.bin ] || fail "port B (0x0241) was written"
[ ! -s port-c.bin ] || fail "port C (0x0242) was written"
echo "emulated-pc: PASS"
