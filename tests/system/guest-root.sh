# SPDX-License-Identifier: MIT
# Helpers for building a guest's root folder, sourced by the emulated-PC
# tests.

# libraries_for ROOT FILE: every shared library FILE loads, into ROOT at the
# path where the host has it, so that the guest's dynamic loader finds it
# where it looks.
libraries_for() {
    ldd "$2" | sed -n 's/.*=> \(\/[^ ]*\).*/\1/p; s/^[[:space:]]*\(\/[^ ]*\) (.*/\1/p' |
        while read -r library; do
            [ -e "$1$library" ] && continue
            mkdir -p "$1$(dirname "$library")"
            cp -L "$library" "$1$library"
        done
}

# copy_with_libraries ROOT FILE [DESTINATION]: FILE into ROOT, at
# DESTINATION or by default at its own path, with its libraries.
copy_with_libraries() {
    destination=${3:-$2}
    mkdir -p "$1$(dirname "$destination")"
    cp -L "$2" "$1$destination"
    libraries_for "$1" "$2"
}

# busybox_applets ROOT APPLET...: Debian's static busybox as /bin/busybox,
# with a link for each applet named.
busybox_applets() {
    root=$1
    shift
    mkdir -p "$root/bin"
    cp /bin/busybox "$root/bin/busybox"
    for applet in "$@"; do
        ln -sf busybox "$root/bin/$applet"
    done
}
