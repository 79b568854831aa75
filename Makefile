# Quorvex: make | make demo | make test | make bench | make install
BUILD ?= build
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)
GEN   := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all build deps demo test bench screenshot install clean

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

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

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

clean:
	rm -rf $(BUILD)
