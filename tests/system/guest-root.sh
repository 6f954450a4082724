# SPDX-License-Identifier: MIT
# Helpers for building a guest's root folder, sourced by the emulated-PC
# tests.

# copy_with_libraries ROOT FILE [DESTINATION]: FILE into ROOT (at
# DESTINATION, by default at its own path) with every shared library it
# loads, each at the path where the host has it, so that the guest's
# dynamic loader finds them where it looks.
copy_with_libraries() {
    root=$1
    file=$2
    destination=${3:-$2}
    mkdir -p "$root$(dirname "$destination")"
    cp -L "$file" "$root$destination"
    ldd "$file" | sed -n 's/.*=> \(\/[^ ]*\).*/\1/p; s/^[[:space:]]*\(\/[^ ]*\) (.*/\1/p' |
        while read -r library; do
            [ -e "$root$library" ] && continue
            mkdir -p "$root$(dirname "$library")"
            cp -L "$library" "$root$library"
        done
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
