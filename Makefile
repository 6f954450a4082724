# SPDX-License-Identifier: MIT
BUILD_DIR := build
BENCH_DIR := build-bench
WINDOWS_DIR := build-mingw64
WINDOWS32_DIR := build-mingw32
JOBS := $(shell nproc)
# Configured for /usr, as Debian builds its packages: the package, and the
# settings file the programs read, /etc/lecport.conf.
CMAKE_FLAGS := -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DCMAKE_INSTALL_PREFIX=/usr

.PHONY: all deps configure configure-tests build package run grant-port-access test test-quick test-sanitize test-windows \
    bench screenshots clean

all: build

# What building and running need; make test adds what the tests need, and
# builds them.
DEPS :=
BUILD_TESTING := OFF
test test-quick test-sanitize test-windows configure-tests: DEPS := --tests
test test-quick configure-tests: BUILD_TESTING := ON

deps:
	./scripts/install-deps.sh $(DEPS)

# Built with Debian's hardening flags, as its own packages are: what the
# tests run is what make package ships.
export DEB_BUILD_MAINT_OPTIONS := hardening=+all
HARDENING = -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)"

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=$(BUILD_TESTING) \
	    $(CMAKE_FLAGS) $(HARDENING)

# The build folder as make test configures it, without building it.
configure-tests: configure

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# lecport_<version>_<architecture>.deb, in the build folder.
package: build
	cd $(BUILD_DIR) && cpack -G DEB

LAUNCHER := $(BUILD_DIR)/bin/lecport
AS_ROOT := $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)

# Where there is no display, the window program says so and what to do
# instead, which is all there is to say: the build did not fail.
run: build
	@$(LAUNCHER) || { status=$$?; [ -z "$$DISPLAY$$WAYLAND_DISPLAY$$QT_QPA_PLATFORM" ] || exit $$status; }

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

# While working: the tests labelled quick, every suite's tests but the
# emulated PCs', the package's, the broker's, the benchmarks' and
# clang-tidy's, in about ten seconds on two processors once built.
test-quick: build
	ctest --test-dir $(BUILD_DIR) -L quick --output-on-failure --no-tests=error -j $(JOBS)

test-sanitize: deps
	cmake --preset sanitize
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)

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

# In a folder of its own, built as the package's programs are, so that
# build/ keeps its tests.
bench: deps
	./scripts/install-deps.sh libbenchmark-dev mosquitto mosquitto-clients clang libclang-rt-14-dev pkg-config \
	    libmosquitto-dev
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF $(CMAKE_FLAGS) $(HARDENING)
	cmake --build $(BENCH_DIR) --target lecport_bench paced_watch bare_publisher idle_watch benches_window benches_memory \
	    trigger_memory -j $(JOBS)
	QT_QPA_PLATFORM=offscreen $(BENCH_DIR)/benchmarks/lecport_bench
	$(BENCH_DIR)/benchmarks/idle_watch 10
	python3 benchmarks/publish-bench.py $(BENCH_DIR)/benchmarks/paced_watch $(BENCH_DIR)/benchmarks/bare_publisher \
	    $(BENCH_DIR)/publish
	python3 benchmarks/benches-bench.py $(BENCH_DIR)/benchmarks/paced_watch $(BENCH_DIR)/benchmarks/benches_window $(BENCH_DIR)/benches
	$(BENCH_DIR)/benchmarks/benches_memory 200 140000
	$(BENCH_DIR)/benchmarks/trigger_memory 1000000 10000000
	./scripts/fuzz.sh $(BENCH_DIR)/fuzz -max_total_time=300

screenshots:
	./scripts/screenshots.sh

clean:
	rm -rf $(BUILD_DIR) $(BENCH_DIR) build-sanitize $(WINDOWS_DIR) $(WINDOWS32_DIR)
