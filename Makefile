# Quick start: `make demo` builds and runs the dimsekit program's main job
# on this machine (`make demo-dicom` the dicom program's); `make test`
# builds and runs the whole test suite.
#   make asan    the whole suite under AddressSanitizer + UBSan (build-asan)
#   make tsan    the concurrency tests under ThreadSanitizer (build-tsan)
#   make fuzz    the libFuzzer targets (build-fuzz, clang), FUZZ_SECONDS (30) each, and their regressions
#   make package the Debian package dimsekit_<version>_<arch>.deb (build-package), installed under /usr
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
# The fuzz build: CMake with clang and DIMSEKIT_FUZZ; each target runs from
# fuzz/corpus/<target>, adding what it finds under $(FUZZ_BUILD)/fuzz/corpus,
# its crashes under $(FUZZ_BUILD)/fuzz/findings.
FUZZ_BUILD ?= build-fuzz
FUZZ_CXX ?= clang++-14
FUZZ_JOBS ?= $(JOBS)
FUZZ_OUT = $(abspath $(FUZZ_BUILD))/fuzz
# Tests that need the threads of the gateway, the threaded store server, the
# concurrent servers and the toolkit's concurrent acceptor, the folder
# storage keeping objects from several threads at once, dimsekit receive,
# TLS connections handed between threads and served beside DCMTK's,
# dimsekit receive and relay under hostile and vanishing peers and on a
# full disk, the archive under hostile peers and on a full disk, and the
# archive's index shared by its associations.
TSAN_TESTS ?= Gateway|StoreServer|CombinedServer|Robust|FolderStorageConcurrency|ConcurrentAcceptor|AssociationLimits|StayUp|ReceiveFromSender|TLS|DimsekitFaults|DimsekitRelayVanishing|DimsekitRelaySilentRemote|DimsekitFullDisk|ArchiveIndexConcurrency|ArchiveStorageTest|ArchiveFaults|ArchiveFullDisk|ArchiveDcmtk.ConcurrentStores
# The install test links examples without sanitizers against the installed
# (sanitized) library; it checks packaging, which the plain run covers.
ASAN_EXCLUDE ?= install_and_build_examples|package_deb
# The Debian package is built in a tree of its own configured for /usr (the
# programs look for their dictionary there) without tests or benchmarks.
PACKAGE_BUILD ?= build-package

.PHONY: all build configure test demo demo-dicom clean asan tsan fuzz fuzz-build fuzz-toolchain soak package

all: build

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	./tool/dimsekit_cli/demo.sh $(BUILD)

demo-dicom: build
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
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target dicom dimsekit_cli tool_tests interop_tests dimse_tests net_tests stayup_tests dimsekit_cli_tests platform_tests archive_tests
	rm -rf $(abspath $(TSAN_BUILD))/sanitizer-reports && mkdir -p $(abspath $(TSAN_BUILD))/sanitizer-reports
	TSAN_OPTIONS=halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:log_path=$(abspath $(TSAN_BUILD))/sanitizer-reports/tsan \
	  ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'
	./.ci/no-sanitizer-reports $(abspath $(TSAN_BUILD))/sanitizer-reports

# clang and its libFuzzer runtime from Debian, installed on first use.
fuzz-toolchain:
	@if ! command -v $(FUZZ_CXX) >/dev/null || ! ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then \
	  export DEBIAN_FRONTEND=noninteractive; \
	  apt-get update -qq && apt-get install -y -qq clang-14 libclang-rt-14-dev; \
	fi

fuzz-build: fuzz-toolchain
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) \
	  -DDIMSEKIT_FUZZ=ON $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets

# Every target for FUZZ_SECONDS, in parallel, bounded in input size (below
# the socket buffers the stream targets write into) and memory; then every
# committed input through every target: none may crash. Inputs that once
# crashed a target go in fuzz/regressions/ (absent while there are none).
fuzz: fuzz-build
	@mkdir -p $(FUZZ_OUT)/findings $(FUZZ_OUT)/logs
	@cd fuzz && ls targets | sed 's/\.cpp$$//' | xargs -P $(FUZZ_JOBS) -I{} sh -c '\
	  mkdir -p $(FUZZ_OUT)/corpus/{}; \
	  $(FUZZ_OUT)/{} -max_total_time=$(FUZZ_SECONDS) -max_len=65536 -rss_limit_mb=2048 -timeout=20 \
	    -artifact_prefix=$(FUZZ_OUT)/findings/{}- -print_final_stats=1 \
	    $(FUZZ_OUT)/corpus/{} corpus/{} > $(FUZZ_OUT)/logs/{}.log 2>&1 \
	  && echo "{}: ok" || { echo "{}: FAILED (see $(FUZZ_OUT)/logs/{}.log)"; exit 255; }'
	@cd fuzz && for t in $$(ls targets | sed 's/\.cpp$$//'); do \
	  $(FUZZ_OUT)/$$t -runs=0 corpus/$$t $$(test -d regressions && echo regressions) >/dev/null 2>$(FUZZ_OUT)/logs/regress-$$t.log \
	  || { echo "$$t: FAILED"; tail -40 $(FUZZ_OUT)/logs/regress-$$t.log; exit 1; }; \
	done; echo "fuzz regressions: every target clean"

package:
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DDIMSEKIT_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	cd $(PACKAGE_BUILD) && cpack -G DEB
	@ls $(PACKAGE_BUILD)/dimsekit_*.deb

soak: build
	./tests/robust/soak.sh $(BUILD)

clean:
	rm -rf $(BUILD)
