# Entry points for people and CI; CMake presets hold the build settings.
# `make run` and `make test` install what is missing first (apt-get).

ARGS ?=
PREFIX ?= /usr/local
DESTDIR ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

# The default build has the tests and benchmarks in it, so building alone
# needs their frameworks too.
BUILD_PACKAGES := cmake g++ make libopenal-dev googletest libgtest-dev libgmock-dev libbenchmark-dev dpkg-dev
TEST_PACKAGES := $(BUILD_PACKAGES) libopenal-data valgrind clang libclang-rt-14-dev \
                 clang-format clang-tidy mandoc

FUZZ_SECONDS ?= 600

SOURCES := $(shell find app output sections tests bench -name '*.cpp' -o -name '*.h')

.PHONY: all build run test deps-run deps-test deps-bench lint install package fuzz bench clean

all: build

# Installs only the packages that are missing, so a ready machine needs no
# network and no root.
define install_missing
	@missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi
endef

deps-run:
	$(call install_missing,$(BUILD_PACKAGES))

deps-test:
	$(call install_missing,$(TEST_PACKAGES))

deps-bench:
	$(call install_missing,$(BUILD_PACKAGES) valgrind python3)

build/CMakeCache.txt: | deps-run
	cmake --preset default

build: deps-run build/CMakeCache.txt
	cmake --build --preset default -j $(JOBS)

run: deps-run
	@$(MAKE) --no-print-directory build
	./build/alreport $(ARGS)

# Lint, the plain build with every suite, a short fuzz run of the printers,
# then the suites again under AddressSanitizer and UndefinedBehaviorSanitizer.
test: deps-test
	@$(MAKE) --no-print-directory lint
	ctest --preset default -j $(JOBS)
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	ctest --preset fuzz
	cmake --preset sanitize
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)

# Format of the whole tree; static checks and the man page of what ships.
lint: deps-test build
	clang-format --dry-run --Werror $(SOURCES)
	clang-tidy --quiet -p build app/main.cpp output/*.cpp sections/*.cpp 2>/dev/null
	mandoc -T lint -W style doc/alreport.1

install: build
	DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)"

package: build
	cd build && cpack

# A longer fuzz run: make fuzz FUZZ_SECONDS=3600
fuzz: deps-test
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	tests/fuzz/run_fuzz.sh build-fuzz/tests/fuzz/list_printers_fuzz tests/fuzz/corpus $(FUZZ_SECONDS)

# Speed, not correctness: the printers against the cheapest write of the
# same bytes, and a whole run's instructions in our code against the total.
bench: deps-bench
	@$(MAKE) --no-print-directory build
	bench/table build/bench/printers_bench
	@echo
	bench/instructions build/alreport

clean:
	rm -rf build build-debug build-sanitize build-fuzz
