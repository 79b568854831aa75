# Quorvex: make | make demo | make test | make bench | make install | make deb |
#          make release | make cross-test ARCH=armhf|arm64
BUILD ?= build
SANITIZED ?= build-asan
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)
GEN   := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
# What a sysop runs; the suite, the benchmarks and the tools of the tests
# are built only by the targets that need them.
PROGRAMS := quorvex quorvex-mkhost

.PHONY: all build suite deps program-deps demo test bench screenshot install clean sanitized \
        fuzz soak deb release cross-test

all: build

deps:
	@scripts/install-deps.sh

program-deps:
	@scripts/install-deps.sh program

# A build directory made by `make` leaves the tests out, so that it needs no
# test library; `make test` turns them on in the same directory.
$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEX_TESTS=OFF

$(BUILD)/.tests-configured: CMakeLists.txt
	cmake -S . -B $(BUILD) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEX_TESTS=ON
	@touch $@

build: program-deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS)

suite: deps $(BUILD)/.tests-configured
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	@scripts/demo.sh $(BUILD)

# The whole suite twice: as built, then with AddressSanitizer and
# UndefinedBehaviorSanitizer (whose end-to-end tests run the sanitized binary).
SANITIZER_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1 \
                 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

$(SANITIZED)/.configured: CMakeLists.txt
	cmake -S . -B $(SANITIZED) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEX_SANITIZE=ON \
	  -DQUORVEX_TESTS=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
	@touch $@

sanitized: deps $(SANITIZED)/.configured
	cmake --build $(SANITIZED) -j $(JOBS)

test: suite sanitized
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(SANITIZED) && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS)

# The micro-benchmarks, then whole runs on large hosts (BENCH_SIZES,
# BENCH_ROUNDS, BENCH_IDLE_SECONDS, ...: see bench/run/main.cpp).
bench: suite
	@if [ -x $(BUILD)/quorvex-bench ]; then $(BUILD)/quorvex-bench; else echo "no benchmarks built"; fi
	@$(BUILD)/quorvex-wholerun

screenshot: suite
	$(BUILD)/quorvex-screenshot docs/screenshot.svg

# make install PREFIX=/usr DESTDIR=/tmp/stage: DESTDIR is prepended to every path.
PREFIX  ?= /usr/local
DESTDIR ?=
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# Fuzzes every reader of outside bytes for FUZZ_SECONDS each (clang, libFuzzer).
fuzz:
	@scripts/fuzz.sh

# SOAK_NODES nodes (16) list one host for SOAK_SECONDS (120) while another
# node writes to it; the sanitized build, so that any report fails the soak.
soak: sanitized
	$(SANITIZER_ENV) $(SANITIZED)/quorvex-soak

# Cross-built for ARCH (armhf or arm64) in build-ARCH, the whole suite run
# under qemu-user, and the demo host's screen compared with this machine's.
ARCH ?= armhf
cross-test: build
	@scripts/cross-test.sh $(ARCH) $(BUILD)

# quorvex_VERSION_ARCH.deb in dist/ for DEB_ARCHES (the native one by default;
# e.g. DEB_ARCHES="amd64 arm64 armhf"), built with dpkg-buildpackage.
DEB_ARCHES ?=
deb:
	@scripts/deb.sh $(DEB_ARCHES)

# Static, stripped quorvex and quorvex-mkhost for amd64, arm64 and armhf,
# with SHA256SUMS, in dist/release/.
release:
	@scripts/release.sh

clean:
	rm -rf $(BUILD) $(SANITIZED) build-fuzz build-armhf build-arm64 build-release build-deb dist
