#!/bin/sh
# SPDX-License-Identifier: MIT
# The host half of the emulated-PC test: boots Debian's kernel under QEMU
# with the guest program as /init, QEMU's debug-console devices on the
# 8255's addresses, and checks what the guest printed and what reached the
# bus.
#   run-guest.sh GUEST WORK_FOLDER PASSES
set -eu
guest=$1
work=$2
passes=$3
here=$(cd "$(dirname "$0")" && pwd)

fail() {
    echo "emulated-pc: FAIL: $*" >&2
    exit 1
}

for tool in qemu-system-x86_64 cpio apt-get dpkg-deb od timeout; do
    command -v "$tool" >/dev/null 2>&1 \
        || fail "$tool is missing: run scripts/install-deps.sh (qemu-system-x86, cpio)"
done

mkdir -p "$work"
kernel=$("$here/fetch-kernel.sh" "$work/kernel") || fail "could not fetch Debian's kernel image"

# The initramfs: the guest as /init and an empty /dev for devtmpfs.
rm -rf "$work/root"
mkdir -p "$work/root/dev"
cp "$guest" "$work/root/init"
(cd "$work/root" && find . | cpio -o -H newc --quiet) > "$work/initramfs.cpio"

cd "$work"
rm -f console.log console.txt control.bin port-a.bin port-b.bin port-c.bin
# Port B and C answer fixed bytes; every byte written to 0x243 lands in
# control.bin; port A must see nothing at all.
timeout 100 qemu-system-x86_64 \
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
grep -a -E '^(lecport guest|unprivileged|reading)' console.txt || true
echo "---"

expect_line() {
    grep -a -q -x -F "$1" console.txt || fail "the guest did not print: $1"
}

grep -a -q '^lecport guest: done' console.txt || fail "the guest did not finish its readings"
expect_line "reading Port B: passes=$passes decimal=65 character=A binary=01000001 hex=41"
expect_line "reading Port C: passes=$passes decimal=66 character=B binary=01000010 hex=42"
grep -a -q "^reading Clavier: passes=$passes " console.txt || fail "no reading of Clavier"
grep -a -q '^unprivileged: Instruction privilégiée\. (Accès au port 0x0241 refusé (ioperm() a répondu EPERM)\. ' console.txt \
    || fail "the unprivileged child was not refused with the program's exception"
expect_line "unprivileged child: exit 0"

bytes=$(wc -c < control.bin)
expected=$((2 * (passes + 1)))
echo "0x0243 received $bytes bytes (expected $expected, all 0x9B)"
[ "$bytes" -eq "$expected" ] || fail "0x0243 received $bytes bytes, not $expected"
others=$(od -An -v -tx1 control.bin | tr -s ' ' '\n' | grep -v -x -e '' -e 9b | sort -u | tr '\n' ' ')
[ -z "$others" ] || fail "0x0243 received bytes other than 0x9B: $others"
[ ! -s port-a.bin ] || fail "port A (0x0240) was written"
[ ! -s port-b.bin ] || fail "port B (0x0241) was written"
[ ! -s port-c.bin ] || fail "port C (0x0242) was written"
echo "emulated-pc: PASS"
