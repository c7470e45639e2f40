# Front door of the project: `make test` and `make run`.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
JOBS ?= $(shell nproc)
# The tests mostly wait on sockets, threads and the time-outs they test, each in a network namespace of
# its own (tools/own-network): twice as many run at a time as there are cores. Four per core kept the
# cores busier, but its load made checks that end programs by signals miss their own timings.
TEST_JOBS ?= $(shell echo $$(( 2 * $(JOBS) )))
# Under the thread sanitizer they wait longer still (every thread they wait for runs several times
# slower): four at a time per core keep the cores busy.
TSAN_TEST_JOBS ?= $(shell echo $$(( 4 * $(JOBS) )))
# A GoogleTest program runs a process per test suite, each test bounded by its watchdog and each suite by
# CTest (cmake/QvTargets.cmake); the other tests get this bound, so that a hang fails with its name.
TEST_TIMEOUT ?= 600
CMAKE_ARGS ?=
# CI (CI=true) turns compiler warnings into errors in every build.
WERROR ?= $(if $(filter true,$(CI)),ON,OFF)
# What each build makes and runs. The plain build: everything (libraries, tests, fuzz corpora, tools,
# the example and its test, benchmarks). The address-sanitizer build: every test, no benchmarks and no
# examples. The thread-sanitizer build: only the test programs of threaded code. Neither sanitizer build
# compiles the public headers alone (QV_HEADER_CHECK): the plain build does.
# The sanitizer builds compile with clang: unoptimised and instrumented code compiles in about half the
# time GCC takes, and the kit's code is checked by a second compiler beside the plain build's GCC.
SAN_CC ?= clang
SAN_CXX ?= clang++
SAN_COMPILERS = -DCMAKE_C_COMPILER=$(SAN_CC) -DCMAKE_CXX_COMPILER=$(SAN_CXX)
ASAN_ARGS = $(SAN_COMPILERS) -DQV_BUILD_BENCH=OFF -DQV_BUILD_EXAMPLES=OFF -DQV_HEADER_CHECK=OFF
TSAN_PROGRAMS ?= QvPlatform_tests;QvNic_tests;QvUtilsLib_tests;QvImgLib_tests;QvBayer_tests;QvComLib_tests;QvDrvCommon_tests;QvFastNic_tests;QvCorvelFilter_tests;QvEngineLib_tests;QvCamLib_tests;QvMediumLib_tests;QvComLibUi_tests;QvDispExLib_tests;QvCamDurnexOrvex_tests;QvViewer_tests;QvMILDriver_tests;QvTerminalPlugins_tests;QvAutoFramework_tests
TSAN_ARGS = $(SAN_COMPILERS) -DQV_BUILD_BENCH=OFF -DQV_BUILD_EXAMPLES=OFF -DQV_HEADER_CHECK=OFF -DQV_BUILD_TOOLS=OFF "-DQV_TEST_PROGRAMS=$(TSAN_PROGRAMS)"
# `make run`: the simulated device's loopback address, how long the application may wait for its images
# without a display, and the device's options (a small packet loss, so that resends show).
RUN_ADDRESS ?= 127.22.0.2
RUN_SECONDS ?= 10
RUN_DEVICE_OPTIONS ?= --fps 30 --drop 0.01

# `make install PREFIX=P`: the programs, libraries, modules, data files and headers under P (see
# docs/install.md); builds what is installed, not the tests. `make package`: the Debian package.
PREFIX ?= /opt/orvexgige

.PHONY: all deps configure build test run install package asan-build asan-test tsan-build tsan-test clean format

all: build

deps:
	@tools/install-deps

$(BUILD_DIR)/build.ninja: | deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_WERROR=$(WERROR) $(CMAKE_ARGS)

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) -j $(TEST_JOBS) --timeout $(TEST_TIMEOUT) --output-on-failure

install: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target qv-installed
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

package: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target qv-installed
	cd $(BUILD_DIR) && cpack -G DEB

# Starts a simulated device on a loopback address and runs the application on it: with a display it
# shows the live images until its window is closed, without one (or RUN_HEADLESS=1) it grabs, prints
# its counters, writes build/run/OrvexGigE.png and ends. Builds the two programs it runs and what the
# Python scripts in build/bin/scripts need (qv-scripts), so that they run after it.
run: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target qv-simdevice qv-viewer-check qv-scripts
	@tools/run-app --bin $(BUILD_DIR)/bin --run-dir $(BUILD_DIR)/run --address $(RUN_ADDRESS) --seconds $(RUN_SECONDS) -- $(RUN_DEVICE_OPTIONS)

# Address and undefined-behaviour sanitizers, debug checks on.
asan-build: deps
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=asan -DQV_WERROR=$(WERROR) $(ASAN_ARGS) $(CMAKE_ARGS)
	cmake --build $(ASAN_DIR) -j $(JOBS)

asan-test: asan-build
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_DIR) -j $(TEST_JOBS) --timeout $(TEST_TIMEOUT) --output-on-failure

# Thread sanitizer, debug checks on: data races and lock-order faults of the threaded classes, in the
# test programs of the libraries whose code runs threads (TSAN_PROGRAMS). Qt is not instrumented: its
# internal hand-overs are suppressed (cmake/ui-tsan.supp). Every test program runs a watchdog thread,
# so a test's forked child (the full-disk movie test's, say) starts threads in a multi-threaded
# program's fork: the sanitizer goes on checking it instead of ending it (die_after_fork=0).
tsan-build: deps
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=tsan -DQV_WERROR=$(WERROR) $(TSAN_ARGS) $(CMAKE_ARGS)
	cmake --build $(TSAN_DIR) -j $(JOBS)

tsan-test: tsan-build
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 die_after_fork=0 suppressions=$(CURDIR)/cmake/ui-tsan.supp" \
	  ctest --test-dir $(TSAN_DIR) -j $(TSAN_TEST_JOBS) --timeout $(TEST_TIMEOUT) --output-on-failure

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR)
