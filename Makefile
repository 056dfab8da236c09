# DELVEX: the two everyday commands are `make run` and `make test`.
#   make run [DRIVE=dir] [ARGS=i]  builds DELVEX (no tests) and starts it on DRIVE (default: the demo
#                                   drive; a relative DRIVE is taken from the project root)
#   make test                       builds everything and runs the whole test suite twice over, side
#                                   by side: with a rebuild's directories read ahead on 8 threads,
#                                   and with none
#   make test-whole                 every test binary run as one process, shuffled three times over
#   make test-asan                  the suite again under AddressSanitizer + UBSan
#   make test-tsan                  the suite under ThreadSanitizer, read-ahead on 8 threads
#   make install [PREFIX=/usr/local] installs delvex and its man page
#   make bench                      the benchmarks (see bench/README.md)
#   make fuzz [FUZZ_SECONDS=60]     the fuzz harnesses
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEMO := build/demo
DRIVE ?= $(DEMO)
ARGS ?=

.PHONY: all deps build program run demo test test-whole test-asan test-tsan install bench fuzz clean

all: build

deps:
	@sh tools/ensure-deps.sh

build: deps
	@cmake --preset default >/dev/null
	@cmake --build build -j$(JOBS) -- --no-print-directory

# The program and the tool that gives the demo drive its first index: no test, no benchmark.
program: deps
	@cmake --preset default >/dev/null
	@cmake --build build -j$(JOBS) --target delvex demo_index -- --no-print-directory

demo: program
	@sh tools/make-demo.sh $(DEMO) build/demo_index

# The index lives in the working directory, so DELVEX runs from the drive's root. The recipe
# runs in the project root, where a relative DRIVE is found; --drive keeps a DELVEX_DRIVE of the
# caller's environment from naming another drive.
run: program $(if $(filter $(abspath $(DEMO)),$(abspath $(DRIVE))),demo)
	@[ -d "$(DRIVE)" ] || { echo "make run: DRIVE=$(DRIVE) is not a directory" >&2; exit 2; }
	@cd "$(DRIVE)" && "$(CURDIR)/build/delvex" --drive . $(ARGS)

# DELVEX_THREADS sets the threads that read a rebuild's directories ahead: every test must pass
# with them and without. Each test is defined twice, the copy named *.threads1 with none, so one
# ctest run tries both side by side.
test: build
	@DELVEX_THREADS=8 ctest --preset default -j$(JOBS)

# ctest runs each test in a process of its own; here each binary runs whole, in shuffled order,
# so a test that leaves something behind (a working directory, a setting) fails a later one.
test-whole: build
	@for t in build/*_tests; do $$t --gtest_shuffle --gtest_repeat=3 --gtest_brief=1 >/dev/null || { echo "$$t failed as one process" >&2; exit 1; }; done

test-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build build-asan -j$(JOBS) -- --no-print-directory
	@ctest --preset asan -j$(JOBS)

test-tsan: deps
	@cmake --preset tsan >/dev/null
	@cmake --build build-tsan -j$(JOBS) -- --no-print-directory
	@ctest --preset tsan -j$(JOBS)

# Only what is installed is built: the program (the man page needs no building).
install: deps
	@cmake --preset default >/dev/null
	@cmake --build build -j$(JOBS) --target delvex -- --no-print-directory
	@cmake --install build --prefix "$(PREFIX)"

bench: deps
	@sh tools/ensure-deps.sh plocate hyperfine fd-find
	@bash bench/run.sh

fuzz: deps
	@bash tests/fuzz/run.sh $(or $(FUZZ_SECONDS),60)

clean:
	rm -rf build build-asan build-tsan build-release build-fuzz build-bench
