# SPDX-License-Identifier: MIT
# The doors to the project. Each target installs what it needs where it can
# (scripts/deps; NO_DEPS=1 installs nothing) and runs a CMake preset or a
# script; the presets hold every build setting.

SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -ec
ARGS ?=
PREFIX ?= /usr/local
DESTDIR ?=
FUZZ_SECONDS ?= 600
RELEASES ?= 12 13
export NO_DEPS
# Computed once, here (:=): GNU make 4.4 puts exported variables in the
# environment of every $(shell), and one computed from another exported
# one at each use would see it empty.
ifndef CMAKE_BUILD_PARALLEL_LEVEL
CMAKE_BUILD_PARALLEL_LEVEL := $(shell nproc 2>/dev/null || echo 2)
endif
# Most tests wait (on servers, terminals, stuck calls) rather than compute:
# twice as many at once as there are cores keeps the cores busy.
ifndef CTEST_PARALLEL_LEVEL
CTEST_PARALLEL_LEVEL := $(shell expr 2 \* $(CMAKE_BUILD_PARALLEL_LEVEL))
endif
export CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL

.PHONY: all build run test lint install package fuzz bench fresh clean

all: build

build:
	scripts/deps build
	cmake --preset default && cmake --build --preset default

# The report; without a sound device, the library's null output's too.
run:
	@scripts/deps run
	@scripts/run-report $(ARGS)

test:
	scripts/deps test
	scripts/test

lint:
	scripts/deps lint
	cmake --preset default && cmake --build --preset default && ctest --preset lint

install:
	scripts/deps install
	cmake --preset default && cmake --build --preset default --target alreport alreport-gather manpage
	DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)"

package:
	scripts/deps package
	cmake --workflow --preset package

# A longer fuzz run than make test's: make fuzz FUZZ_SECONDS=3600
fuzz:
	scripts/deps fuzz
	cmake --preset fuzz && cmake --build --preset fuzz
	tests/fuzz/run_fuzz.sh build-fuzz/tests/fuzz/list_printers_fuzz tests/fuzz/corpus $(FUZZ_SECONDS)

bench:
	scripts/deps bench
	scripts/bench

# The README's two commands on fresh Debian systems (root only).
fresh:
	scripts/deps fresh
	scripts/fresh $(RELEASES)

clean:
	rm -rf build build-debug build-sanitize build-fuzz build-clang build-package
