#!/bin/sh
# SPDX-License-Identifier: MIT
# Prints the path of Debian's own kernel image, fetched once into the given
# folder: the versioned package linux-image-amd64 depends on, downloaded
# and unpacked, never installed. Only the image is kept, with the modules
# that the emulated PC's mouse (a USB tablet) and network card need, which
# Debian builds as modules, in modules/, listed in modules/order in the
# order they load, and beside them Comedi's, which a guest loads itself,
# with parameters.
set -eu
folder=$(mkdir -p "$1" && cd "$1" && pwd)
cd "$folder"

# Each needs the ones before it; e1000, the network card a guest publishes
# through.
modules="evdev usb-common usbcore xhci-hcd xhci-pci hid usbhid hid-generic e1000"
comedi_modules="comedi comedi_8255 8255"

kept=$(ls vmlinuz-* 2>/dev/null | head -n 1 || true)
if [ -n "$kept" ] && [ -s modules/order ] && [ -s modules/8255.ko ] && [ -s modules/e1000.ko ]; then
    echo "$folder/$kept"
    exit 0
fi

kernel_package() {
    apt-cache depends linux-image-amd64 2>/dev/null \
        | sed -n 's/^ *Depends: \(linux-image-[0-9].*-amd64\)$/\1/p' | head -n 1
}

package=$(kernel_package)
if [ -z "$package" ] || ! apt-get download "$package" >&2; then
    # A machine whose package lists were never fetched knows no kernel yet.
    as_root=""
    [ "$(id -u)" -eq 0 ] || as_root=sudo
    $as_root apt-get update >&2
    package=$(kernel_package)
    [ -n "$package" ] || { echo "fetch-kernel: linux-image-amd64 is not in the package lists" >&2; exit 1; }
    apt-get download "$package" >&2
fi
rm -rf unpacked modules vmlinuz-*
dpkg-deb -x "$package"_*.deb unpacked
rm -f "$package"_*.deb
image=$(ls unpacked/boot/vmlinuz-* 2>/dev/null | head -n 1 || true)
[ -n "$image" ] || { echo "fetch-kernel: $package holds no vmlinuz" >&2; exit 1; }
mkdir modules
for module in $modules $comedi_modules; do
    file=$(find unpacked/lib/modules -name "$module.ko" | head -n 1)
    [ -n "$file" ] || { echo "fetch-kernel: $package has no module $module" >&2; exit 1; }
    cp "$file" modules/
done
echo "$modules" | tr ' ' '\n' > modules/order
mv "$image" .
rm -rf unpacked
echo "$folder/$(basename "$image")"
