# DELVEX: the two everyday commands are `make run` and `make test`.
#   make run [DRIVE=dir] [ARGS=i]  builds DELVEX and starts it on DRIVE (default: the demo drive)
#   make test                       builds everything and runs the whole test suite
#   make test-asan                  the suite again under AddressSanitizer + UBSan
#   make install [PREFIX=/usr/local] installs delvex and its man page
#   make bench                      the benchmarks (see bench/README.md)
#   make fuzz [FUZZ_SECONDS=60]     the fuzz harnesses
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEMO := build/demo
DRIVE ?= $(CURDIR)/$(DEMO)
ARGS ?=

.PHONY: all deps build run demo test test-asan install bench fuzz clean

all: build

deps:
	@sh tools/ensure-deps.sh

build: deps
	@cmake --preset default >/dev/null
	@cmake --build build -j$(JOBS) -- --no-print-directory

demo: build
	@sh tools/make-demo.sh $(DEMO)

run: build demo
	@cd "$(DRIVE)" && DELVEX_DRIVE="$(DRIVE)" "$(CURDIR)/build/delvex" $(ARGS)

test: build
	@ctest --preset default -j$(JOBS)

test-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build build-asan -j$(JOBS) -- --no-print-directory
	@ctest --preset asan -j$(JOBS)

install: build
	@cmake --install build --prefix "$(PREFIX)"

bench: deps
	@sh tools/ensure-deps.sh plocate hyperfine
	@bash bench/run.sh

fuzz: deps
	@bash tests/fuzz/run.sh $(or $(FUZZ_SECONDS),60)

clean:
	rm -rf build build-asan build-release build-fuzz build-bench
