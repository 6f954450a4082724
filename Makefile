# SPDX-License-Identifier: MIT
BUILD_DIR := build
SANITIZE_DIR := build-sanitize
WINDOWS_DIR := build-mingw64
WINDOWS32_DIR := build-mingw32
JOBS := $(shell nproc)
# Configured for /usr, as Debian builds its packages: the package, and the
# settings file the programs read, /etc/lecport.conf.
CMAKE_FLAGS := -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DCMAKE_INSTALL_PREFIX=/usr
SANITIZERS := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer

.PHONY: all deps build package run grant-port-access test test-sanitize test-windows bench screenshots clean

all: build

# What building and running need; make test adds what the tests need, and
# builds them.
DEPS :=
BUILD_TESTING := OFF
test test-sanitize test-windows: DEPS := --tests
test: BUILD_TESTING := ON

deps:
	./scripts/install-deps.sh $(DEPS)

# Built with Debian's hardening flags, as its own packages are: what the
# tests run is what make package ships.
export DEB_BUILD_MAINT_OPTIONS := hardening=+all
HARDENING = -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)"

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=$(BUILD_TESTING) \
	    $(CMAKE_FLAGS) $(HARDENING)
	cmake --build $(BUILD_DIR) -j $(JOBS)

# lecport_<version>_<architecture>.deb, in the build folder.
package: build
	cd $(BUILD_DIR) && cpack -G DEB

LAUNCHER := $(BUILD_DIR)/bin/lecport
AS_ROOT := $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)

run: build
	$(LAUNCHER)

# Lets the launcher open the program's I/O ports, for you and your group
# only; the window program it starts holds no capability. A rebuild
# replaces the launcher and drops the capability again.
grant-port-access: build
	./scripts/install-deps.sh libcap2-bin
	$(AS_ROOT) ./scripts/grant-port-access.sh $(LAUNCHER) "$$(id -gn)"

# The suite runs as built for use, then under ASan and UBSan (all but the
# emulated PC, whose guest is linked statically); the core's suite then runs
# once more, cross-built for Windows, under Wine.
test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
	$(MAKE) test-sanitize
	$(MAKE) test-windows

test-sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS) \
	    -DLECPORT_EMULATED_PC_TEST=OFF -DLECPORT_PACKAGE_TESTS=OFF \
	    -DCMAKE_CXX_FLAGS="$(SANITIZERS)" -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZERS)"
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS)

# The 32-bit build is only built: these machines' kernels cannot run 32-bit
# programs, so neither can Wine here.
test-windows: deps
	cmake -S . -B $(WINDOWS_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLECPORT_UI=OFF $(CMAKE_FLAGS)
	cmake --build $(WINDOWS_DIR) -j $(JOBS)
	ctest --test-dir $(WINDOWS_DIR) --output-on-failure --no-tests=error
	cmake -S . -B $(WINDOWS32_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLECPORT_UI=OFF $(CMAKE_FLAGS)
	cmake --build $(WINDOWS32_DIR) -j $(JOBS)

bench: build
	./scripts/install-deps.sh libbenchmark-dev
	cmake -S . -B $(BUILD_DIR)
	cmake --build $(BUILD_DIR) --target lecport_bench -j $(JOBS)
	QT_QPA_PLATFORM=offscreen $(BUILD_DIR)/bench/lecport_bench

screenshots:
	./scripts/screenshots.sh

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(WINDOWS_DIR) $(WINDOWS32_DIR)
