# Quick start:
#   make run    builds the release programs and runs them on the bundled examples
#   make test   builds everything and runs every test with ctest
# Other targets: tsan, asan (the suites under ThreadSanitizer / Address+UB sanitizers), bench,
# format, clean.

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CTEST_ARGS ?=

.PHONY: deps release run test tsan asan bench format clean

deps:
	@bash scripts/install-deps

release: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

run: release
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

bench: release
	@bash bench/run

format:
	git ls-files '*.h' '*.cc' | xargs clang-format -i

clean:
	rm -rf build
