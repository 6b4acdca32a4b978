# SPDX-License-Identifier: MIT
# Entry points for people and CI; CMake presets hold the build settings.
# Each target first installs the Debian packages it needs and are missing
# (apt-get), then checks that its tools are there. Off Debian, or with
# NO_DEPS=1, nothing is installed: a missing tool stops the target with a
# line that names its package on Debian/Ubuntu, Fedora and Arch.

SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -ec

ARGS ?=
PREFIX ?= /usr/local
DESTDIR ?=
NO_DEPS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 600

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
HAVE_APT := $(shell command -v apt-get >/dev/null 2>&1 && command -v dpkg-query >/dev/null 2>&1 && echo 1)
# Where make can install whatever a test needs, a skipped test is a fault.
INSTALLS := $(if $(NO_DEPS),,$(HAVE_APT))

BUILD_PACKAGES := cmake g++ make libopenal-dev
PACKAGE_PACKAGES := $(BUILD_PACKAGES) dpkg-dev file
TEST_PACKAGES := $(PACKAGE_PACKAGES) lintian devscripts googletest libgtest-dev libgmock-dev libopenal-data \
                 valgrind clang libclang-rt-dev clang-format clang-tidy mandoc \
                 pulseaudio pulseaudio-utils jackd2
LINT_PACKAGES := clang-format clang-tidy mandoc
BENCH_PACKAGES := $(BUILD_PACKAGES) libbenchmark-dev valgrind python3

# tool:Debian/Ubuntu:Fedora:Arch
BUILD_TOOLS := cmake:cmake:cmake:cmake c++:g++:gcc-c++:gcc
PACKAGE_TOOLS := $(BUILD_TOOLS) dpkg-shlibdeps:dpkg-dev:dpkg-dev:dpkg file:file:file:file
LINT_TOOLS := clang-format:clang-format:clang-tools-extra:clang clang-tidy:clang-tidy:clang-tools-extra:clang \
              mandoc:mandoc:mandoc:mandoc
TEST_TOOLS := $(BUILD_TOOLS) $(LINT_TOOLS) clang++:clang:clang:clang
BENCH_TOOLS := $(BUILD_TOOLS) valgrind:valgrind:valgrind:valgrind python3:python3:python3:python

SOURCES := $(shell find app output sections tests bench -name '*.cpp' -o -name '*.h')
# Every source, script and build file carries the licence's SPDX line.
LICENSED := $(SOURCES) $(shell find . -path ./build -prune -o -path './build-*' -prune -o -path ./.git -prune -o \
              -type f \( -name '*.sh' -o -name '*.cmake' -o -name '*.cmake.in' -o -name CMakeLists.txt \) -print) \
            Makefile .ci/run bench/table bench/instructions completion/alreport

.PHONY: all build run test lint install package fuzz bench clean

all: build

# Installs only the packages that are missing, so a ready machine needs no
# network and no root.
define install_missing
	@if [ -n "$(INSTALLS)" ]; then \
	  missing=""; for p in $(1); do \
	    dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'ok installed' || missing="$$missing $$p"; \
	  done; \
	  if [ -n "$$missing" ]; then \
	    echo "Installing:$$missing"; \
	    $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	  fi; \
	fi
endef

define require_tools
	@for entry in $(1); do \
	  IFS=: read -r tool debian fedora arch <<<"$$entry"; \
	  command -v "$$tool" >/dev/null 2>&1 || { \
	    echo "make $(or $(MAKECMDGOALS),build): $$tool not found: install $$debian (Debian/Ubuntu), $$fedora (Fedora) or $$arch (Arch)" >&2; \
	    exit 1; }; \
	done
endef

# Configure once; a configured build is not checked again on every make.
build/CMakeCache.txt:
	$(call install_missing,$(BUILD_PACKAGES))
	$(call require_tools,$(BUILD_TOOLS))
	cmake --preset default

build: build/CMakeCache.txt
	cmake --build --preset default -j $(JOBS)

# The program alone. Without a sound card the default device cannot be
# opened; the quick start then shows the library's null output as well, so
# a newcomer's first run ends in a report.
run: build/CMakeCache.txt
	@cmake --build --preset default -j $(JOBS) --target alreport > build/run-build.log || { cat build/run-build.log; exit 1; }
	@status=0; ./build/alreport $(ARGS) > build/run-report.txt || status=$$?; \
	cat build/run-report.txt; \
	if [ "$$status" -ne 0 ] && [ -z "$${ALSOFT_DRIVERS+set}" ] $(if $(strip $(ARGS)),&& false) \
	   && [ "$$(tail -n 2 build/run-report.txt)" = '!!! Failed to open default device !!!' ]; then \
	  echo "make run: no sound device could be opened; what follows is the library's null output (ALSOFT_DRIVERS=null)" >&2; \
	  ALSOFT_DRIVERS=null ./build/alreport; \
	else \
	  exit "$$status"; \
	fi

# Lint, the plain build with every suite, a short fuzz run of the printers,
# a clang build with warnings as errors, then the suites again under
# AddressSanitizer and UndefinedBehaviorSanitizer.
test:
	$(call install_missing,$(TEST_PACKAGES))
	$(call require_tools,$(TEST_TOOLS))
	cmake --preset default
	@left_out=$$(sed -n 's/^ALREPORT_LEFT_OUT:INTERNAL=//p' build/CMakeCache.txt); \
	if [ -n "$$left_out" ]; then echo "make test: cannot run: left out $$left_out" >&2; exit 1; fi
	@if [ -n "$(INSTALLS)" ] && ! grep -q '^ALREPORT_HAVE_UNLOCKED_STDIO:INTERNAL=1' build/CMakeCache.txt; then \
	  echo "make test: the C library's unlocked stdio calls were not found" >&2; exit 1; fi
	cmake --build --preset default -j $(JOBS)
	@$(MAKE) --no-print-directory lint
	ctest --preset default -j $(JOBS) | tee build/ctest.log
	$(call no_skips,build/ctest.log)
	cmake --preset clang
	cmake --build --preset clang -j $(JOBS)
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	ctest --preset fuzz
	cmake --preset sanitize
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS) | tee build-sanitize/ctest.log
	$(call no_skips,build-sanitize/ctest.log)

# A test skips (status 77) when a tool it needs is missing. Where make test
# installed those tools, a skip means something is broken.
define no_skips
	@if [ -n "$(INSTALLS)" ] && grep -q '\*\*\*Skipped' $(1); then \
	  echo "make test: tests were skipped although make installed their tools:" >&2; \
	  grep '\*\*\*Skipped' $(1) >&2; exit 1; fi
endef

# Format of the whole tree; static checks and the man page of what ships.
lint: build/CMakeCache.txt
	$(call install_missing,$(LINT_PACKAGES))
	$(call require_tools,$(LINT_TOOLS))
	clang-format --dry-run --Werror $(SOURCES)
	clang-tidy --quiet -p build app/main.cpp output/*.cpp sections/*.cpp 2>/dev/null
	mandoc -T lint -W style build/alreport.1
	@for f in $(LICENSED); do \
	  head -n 3 "$$f" | grep -q 'SPDX-License-Identifier: MIT' || { echo "$$f: no SPDX-License-Identifier line" >&2; exit 1; }; \
	done

install: build/CMakeCache.txt
	cmake --build --preset default -j $(JOBS) --target alreport manpage
	DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)"

# The program alone, built as it ships. The package's time stamps are the
# last commit's (or the release date's, outside a git checkout), so the same
# sources give the same bytes.
package: export SOURCE_DATE_EPOCH ?= $(shell git log -1 --format=%ct 2>/dev/null || \
  date -u -d "$$(sed -n 's/^set(ALREPORT_DATE \(.*\))$$/\1/p' CMakeLists.txt) 12:00" +%s)
package:
	$(call install_missing,$(PACKAGE_PACKAGES))
	$(call require_tools,$(PACKAGE_TOOLS))
	cmake --preset package
	cmake --build --preset package -j $(JOBS)
	cd build-package && cpack

# A longer fuzz run: make fuzz FUZZ_SECONDS=3600
fuzz:
	$(call install_missing,$(TEST_PACKAGES))
	$(call require_tools,$(BUILD_TOOLS) clang++:clang:clang:clang)
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	tests/fuzz/run_fuzz.sh build-fuzz/tests/fuzz/list_printers_fuzz tests/fuzz/corpus $(FUZZ_SECONDS)

# Speed, not correctness: the printers against the cheapest write of the
# same bytes, and a whole run's instructions in our code against the total.
bench:
	$(call install_missing,$(BENCH_PACKAGES))
	$(call require_tools,$(BENCH_TOOLS))
	cmake --preset default
	cmake --build --preset default -j $(JOBS) --target alreport printers_bench
	bench/table build/bench/printers_bench
	@echo
	bench/instructions build/alreport

clean:
	rm -rf build build-debug build-sanitize build-fuzz build-clang build-package
