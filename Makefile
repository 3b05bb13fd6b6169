# Plain `make` prints the targets below; `make run` builds the two programs and runs them.
#
# Every target that builds first checks the Debian build packages (scripts/install-deps: installs
# what is missing as root or through sudo, or says what to install and stops); `make run` needs
# only the compiler and CMake, the other targets also the test and check packages. NO_DEPS=1
# skips that step.
#
# Knobs (make VAR=value ...): JOBS parallel jobs (default: every CPU), NO_DEPS, CTEST_ARGS extra
# ctest arguments, PREFIX for `make install`, V=1 the build's full output (by default only its
# warnings, errors and the programs' output are shown).

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CTEST_ARGS ?=
NO_DEPS ?=
V ?=
FORMAT_FILES = git ls-files '*.h' '*.cc'

# The build's progress lines are dropped unless V=1; pipefail keeps the build's status.
SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -c
ifeq ($(V),)
QUIET = 2>&1 | { grep -vE '^\[ *[0-9]+%\] (Building|Linking|Built target)|^Consolidate compiler|^g?make\[[0-9]+\]: (Entering|Leaving)' || true; }
else
QUIET =
endif
BUILD = echo "cmake --build --preset $(1) -j $(JOBS) $(2)" && \
        cmake --build --preset $(1) -j $(JOBS) $(2) $(QUIET)

.PHONY: help deps deps-run configure release run test shared deb tsan asan werror bench format \
        format-check install clean

help:
	@echo 'make run           build the programs kvoren and main (build/run) and run them on examples'
	@echo 'make release       build everything in build/release (programs, tests, benchmarks)'
	@echo 'make test          build everything and run every test (ctest --preset release)'
	@echo 'make tsan          the tasking and program suites under ThreadSanitizer (build/tsan)'
	@echo 'make asan          every suite under AddressSanitizer + UBSan (build/asan)'
	@echo 'make werror        build everything with -Werror, with g++ and with clang++'
	@echo 'make shared        the libraries shared (build/shared), every test but the slow ones'
	@echo 'make deb           the Debian packages (build/deb/packages), checked from an unpacked root'
	@echo 'make bench         bench/run: benchmarks beside their baselines, one table of ratios'
	@echo 'make install PREFIX=<dir>  install programs, libraries, headers and packages'
	@echo 'make format        clang-format -i over the tracked sources'
	@echo 'make format-check  fail when a tracked source is not formatted'
	@echo 'make clean         remove build/'
	@echo 'Knobs: JOBS=<n> (default: every CPU), NO_DEPS=1 (skip scripts/install-deps),'
	@echo '       CTEST_ARGS=..., PREFIX=<dir>, V=1 (the full build output)'

deps:
ifeq ($(NO_DEPS),)
	@bash scripts/install-deps
endif

deps-run:
ifeq ($(NO_DEPS),)
	@bash scripts/install-deps --run
endif

configure: deps
	cmake --preset release >/dev/null

release: configure
	@$(call BUILD,release)

# The programs alone, in build/run: no GoogleTest, Google Benchmark or check tools needed.
run: deps-run
	cmake --preset run >/dev/null
	@$(call BUILD,run,--target kvoren stack5_main)
	@echo '== kvoren < examples/kvoren/order2.in'
	@./build/run/kvoren/kvoren < examples/kvoren/order2.in
	@echo
	@echo '== main'
	@./build/run/stack5/main
	@echo

test: release
	ctest --preset release -j $(JOBS) $(CTEST_ARGS)

# The same suites against the shared libraries (the slow ones, which add nothing there, apart).
shared: deps
	cmake --preset shared >/dev/null
	@$(call BUILD,shared)
	ctest --preset shared -j $(JOBS) -LE slow $(CTEST_ARGS)

# The Debian packages from a shared build with the prefix /usr, then the examples built against
# them unpacked into a temporary root (scripts/check-deb); nothing is installed on the machine.
deb: deps
	cmake --preset deb >/dev/null
	@$(call BUILD,deb)
	cd build/deb && cpack -G DEB >/dev/null
	bash scripts/check-deb build/deb/packages

tsan: deps
	cmake --preset tsan >/dev/null
	@$(call BUILD,tsan)
	ctest --preset tsan -j $(JOBS) -L tasking $(CTEST_ARGS)

asan: deps
	cmake --preset asan >/dev/null
	@$(call BUILD,asan)
	ctest --preset asan -j $(JOBS) $(CTEST_ARGS)

werror: deps
	for cxx in g++ clang++; do \
	  cmake -S . -B build/werror-$$cxx -DCMAKE_CXX_COMPILER=$$cxx -DCMAKE_CXX_FLAGS=-Werror \
	        >/dev/null && \
	  cmake --build build/werror-$$cxx -j $(JOBS) $(QUIET) || exit 1; \
	done

bench: release
	@bash bench/run

PREFIX ?= /usr/local
install: release
	cmake --install build/release --prefix $(PREFIX)

format:
	$(FORMAT_FILES) | xargs clang-format -i

format-check:
	$(FORMAT_FILES) | xargs clang-format --dry-run --Werror

clean:
	rm -rf build
