# make run             install missing packages, build, and run the collector in httpd on
#                      127.0.0.1:8080 (PORT=...) with a sample tagged page; Ctrl-C stops it
# make test            install missing packages, build into build/, run every test
# make test SAN=address  the same with AddressSanitizer + UBSan, in build-address/
# make test SAN=thread   the same with ThreadSanitizer, in build-thread/
# make tsa             compile the core with clang, its lock annotations checked (build-tsa/)
# make bench           build and run the benchmarks (release build in build-bench/)
# make fuzz            build the fuzz targets with clang (build-fuzz/) and run each for FUZZ_SECONDS
#                      (default 60), FUZZ_JOBS at a time (default 1)

SAN ?=
PORT ?= 8080
JOBS ?= $(shell nproc)
BUILD := build$(if $(SAN),-$(SAN))
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo -G Ninja)

FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1

.PHONY: all deps configure build run test tsa bench fuzz clean

all: build

deps:
	@bash scripts/install-deps

configure: deps
	@if [ ! -f $(BUILD)/CMakeCache.txt ]; then \
	  cmake -S . -B $(BUILD) $(GENERATOR) -DKRV_SANITIZE=$(SAN); \
	fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@bash hosts/apache/run-httpd $(BUILD) $(PORT)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The core compiled with clang, whose thread-safety analysis checks the lock annotations.
tsa: deps
	@if [ ! -f build-tsa/CMakeCache.txt ]; then \
	  cmake -S . -B build-tsa $(GENERATOR) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang; \
	fi
	cmake --build build-tsa -j $(JOBS) --target krvplatform krvfoundation krvoutput krvhits

bench: deps
	@if [ ! -f build-bench/CMakeCache.txt ]; then \
	  cmake -S . -B build-bench $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DKRV_BENCH=ON; \
	fi
	cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bench/*_bench; do [ -x "$$b" ] && "$$b" || exit 1; done

fuzz: deps
	@if [ ! -f build-fuzz/CMakeCache.txt ]; then \
	  CC=clang CXX=clang++ cmake -S . -B build-fuzz $(GENERATOR) -DKRV_SANITIZE=fuzzer; \
	fi
	cmake --build build-fuzz -j $(JOBS)
	@bash fuzz/run $(FUZZ_SECONDS) $(FUZZ_JOBS)

clean:
	rm -rf build build-address build-thread build-tsa build-bench build-fuzz
