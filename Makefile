# Forwards to CMake presets; every target first installs the Debian packages it needs.
JOBS ?= $(shell nproc)

.PHONY: all deps run build install package check-install test test-asan test-tsan bench fuzz \
	torture check-windows package-windows format clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

run: build
	./build/release/app/tessaly

# PREFIX=/usr/local by default; DESTDIR stages it elsewhere.
PREFIX ?= /usr/local
install: build
	DESTDIR=$(DESTDIR) cmake --install build/release --prefix $(PREFIX)

# The Debian package build/release/tessaly_VERSION_ARCH.deb.
package: build
	cmake --build --preset release --target package

# Validates what the package installs, lists its files, and as root installs and removes it.
check-install: package
	scripts/check-install build/release

test: deps
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)
	ctest --preset dev -j $(JOBS)

test-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

test-tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

# BENCH_ARGS="--size 5G" for the full-size run; the options are listed in bench/bench_main.cpp.
BENCH_ARGS ?=
bench: deps
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	./build/bench/bench/tessaly-bench --dir build/bench/data $(BENCH_ARGS)

# Every libFuzzer target on its corpus for FUZZ_SECONDS each, side by side (scripts/fuzz).
FUZZ_SECONDS ?= 30
fuzz:
	@scripts/install-deps --fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	scripts/fuzz --seconds $(FUZZ_SECONDS) build/fuzz

# Seeded random runs of the dev build's CLI against a model: SECONDS=N, and TORTURE_ARGS for
# --seed, --volumes and the rest (scripts/torture --help).
SECONDS ?= 60
TORTURE_ARGS ?=
torture: deps
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS) --target tessaly-cli tessaly-unplug-fs
	scripts/torture --cli build/dev/cli/tessaly-cli --seconds $(SECONDS) $(TORTURE_ARGS)

check-windows:
	JOBS=$(JOBS) scripts/check-windows

package-windows:
	JOBS=$(JOBS) scripts/package-windows

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
