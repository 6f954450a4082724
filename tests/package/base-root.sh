# SPDX-License-Identifier: MIT
# The Debian 12 base root the package tests install into, made once from
# the archive the host's apt is configured with and kept as a tar in the
# cache folder. Sourced; needs root and mmdebstrap.

# base_root CACHE_FOLDER: prints the tar's path, making it first if need be.
base_root() {
    base=$1/bookworm-minbase.tar
    if [ ! -s "$base" ]; then
        echo "making the base root (once)" >&2
        sources=""
        for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
            [ -f "$file" ] && grep -q -v -e '^#' -e '^[[:space:]]*$' "$file" && sources="$sources $file"
        done
        rm -rf "$base.partial"
        # shellcheck disable=SC2086 # one argument a sources file
        mmdebstrap --variant=minbase --format=tar --quiet bookworm "$base.partial" $sources >&2
        mv "$base.partial" "$base"
    fi
    echo "$base"
}

# archive_access ROOT: the host's own ways of reaching its archive (a proxy,
# a snapshot's dates), and dpkg's output without a terminal.
archive_access() {
    cp /etc/resolv.conf "$1/etc/resolv.conf"
    apt-config dump | grep -E '^Acquire::(Check-Valid-Until|Check-Date|https?::Proxy) ' \
        > "$1/etc/apt/apt.conf.d/99host-archive" || true
    echo 'Dpkg::Use-Pty "0";' > "$1/etc/apt/apt.conf.d/99no-pty"
}

# fresh_root ROOT CACHE_FOLDER: ROOT made afresh from the base root, with
# /proc and the cache of the packages apt fetches mounted in it, all of it
# gone when the script exits.
fresh_root() {
    base=$(base_root "$2")
    rm -rf --one-file-system "$1"
    mkdir -p "$1" "$2/archives"
    tar -C "$1" -xf "$base"
    # shellcheck disable=SC2064 # the root's path, as it is now
    trap "umount -R '$1/proc' '$1/var/cache/apt/archives' 2>/dev/null; rm -rf --one-file-system '$1'" EXIT
    mount -t proc proc "$1/proc"
    mount --bind "$2/archives" "$1/var/cache/apt/archives"
    archive_access "$1"
}
