# The two set-up commands: `make run` and `make test`. Both install whatever
# is missing first (Debian packages, then npm packages).
.PHONY: run test deps build build-asan windows fuzz bench clean

JOBS ?= $(shell nproc)

run: deps build
	@bash scripts/run.sh

test: deps
	@bash scripts/test.sh

deps:
	@bash scripts/install-deps.sh

build:
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

build-asan:
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)

# The Windows executables and installer, cross-built with MinGW-w64 into
# build/windows (zoror.exe, TamsikPDF.exe, TamsikPDF-0.1.0-setup.exe); the
# page assets come from the Linux build.
windows: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS) --target zoror zoror-wasm web-bridge zoror-fonts
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows -j $(JOBS)

# Each fuzz target for FUZZ_SECONDS (default 600) from its corpus.
fuzz: deps
	@bash scripts/fuzz.sh

bench: deps build
	@bash scripts/bench.sh

clean:
	rm -rf build
