#!/bin/sh
# SPDX-License-Identifier: MIT
# A new user's first steps on a fresh Debian 12, as the README gives them:
# apt-get update, apt-get install make, then what make installs itself
# (scripts/install-deps.sh) and the configure of the build that make run
# builds; the same for make test's build, with what the tests need; then
# the broker test from that checkout under /root, whose mode 0700 keeps
# out the user the broker runs as. In a throwaway root made from the
# archive the host's apt is configured with, its packages counted. As root:
#   fresh-root-test.sh SOURCE_FOLDER CACHE_FOLDER
set -eu
source=$(cd "$1" && pwd)
cache=$(mkdir -p "$2" && cd "$2" && pwd)
. "$source/tests/package/base-root.sh"

fail() {
    echo "fresh-root-test: FAIL: $*" >&2
    exit 1
}

[ "$(id -u)" -eq 0 ] || { echo "fresh-root-test: SKIP: needs root, to make a root and install into it"; exit 77; }
for tool in mmdebstrap unshare chroot tar git; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing: run scripts/install-deps.sh --tests (mmdebstrap)"
done
if [ -z "${LECPORT_PRIVATE_MOUNTS:-}" ] && ! unshare --mount --propagation private true 2>/dev/null; then
    echo "fresh-root-test: SKIP: the test's mounts cannot be kept from the system's here, since / is not a mount" \
        "point (a chroot's root is not): bind the root onto itself before entering it (mount --bind ROOT ROOT)"
    exit 77
fi
if [ -z "${LECPORT_PRIVATE_MOUNTS:-}" ]; then
    LECPORT_PRIVATE_MOUNTS=1 exec unshare --mount --propagation private sh "$0" "$@"
fi

root=$cache/fresh-root
checkout=/root/lecport

in_root() {
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
}

# The packages installed, by name and version.
installed() {
    in_root dpkg-query -W -f '${Package}=${Version}\n' | sort
}

# What the packages installed since BEFORE (a list of installed()) are
# and weigh, as apt fetches them.
counted() {
    installed > "$cache/after"
    comm -13 "$1" "$cache/after" > "$cache/new"
    bytes=$(in_root xargs apt-cache show --no-all-versions < "$cache/new" | awk '/^Size:/ { sum += $2 } END { print sum + 0 }')
    echo "$(wc -l < "$cache/new") packages ($((bytes / 1000000)) MB to fetch)"
}

fresh_root "$root" "$cache"
# A clone, as a user makes one: what is committed.
git clone -q --no-hardlinks "$source" "$root$checkout"
# An installed system has its name for the loopback, which the broker
# test's certificates are made out to.
printf '127.0.0.1\tlocalhost\n::1\tlocalhost\n' > "$root/etc/hosts"

in_root apt-get update -q=2 || fail "apt-get update failed in the root"
DEBIAN_FRONTEND=noninteractive in_root apt-get install -q=2 -y make >/dev/null || fail "apt could not install make"

installed > "$cache/before-run"
in_root sh -c "cd $checkout && make configure" > "$cache/configure.log" 2>&1 \
    || fail "make run's configure failed in a fresh root: $(tail -n 20 "$cache/configure.log")"
echo "fresh-root-test: make run's configure, after what it installed: $(counted "$cache/before-run")"

installed > "$cache/before-test"
in_root sh -c "cd $checkout && make configure-tests" > "$cache/configure-tests.log" 2>&1 \
    || fail "make test's configure failed in a fresh root: $(tail -n 20 "$cache/configure-tests.log")"
echo "fresh-root-test: make test's configure, after what it installed besides: $(counted "$cache/before-test")"

in_root sh -c "cd $checkout && cmake --build build --target watch_recording paced_watch -j $(nproc)" \
    > "$cache/build.log" 2>&1 || fail "the broker test's programs did not build: $(tail -n 20 "$cache/build.log")"
in_root sh -c "cd $checkout/build && ctest -R '^broker\$' --output-on-failure --no-tests=error" > "$cache/broker.log" 2>&1 \
    || fail "the broker test failed in $checkout: $(tail -n 30 "$cache/broker.log")"
echo "fresh-root-test: the broker test passed in $checkout"
echo "fresh-root-test: PASS"
