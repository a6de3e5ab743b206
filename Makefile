# The front door: `make demo` shows the tool on the sample folder, `make check` runs every
# test, `make windows` builds dist/mkqv.exe, `make package` the .deb and the .zip,
# `make fuzz` and `make bench` run the fuzzer and the benchmark.
BUILD ?= build
CMAKE ?= cmake
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
MAKEFLAGS += --no-print-directory
# Set to 1 to make a missing cross compiler or Wine fail `make check` instead of skipping.
MKQV_REQUIRE_WINDOWS ?= 0
FUZZ_SECONDS ?= 60

WINDOWS_CXX := i686-w64-mingw32-g++-posix
HAVE_WINDOWS_CXX := $(shell command -v $(WINDOWS_CXX) >/dev/null && echo yes)
HAVE_WINE := $(shell command -v wine >/dev/null && echo yes)

.PHONY: all build demo check check-native check-clang check-sanitize check-windows \
        windows fuzz bench package clean

all: build

# configure DIR, ARGS: configures one build tree, quietly.
configure = $(CMAKE) -S . -B $(BUILD)/$(1) -DCMAKE_BUILD_TYPE=Release $(2) >/dev/null
SANITIZE_ARGS := -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMKQV_FUZZ=ON

build:
	$(call configure,native,)
	$(CMAKE) --build $(BUILD)/native -j $(JOBS)

demo: build
	rm -rf $(BUILD)/demo && mkdir -p $(BUILD)/demo
	cp examples/sample/* $(BUILD)/demo/
	@echo "== mkqv in $(BUILD)/demo"
	cd $(BUILD)/demo && ../native/mkqv
	@echo "== QV.cmd"
	@cat $(BUILD)/demo/QV.cmd

check: check-native check-clang check-sanitize check-windows

check-native: build
	cd $(BUILD)/native && ctest --output-on-failure -j $(JOBS)

check-clang:
	$(call configure,clang,-DCMAKE_CXX_COMPILER=clang++ -DMKQV_PORTABLE_SCAN=ON)
	$(CMAKE) --build $(BUILD)/clang -j $(JOBS)
	cd $(BUILD)/clang && ctest --output-on-failure -j $(JOBS)

# Unit, command-line and fuzz-corpus tests under AddressSanitizer and UBSan, built by clang.
check-sanitize:
	$(call configure,sanitize,$(SANITIZE_ARGS))
	$(CMAKE) --build $(BUILD)/sanitize -j $(JOBS)
	cd $(BUILD)/sanitize && ctest --output-on-failure -j $(JOBS)

ifeq ($(HAVE_WINDOWS_CXX)$(HAVE_WINE),yesyes)
check-windows: windows
	cd $(BUILD)/windows && ctest --output-on-failure -j $(JOBS)
else
check-windows:
	@echo "== Windows leg SKIPPED: needs $(WINDOWS_CXX) (g++-mingw-w64-i686) and wine"
	@test "$(MKQV_REQUIRE_WINDOWS)" != 1 || { echo "== MKQV_REQUIRE_WINDOWS=1: a skipped Windows leg fails"; exit 1; }
endif

windows:
	$(call configure,windows,-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake -DCMAKE_CROSSCOMPILING_EMULATOR=wine)
	$(CMAKE) --build $(BUILD)/windows -j $(JOBS)
	mkdir -p dist && cp $(BUILD)/windows/mkqv.exe dist/mkqv.exe

# Runs the differential fuzzer for FUZZ_SECONDS; new inputs go to the build tree, and a
# finding stops it with a non-zero status and the input saved beside them.
fuzz:
	$(call configure,sanitize,$(SANITIZE_ARGS))
	$(CMAKE) --build $(BUILD)/sanitize -j $(JOBS) --target fuzz_scanner
	mkdir -p $(BUILD)/fuzz-corpus
	$(BUILD)/sanitize/fuzz/fuzz_scanner -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=$(BUILD)/ $(BUILD)/fuzz-corpus fuzz/corpus

# Times mkqv against the machine's limit (bench/floor.cpp), wc, rg+awk and a Python regex on
# 256 MiB manifests, and the Windows build under Wine where it can; writes bench/RESULTS.md.
ifeq ($(HAVE_WINDOWS_CXX)$(HAVE_WINE),yesyes)
BENCH_WINDOWS := windows
BENCH_WINDOWS_ARGS := --windows-exe dist/mkqv.exe
endif
bench: build $(BENCH_WINDOWS)
	$(CMAKE) --build $(BUILD)/native --target bench_floor
	/usr/bin/python3 bench/run.py $(BUILD)/native/mkqv $(BUILD)/native/floor $(BENCH_WINDOWS_ARGS) --work $(BUILD)/bench

# dist/: the .deb, and the Windows .zip where the cross compiler is installed.
package: build
	mkdir -p dist
	cd $(BUILD)/native && cpack -G DEB >/dev/null && cp mkqv_*.deb $(CURDIR)/dist/
ifeq ($(HAVE_WINDOWS_CXX),yes)
	$(MAKE) windows
	cd $(BUILD)/windows && cpack -G ZIP >/dev/null && cp mkqv-*-win32.zip $(CURDIR)/dist/
else
	@echo "== Windows package SKIPPED: needs $(WINDOWS_CXX) (g++-mingw-w64-i686)"
endif
	@ls -l dist

clean:
	rm -rf $(BUILD) dist
