# make run             install missing packages, build, and run the collector in httpd on
#                      127.0.0.1:8080 (PORT=...) with a sample tagged page; Ctrl-C stops it.
#                      Its files are under run/, or under /var/lib/kervale/ when httpd's
#                      children (www-data) cannot enter the checkout; it says where.
#                      The first run builds the whole tree: minutes (JOBS=... sets the jobs).
#                      QZ_DEBUG_LEVEL=1 make run writes a detailed audit file (default: errors)
# make test            install missing packages, build into build/, run every test
# make test SAN=address  the same with AddressSanitizer + UBSan, in build-address/
# make test SAN=thread   the same with ThreadSanitizer, in build-thread/
# make tsa             compile every target (core, hosts, tools, tests, benchmarks) with clang,
#                      -Werror and its lock analysis (-Wthread-safety), in build-tsa/
# make release         compile every target as a plain Release build (-O3), in build-release/
# make format-check    check that every tracked C++ file is formatted by .clang-format with
#                      clang-format 14 (scripts/check-format); changes nothing
# make format          rewrite the tracked C++ files with clang-format 14
# make bench           build and run the benchmarks (release build in build-bench/)
# make fuzz            build the fuzz targets with clang (build-fuzz/) and run each for FUZZ_SECONDS
#                      (default 60), FUZZ_JOBS at a time (default 1)
# Every build folder holds compile_commands.json for editors and tools.

SAN ?=
PORT ?= 8080
JOBS ?= $(shell nproc)
BUILD := build$(if $(SAN),-$(SAN))
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo -G Ninja)

FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1

.PHONY: all deps configure build run test tsa release format-check format bench fuzz clean

all: build

deps:
	@bash scripts/install-deps

configure: deps
	@if [ ! -f $(BUILD)/CMakeCache.txt ]; then \
	  cmake -S . -B $(BUILD) $(GENERATOR) -DKRV_SANITIZE=$(SAN); \
	fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The port and a start already running are checked before the build, which may take minutes.
run:
	@bash hosts/apache/run-httpd --check $(PORT)
	@$(MAKE) --no-print-directory build
	@bash hosts/apache/run-httpd $(BUILD) $(PORT)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole tree compiled with clang, whose thread-safety analysis checks the lock annotations
# and which warns where gcc does not; the benchmarks are built too, so that nothing escapes it.
tsa: deps
	@if ! grep -qs '^KRV_BENCH:BOOL=ON' build-tsa/CMakeCache.txt; then \
	  cmake -S . -B build-tsa $(GENERATOR) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DKRV_BENCH=ON; \
	fi
	cmake --build build-tsa -j $(JOBS)

# A plain Release build (the compiler's -O3 warns where -O2 does not); compile only.
release: deps
	@if [ ! -f build-release/CMakeCache.txt ]; then \
	  cmake -S . -B build-release $(GENERATOR) -DCMAKE_BUILD_TYPE=Release; \
	fi
	cmake --build build-release -j $(JOBS)

format-check:
	@bash scripts/check-format

format:
	@bash scripts/check-format --fix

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
	rm -rf build build-address build-thread build-tsa build-release build-bench build-fuzz
