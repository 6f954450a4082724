#!/bin/sh
# SPDX-License-Identifier: MIT
# The package's service under a real systemd: the Debian root the package
# test installs into, with systemd and the .deb, booted on an emulated PC
# with systemd as its init. lecport-watch@bancb reads "Port B" through the
# launcher (the example drop-in) from the emulated card's readback byte;
# service-check.sh works it in the guest, and what it says is judged here.
# As root:
#   run-service-guest.sh DEB CACHE_FOLDER WORK_FOLDER
set -eu
deb=$(realpath "$1")
cache=$(mkdir -p "$2" && cd "$2" && pwd)
work=$(mkdir -p "$3" && cd "$3" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../package/base-root.sh"

fail() {
    echo "service-guest: FAIL: $*" >&2
    exit 1
}

[ "$(id -u)" -eq 0 ] || { echo "service-guest: SKIP: needs root, to make a root and install into it"; exit 77; }
[ -s "$deb" ] || fail "no package at $deb: run make package"
for tool in mmdebstrap unshare chroot tar cpio qemu-system-x86_64 python3 sigrok-cli; do
    command -v "$tool" >/dev/null 2>&1 \
        || fail "$tool is missing: run scripts/install-deps.sh --tests (mmdebstrap, cpio, qemu-system-x86, sigrok-cli)"
done
if [ -z "${LECPORT_PRIVATE_MOUNTS:-}" ] && ! unshare --mount --propagation private true 2>/dev/null; then
    echo "service-guest: SKIP: the test's mounts cannot be kept from the system's here, since / is not a mount point"
    exit 77
fi
if [ -z "${LECPORT_PRIVATE_MOUNTS:-}" ]; then
    LECPORT_PRIVATE_MOUNTS=1 exec unshare --mount --propagation private sh "$0" "$@"
fi

kernel=$("$here/fetch-kernel.sh" "$work/../emulated-pc/kernel") || fail "could not fetch Debian's kernel image"
root=$work/root
fresh_root "$root" "$cache"
cp "$deb" "$root/tmp/lecport.deb"
chroot "$root" apt-get update -q=2 || fail "apt-get update failed in the root"
DEBIAN_FRONTEND=noninteractive chroot "$root" apt-get install -q=2 -y --no-install-recommends systemd \
    /tmp/lecport.deb >"$work/apt.log" 2>&1 || fail "apt could not install systemd and the package: $(tail -5 "$work/apt.log")"
umount "$root/proc" "$root/var/cache/apt/archives"

# The instance as an administrator sets it up: its options, and the
# launcher's drop-in from the examples.
examples=$root/usr/share/doc/lecport/examples/watch
cat > "$root/etc/lecport/watch/bancb.conf" <<'OPTIONS'
watch = Port B
8255 = direct
format = vcd
output = bancb.vcd
rotate = 1h
rate = 1000
timescale = 1ms
OPTIONS
printf 'watch = Port B\nrate = vite\n' > "$root/etc/lecport/watch/bad.conf"
# The unit as installed, with no drop-in; its output is taken before
# anything is read.
printf 'watch = Port B\noutput = taken.txt\n' > "$root/etc/lecport/watch/taken.conf"
mkdir -p "$root/var/lib/lecport"
echo "an earlier recording" > "$root/var/lib/lecport/taken.txt"
mkdir -p "$root/etc/systemd/system/lecport-watch@bancb.service.d"
cp "$examples/launcher.conf" "$root/etc/systemd/system/lecport-watch@bancb.service.d/"
install -m 0755 "$here/service-check.sh" "$root/usr/local/bin/service-check"
cat > "$root/etc/systemd/system/service-check.service" <<'UNIT'
[Unit]
Description=lecport's service, checked
After=multi-user.target

[Service]
Type=oneshot
ExecStart=/usr/local/bin/service-check
StandardOutput=tty
StandardError=tty
TTYPath=/dev/ttyS0
UNIT
mkdir -p "$root/etc/systemd/system/default.target.wants"
ln -sf /etc/systemd/system/service-check.service "$root/etc/systemd/system/default.target.wants/"
# Nothing the check needs: the window's graphics stack, texts for people.
rm -rf "$root"/usr/share/doc/* "$root"/usr/share/man "$root"/usr/share/locale "$root"/var/cache/apt/*.bin \
    "$root"/var/lib/apt/lists/* "$root"/usr/lib/x86_64-linux-gnu/dri "$root"/usr/lib/x86_64-linux-gnu/libLLVM*
(cd "$root" && find . | cpio -o -H newc --quiet) > "$work/initramfs.cpio"
echo "service-guest: a root of $(du -sh "$root" | cut -f1) with systemd and $(basename "$deb")"

# The card's port B answers 0x5A to every read.
console=$work/console.log
rm -f "$console"
devices=""
for port in 240 241 242 243; do
    readback=""
    [ $port = 241 ] && readback=,readback=0x5a
    devices="$devices -chardev file,id=port$port,path=$work/port-$port.bin -device isa-debugcon,iobase=0x$port,chardev=port$port$readback"
done
# shellcheck disable=SC2086 # the devices' options are meant to split
timeout 900 qemu-system-x86_64 -machine pc -accel tcg,thread=multi -smp 2 -m 3072 -display none -no-reboot \
    -kernel "$kernel" -initrd "$work/initramfs.cpio" -serial "file:$console" $devices \
    -append "console=ttyS0 loglevel=3 panic=-1 rdinit=/lib/systemd/systemd systemd.show_status=false" \
    </dev/null || fail "the emulated PC did not power off by itself: $(tail -20 "$console")"

exec python3 - "$console" "$work" <<'JUDGE'
import os, re, subprocess, sys
console, work = sys.argv[1], sys.argv[2]
text = open(console, errors="replace").read().replace("\r", "")
said = [line[len("service-check: "):] for line in text.splitlines() if line.startswith("service-check: ")]
files = dict(re.findall(r"^=== begin (\S+)\n(.*?)^=== end$", text, re.M | re.S))

def fail(why):
    print("service-guest: FAIL: " + why + "\n" + "\n".join(said), file=sys.stderr)
    sys.exit(1)

def line(prefix):
    found = [s for s in said if s.startswith(prefix)]
    return found[0] if found else fail(f"the guest never said {prefix!r}")

if "done" not in said:
    fail("the check did not end:\n" + text[-3000:])
for problem in ("no recording began", "not restarted", "no second recording began", "not stopped",
                "the bad options were not refused", "the taken output was not refused"):
    if problem in said:
        fail(problem)
process = line("process ")
if "/usr/libexec/lecport/lecport-watch user lecport-watch" not in process:
    fail(f"the service's process is not the watch as its user: {process}")
for field in ("CapInh:", "CapPrm:", "CapEff:", "CapAmb:"):
    value = line("process " + field).split()[-1]
    if int(value, 16) != 0:
        fail(f"the watch holds capabilities: {field} {value}")
print(f"service-guest: {process}, holding no capability")
if not line("restarts ").startswith("restarts 1,"):
    fail("killed, it was not restarted once: " + line("restarts "))
print("service-guest: killed with SIGKILL, it was restarted")
after = line("after stop: ")
if "Result=success" not in after or "ActiveState=inactive" not in after:
    fail("systemctl stop did not end it cleanly: " + after)
names = sorted(files)
if len(names) != 2:
    fail(f"not one recording before the kill and one after, but {names}")

def first_value(vcd):
    """Port B's value in the VCD's $dumpvars, by its wires' names."""
    wires = dict(re.findall(r"^\$var wire 1 (\S+) PB(\d) \$end$", vcd, re.M))
    dump = vcd.split("$dumpvars", 1)[1].split("$end", 1)[0].split()
    return sum(int(v[0]) << int(wires[v[1:]]) for v in dump)

for name in names:
    owner = line("file " + name).split()[2:4]
    if owner != ["lecport-watch", "600"]:
        fail(f"{name} is not the service's only: {owner}")
    if first_value(files[name]) != 0x5A:
        fail(f"{name} begins with {first_value(files[name]):#04x}, not the readback byte 0x5a")
print(f"service-guest: {names[0]} before the kill, {names[1]} after the restart, each begun with 0x5a")
# The one the stop ended must be whole: sigrok-cli reads it to its final
# time, every sample the readback byte.
last = os.path.join(work, names[-1])
open(last, "w").write(files[names[-1]])
read = subprocess.run(["sigrok-cli", "-I", "vcd", "-i", last, "-O", "csv:header=false"],
                      capture_output=True, text=True)
rows = [r for r in read.stdout.splitlines() if r[:1].isdigit()]
if read.returncode != 0 or read.stderr.strip() or not rows:
    fail(f"sigrok-cli cannot read {names[-1]}: {read.stderr.strip()}\n{files[names[-1]]}")
final = files[names[-1]].rstrip("\n").splitlines()[-1]
if not re.fullmatch(r"#[1-9][0-9]*", final) or len(rows) != int(final[1:]):
    fail(f"{names[-1]} was not ended by the stop: its last line is {final!r}, sigrok-cli read {len(rows)} samples")
values = {sum(int(bit) << n for n, bit in enumerate(row.split(","))) for row in rows}
if values != {0x5A}:
    fail(f"{names[-1]} holds {sorted(values)}, not the readback byte 0x5a only")
print(f"service-guest: {names[-1]}, ended by systemctl stop, reads whole: {len(rows)} samples of 0x5a")
refused = line("bad options: ")
if "ActiveState=failed" not in refused or "NRestarts=0" not in refused or "ExecMainStatus=2" not in refused:
    fail("the bad options file was not refused once and for all: " + refused)
said_why = line("bad journal ")
if "lecport : /etc/lecport/watch/bad.conf, ligne 2 : la valeur de « rate » n'est pas un rythme" not in said_why:
    fail("the journal does not name the bad line: " + said_why)
print("service-guest: a bad line, refused, not restarted: " + said_why[len("bad journal "):])
taken = line("taken output: ")
if "ActiveState=failed" not in taken or "NRestarts=0" not in taken or "ExecMainStatus=4" not in taken:
    fail("an output that cannot be written was started again: " + taken)
print("service-guest: an output that exists, refused with status 4, not started again")
# The lines of the sandbox that matter, as the booted systemd holds them.
sandbox = line("sandbox: ")
for setting in ("NoNewPrivileges=yes", "ProtectHome=yes", "ProtectSystem=strict", "PrivateTmp=yes",
                "CapabilityBoundingSet= ", "AmbientCapabilities= ", "RestrictSUIDSGID=yes", "User=lecport-watch"):
    if setting not in sandbox + " ":
        fail(f"the unit's sandbox lacks {setting.strip()}: {sandbox}")
print("service-guest: the sandbox holds: no new privileges, no home, the system read-only, no capability")
if not any("passages" in s for s in said if s.startswith("journal ")):
    fail("no summary in the journal")
print("service-guest: " + [s for s in said if s.startswith("journal ") and "passages" in s][-1])
print("service-guest: PASS")
JUDGE
