# Quick start: `make demo` builds and runs the program's main job on this
# machine; `make test` builds and runs the whole test suite.
#   make asan    the whole suite under AddressSanitizer + UBSan (build-asan)
#   make tsan    the concurrency tests under ThreadSanitizer (build-tsan)
#   make fuzz    the libFuzzer targets, FUZZ_SECONDS (30) each, and their regressions
#   make soak    long load runs (thousands of associations, valgrind), not part of CI
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 30

# Sanitizer runs: any report aborts the process that made it, and every
# report (of a test or of a dicom process a test started) is also written
# under the build's sanitizer-reports folder, which must stay empty.
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
# Tests that need the threads of the gateway and the threaded store server.
TSAN_TESTS ?= Gateway|StoreServer|CombinedServer|Robust
# The install test links examples without sanitizers against the installed
# (sanitized) library; it checks packaging, which the plain run covers.
ASAN_EXCLUDE ?= install_and_build_examples

.PHONY: all build configure test demo clean asan tsan fuzz soak

all: build

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	./tool/demo.sh $(BUILD)

asan:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDIMSEKIT_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	rm -rf $(abspath $(ASAN_BUILD))/sanitizer-reports && mkdir -p $(abspath $(ASAN_BUILD))/sanitizer-reports
	ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:log_path=$(abspath $(ASAN_BUILD))/sanitizer-reports/asan \
	UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1:log_path=$(abspath $(ASAN_BUILD))/sanitizer-reports/ubsan \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -E '$(ASAN_EXCLUDE)'
	./.ci/no-sanitizer-reports $(abspath $(ASAN_BUILD))/sanitizer-reports

tsan:
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDIMSEKIT_TSAN=ON $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target dicom tool_tests interop_tests
	rm -rf $(abspath $(TSAN_BUILD))/sanitizer-reports && mkdir -p $(abspath $(TSAN_BUILD))/sanitizer-reports
	TSAN_OPTIONS=halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:log_path=$(abspath $(TSAN_BUILD))/sanitizer-reports/tsan \
	  ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'
	./.ci/no-sanitizer-reports $(abspath $(TSAN_BUILD))/sanitizer-reports

fuzz:
	$(MAKE) -C fuzz run regress FUZZ_SECONDS=$(FUZZ_SECONDS) $(if $(FUZZ_BUILD),OUT=$(abspath $(FUZZ_BUILD)))

soak: build
	./tests/robust/soak.sh $(BUILD)

clean:
	rm -rf $(BUILD)
