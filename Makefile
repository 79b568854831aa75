# Quorvex: make | make demo | make test | make bench | make install
BUILD ?= build
SANITIZED ?= build-asan
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)
GEN   := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all build deps demo test bench screenshot install clean sanitized fuzz soak

all: build

deps:
	@scripts/install-deps.sh

$(BUILD)/.configured: CMakeLists.txt
	cmake -S . -B $(BUILD) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	@touch $@

build: deps $(BUILD)/.configured
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	@scripts/demo.sh $(BUILD)

# The whole suite twice: as built, then with AddressSanitizer and
# UndefinedBehaviorSanitizer (whose end-to-end tests run the sanitized binary).
SANITIZER_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1 \
                 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

$(SANITIZED)/.configured: CMakeLists.txt
	cmake -S . -B $(SANITIZED) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEX_SANITIZE=ON \
	  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
	@touch $@

sanitized: deps $(SANITIZED)/.configured
	cmake --build $(SANITIZED) -j $(JOBS)

test: build sanitized
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(SANITIZED) && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS)

# The micro-benchmarks, then whole runs on large hosts (BENCH_SIZES,
# BENCH_ROUNDS, BENCH_IDLE_SECONDS, ...: see bench/run/main.cpp).
bench: build
	@if [ -x $(BUILD)/quorvex-bench ]; then $(BUILD)/quorvex-bench; else echo "no benchmarks built"; fi
	@$(BUILD)/quorvex-wholerun

screenshot: build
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

clean:
	rm -rf $(BUILD) $(SANITIZED) build-fuzz
