#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the Debian packages that building and running lecport need; with
# --tests, also those its tests need; and any further ones named as
# arguments. Does nothing when they are all there; otherwise needs root or
# sudo.
#   install-deps.sh [--tests] [PACKAGE...]
set -eu

# Building and running: the compiler, CMake, Qt and comedilib;
# dpkg-dev, for Debian's hardening flags and the .deb's library
# dependencies; fonts-liberation, the window's sans-serif face where "MS
# Sans Serif" is missing; fonts-freefont-ttf, the pictures of control codes
# that the character field shows, which Liberation and DejaVu lack;
# qt6-translations-l10n, the toolkit's own texts in French; libssl-dev and
# nlohmann-json3-dev, the watch's publishing to a broker.
build_and_run="
    cmake
    dpkg-dev
    fonts-freefont-ttf
    fonts-liberation
    g++
    libcomedi-dev
    libssl-dev
    make
    nlohmann-json3-dev
    qt6-base-dev
    qt6-translations-l10n
"

# The tests: googletest and libbenchmark-dev, the suites and the
# benchmark's short run; clang-tidy and clang-format, the checks of the
# sources; qemu-system-x86, cpio and busybox-static, the
# emulated PC that tests real port I/O; libcap2-bin, setcap, which gives
# the launcher its capability; lintian, desktop-file-utils, appstream,
# mmdebstrap and procps, the package's checks and its installation into a
# throwaway root; locales, the French locale the chronogram's files are
# tested under; python3 and tesseract-ocr, the emulated PC's window,
# worked and read from the host; sigrok-cli and gtkwave, which read the
# watch's recordings back; mosquitto, mosquitto-clients and openssl, the
# broker, the client and the certificates the watch's publishing is tested
# with; clang and libclang-rt-14-dev, libFuzzer, which fuzzes what the
# benches' window reads from the broker; the mingw-w64 compilers and
# wine64, the core built and tested for Windows; groff-base and
# bsdextrautils, the manual page made plain text for the documents; git,
# which lists the sources the style and clang-tidy check; pkg-config and
# libmosquitto-dev, the bare client the benchmark measures publishing
# against; xvfb, xauth, dbus-daemon and python3-pyatspi, the benches'
# window read through AT-SPI as a screen reader reads it.
tests="
    appstream
    bsdextrautils
    busybox-static
    clang
    clang-format
    clang-tidy
    cpio
    dbus-daemon
    desktop-file-utils
    g++-mingw-w64-i686-posix
    g++-mingw-w64-x86-64-posix
    git
    googletest
    groff-base
    gtkwave
    libbenchmark-dev
    libcap2-bin
    libclang-rt-14-dev
    libmosquitto-dev
    lintian
    locales
    mmdebstrap
    mosquitto
    mosquitto-clients
    openssl
    pkg-config
    procps
    python3
    python3-pyatspi
    qemu-system-x86
    sigrok-cli
    tesseract-ocr
    wine64
    xauth
    xvfb
"

packages=$build_and_run
if [ "${1:-}" = --tests ]; then
    packages="$packages $tests"
    shift
fi
packages="$packages $*"

missing=""
for package in $packages; do
    if ! dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
        missing="$missing $package"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    as_root=""
elif command -v sudo >/dev/null 2>&1; then
    as_root="sudo"
else
    echo "install-deps: missing packages:$missing; run this script as root or install sudo" >&2
    exit 1
fi

echo "install-deps: installing$missing"
$as_root apt-get update
# shellcheck disable=SC2086 # the list is meant to split into package names
DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y --no-install-recommends $missing
