# Thin wrapper around CMake + Ninja. See README.md.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
# Areas built under ThreadSanitizer for the scripting tests (script threads, shared store,
# engine instances on several threads).
TSAN_AREAS ?= platform;foundation;system;config;scripting
# Areas whose tests also run under AddressSanitizer + UndefinedBehaviorSanitizer (all areas
# with code; benchmarks are left out of that build).
SANITIZE_AREAS ?= platform;foundation;system;config;scripting;net;queue;imaging;hub;extraction;document;app
# The sanitizer builds compile with Clang where it is installed (scripts/install-deps installs
# it): its instrumented compiles take about half the CPU time of GCC's. The program and the
# normal build stay with GCC.
SAN_CC     ?= $(shell command -v clang 2>/dev/null)
SAN_CXX    ?= $(shell command -v clang++ 2>/dev/null)
SAN_COMPILERS = $(if $(SAN_CXX),-DCMAKE_C_COMPILER=$(SAN_CC) -DCMAKE_CXX_COMPILER=$(SAN_CXX))
JOBS       ?= $(shell nproc)
# Tests wait on disks, servers and worker processes a good part of the time: ctest runs twice as
# many test processes as there are build jobs, so the cores stay busy.
TEST_JOBS  ?= $(shell echo $$(( $(JOBS) * 2 )))
# The sanitizer tests wait longer on their worker processes and servers (each instrumented
# process starts and ends slower), and they run beside the ThreadSanitizer build: three test
# processes per build job keep the cores busy there.
ASAN_TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 3 )))
CMAKE_FLAGS ?=
# ccache finds earlier compilations of the same sources in another checkout (paths relative to
# the checkout, the compile folder left out of the hash).
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= true

# make fuzz-run TARGET=platform_registry SECONDS=60 fuzzes one target (scripts/fuzz).
TARGET     ?=
SECONDS    ?= 60

# Flags for ctest (scripts/build-cost adds a JUnit report).
CTEST_FLAGS ?=

.PHONY: all deps build test run-tests build-asan test-asan run-tests-asan build-tsan test-tsan \
        build-then-test-tsan run-tests-tsan run-tests-tsan-scripting run-tests-tsan-engine demo \
        demo-shared bench fuzz fuzz-run clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja: CMakeLists.txt | deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Each test run overlaps the next build: the tests leave the cores idle while they wait on disks,
# servers and worker processes, and the build fills those gaps. The ThreadSanitizer tests start
# as soon as their build is done, beside the sanitizer run's last tests rather than after them.
# Output is kept per step. A failed run ends with why its tests failed, short, so that a log
# kept only in its first and last lines still says it.
test: build
	$(MAKE) --no-print-directory -j2 --output-sync=target run-tests build-asan || \
	    { scripts/test-failures $(BUILD); exit 2; }
	$(MAKE) --no-print-directory -j2 --output-sync=target run-tests-asan build-then-test-tsan || \
	    { scripts/test-failures $(ASAN_BUILD); exit 2; }

build-then-test-tsan: build-tsan
	$(MAKE) --no-print-directory run-tests-tsan

run-tests:
	cd $(BUILD) && ctest -j $(TEST_JOBS) --output-on-failure --timeout 600 $(CTEST_FLAGS)

test-asan: build-asan run-tests-asan

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNV_SANITIZE=ON $(SAN_COMPILERS) \
	    -DNV_TEST_PICTURES=$(CURDIR)/$(BUILD)/test-pictures \
	    -DNV_BUILD_BENCH=OFF "-DNV_AREAS=$(SANITIZE_AREAS)"
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The sanitizer runtime's settings for the tests (each test process and the processes it starts
# inherit them). The checks are the defaults; three settings change only what they cost or
# make them sound:
# - large shadow ranges are cleared by writing them, not by mapping them anew: a new mapping costs
#   milliseconds on a virtual machine, where the tests' engines make and drop 1-4 MB blocks;
# - a freed block stays poisoned through 16 MB of later frees, not 256: each process touched a
#   quarter of a gigabyte of fresh pages, and page faults were most of the tests' system time
#   (at 64 MB the hub's worker processes still spent a third more CPU time than at 16, most of
#   it faulting in and clearing the quarantine's pages);
# - dynamic thread-local blocks are reached through the thread's own block (its vector of them),
#   not through the runtime's record of __tls_get_addr calls: that record came to hold a bogus
#   range here, and the leak check at the end of a process then crashed now and then ("Tracer
#   caught signal 11").
ASAN_TEST_OPTIONS ?= detect_leaks=1:clear_shadow_mmap_threshold=1073741824:quarantine_size_mb=16:intercept_tls_get_addr=0

run-tests-asan:
	cd $(ASAN_BUILD) && ASAN_OPTIONS=$(ASAN_TEST_OPTIONS) UBSAN_OPTIONS=print_stacktrace=1 \
	    ctest -j $(ASAN_TEST_JOBS) --output-on-failure --timeout 600 $(CTEST_FLAGS)

test-tsan: build-then-test-tsan

build-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNV_TSAN=ON $(SAN_COMPILERS) \
	    -DNV_BUILD_BENCH=OFF "-DNV_AREAS=$(TSAN_AREAS)"
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target nv_scripting_tests nv_engine_tests

# The two programs run side by side (make -j2): each keeps about one core busy.
run-tests-tsan: run-tests-tsan-scripting run-tests-tsan-engine

run-tests-tsan-scripting:
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 $(TSAN_BUILD)/scripting/nv_scripting_tests

run-tests-tsan-engine:
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 $(TSAN_BUILD)/scripting/engine/nv_engine_tests

# The demo has a build folder of its own: only the programs it runs (the runner, its imaging
# library and the set-up program), unoptimised and without debug information, with clang when
# present. That compiles in a fraction of the optimised build's time; the demo's work is in
# the libraries it calls (PDF, OCR), which are optimised either way.
DEMO_BUILD   ?= build-demo
DEMO_TARGETS ?= nvautomationbatch nvimagingsdk.so nvbatch-setup
DEMO_CC      ?= $(if $(shell command -v clang),clang,cc)
DEMO_CXX     ?= $(if $(shell command -v clang++),clang++,c++)
$(DEMO_BUILD)/build.ninja: CMakeLists.txt | deps
	CC=$(DEMO_CC) CXX=$(DEMO_CXX) cmake -S . -B $(DEMO_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Quick \
	    -DNV_BUILD_TESTS=OFF -DNV_BUILD_BENCH=OFF

demo: deps $(DEMO_BUILD)/build.ninja
	cmake --build $(DEMO_BUILD) -j $(JOBS) --target $(DEMO_TARGETS)
	scripts/demo $(DEMO_BUILD)

# Three runners sharing one queue in a private MariaDB server (see README).
demo-shared: build
	scripts/demo-shared $(BUILD)

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@set -e; for b in $(BUILD)/bench/bench_*; do \
	    [ -x "$$b" ] || continue; echo "== $$b"; "$$b" --benchmark_min_time=0.2; done

# libFuzzer builds of the fuzz targets (clang; not part of make test).
fuzz:
	JOBS=$(JOBS) scripts/fuzz build

fuzz-run:
	@test -n "$(TARGET)" || { echo "make fuzz-run TARGET=<area>_<reader> [SECONDS=60]"; exit 2; }
	scripts/fuzz run $(TARGET) $(SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(DEMO_BUILD) build-fuzz
