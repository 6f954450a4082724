#!/bin/sh
# SPDX-License-Identifier: MIT
# The installed program on an emulated PC, used as a person would. Builds
# the guest from the .deb: its payload, the window program's runtime from
# the host (shared libraries, Qt's linuxfb platform, fontconfig with the
# fonts the package depends on, the toolkit's French texts, comedilib),
# and the guest's own /init; then drive-window.py boots it and works the
# window.
#   run-window-guest.sh INIT DEB FIELD_REFERENCE WORK_FOLDER
set -eu
init=$1
deb=$2
field_reference=$3
work=$4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/guest-root.sh"

fail() {
    echo "window-guest: FAIL: $*" >&2
    exit 1
}

[ -s "$deb" ] || fail "no package at $deb: run make package"
for tool in qemu-system-x86_64 cpio dpkg-deb dpkg ldd /bin/busybox setcap python3 tesseract; do
    command -v "$tool" >/dev/null 2>&1 \
        || fail "$tool is missing: run scripts/install-deps.sh --tests (qemu-system-x86, busybox-static, libcap2-bin, python3, tesseract-ocr)"
done

mkdir -p "$work"
kernel=$("$here/fetch-kernel.sh" "$work/../emulated-pc/kernel") || fail "could not fetch Debian's kernel image"

root=$work/root
rm -rf "$root"
mkdir -p "$root/dev" "$root/proc" "$root/sys" "$root/tmp" "$root/etc"
chmod 1777 "$root/tmp"
cp "$init" "$root/init"
cp -r "$(dirname "$kernel")/modules" "$root/modules"

# The package's payload, and what its programs load.
dpkg-deb -x "$deb" "$root"
for program in "$root"/usr/libexec/lecport/*; do
    libraries_for "$root" "$program"
done
qt_plugins=$(dirname "$(find /usr/lib -path '*/qt6/plugins/platforms/libqlinuxfb.so' | head -n 1)")
[ -d "$qt_plugins" ] || fail "Qt's linuxfb platform plugin is missing: install qt6-base-dev"
copy_with_libraries "$root" "$qt_plugins/libqlinuxfb.so"
mkdir -p "$root/usr/share/qt6/translations"
cp /usr/share/qt6/translations/qtbase_fr.qm "$root/usr/share/qt6/translations/"

# fontconfig as the host has it, with the fonts the package depends on.
cp -rL /etc/fonts "$root/etc/fonts"
fonts=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed -n 's/^ *\(fonts-[^ ]*\).*/\1/p')
[ -n "$fonts" ] || fail "the package depends on no font"
for package in $fonts; do
    dpkg -L "$package" | while read -r file; do
        [ -f "$file" ] || continue
        mkdir -p "$root$(dirname "$file")"
        cp "$file" "$root$file"
    done
done

# What the package's postinst applies, from the same shell functions.
cp "$here/../../packaging/port-access.sh" "$root/port-access.sh"
copy_with_libraries "$root" "$(command -v setcap)" /usr/sbin/setcap
# For the locked-down boot: Debian's own comedi_config (Comedi's modules
# came with the others).
copy_with_libraries "$root" /usr/sbin/comedi_config
# What /usr/bin/lecport runs on: bash, which Debian always has, and the
# tools it finds its folder with.
copy_with_libraries "$root" /bin/bash
busybox_applets "$root" sh chown chmod readlink dirname ip

(cd "$root" && find . | cpio -o -H newc --quiet) > "$work/initramfs.cpio"
echo "window-guest: guest of $(du -sh "$root" | cut -f1) from $(basename "$deb")"

exec python3 "$here/drive-window.py" "$kernel" "$work/initramfs.cpio" "$work" "$field_reference"

