# Plain `make` prints the targets below; `make run` builds the two programs and runs them.
#
# Every target that builds first checks the Debian build packages (scripts/install-deps: installs
# what is missing as root or through sudo, or says what to install and stops); NO_DEPS=1 skips
# that step.

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CTEST_ARGS ?=
NO_DEPS ?=
FORMAT_FILES = git ls-files '*.h' '*.cc'

.PHONY: help deps configure release run test tsan asan werror bench format format-check install \
        clean

help:
	@echo 'make run           build the programs kvoren and main (release) and run them on examples'
	@echo 'make release       build everything in build/release (programs, tests, benchmarks)'
	@echo 'make test          build everything and run every test (ctest --preset release)'
	@echo 'make tsan          the tasking and program suites under ThreadSanitizer (build/tsan)'
	@echo 'make asan          every suite under AddressSanitizer + UBSan (build/asan)'
	@echo 'make werror        build everything with -Werror, with g++ and with clang++'
	@echo 'make bench         bench/run: benchmarks beside their baselines, one table of ratios'
	@echo 'make install PREFIX=<dir>  install programs, libraries, headers and packages'
	@echo 'make format        clang-format -i over the tracked sources'
	@echo 'make format-check  fail when a tracked source is not formatted'
	@echo 'make clean         remove build/'
	@echo 'NO_DEPS=1 skips the check of the build packages (scripts/install-deps).'

deps:
ifeq ($(NO_DEPS),)
	@bash scripts/install-deps
endif

configure: deps
	cmake --preset release >/dev/null

release: configure
	cmake --build --preset release -j $(JOBS)

run: configure
	cmake --build --preset release -j $(JOBS) --target kvoren stack5_main
	@echo '== kvoren < examples/kvoren/order2.in'
	@./build/release/kvoren/kvoren < examples/kvoren/order2.in
	@echo
	@echo '== main'
	@./build/release/stack5/main
	@echo

test: release
	ctest --preset release -j $(JOBS) $(CTEST_ARGS)

tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS) -L tasking $(CTEST_ARGS)

asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS) $(CTEST_ARGS)

werror: deps
	for cxx in g++ clang++; do \
	  cmake -S . -B build/werror-$$cxx -DCMAKE_CXX_COMPILER=$$cxx -DCMAKE_CXX_FLAGS=-Werror \
	        >/dev/null && \
	  cmake --build build/werror-$$cxx -j $(JOBS) || exit 1; \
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
