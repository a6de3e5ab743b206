# The front door: `make demo` shows the tool on the sample folder, `make check` runs every
# test, `make windows` builds dist/mkqv.exe.
BUILD ?= build
CMAKE ?= cmake
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
MAKEFLAGS += --no-print-directory
# Set to 1 to make a missing cross compiler or Wine fail `make check` instead of skipping.
MKQV_REQUIRE_WINDOWS ?= 0

WINDOWS_CXX := i686-w64-mingw32-g++-posix
HAVE_WINDOWS_LEG := $(shell command -v $(WINDOWS_CXX) >/dev/null && command -v wine >/dev/null && echo yes)

FUZZ_SECONDS ?= 60

.PHONY: all build demo check check-native check-clang check-sanitize check-windows windows fuzz clean

all: build

# configure DIR, ARGS: configures one build tree, quietly.
configure = $(CMAKE) -S . -B $(BUILD)/$(1) -DCMAKE_BUILD_TYPE=Release $(2) >/dev/null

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
	$(call configure,clang,-DCMAKE_CXX_COMPILER=clang++)
	$(CMAKE) --build $(BUILD)/clang -j $(JOBS)
	cd $(BUILD)/clang && ctest --output-on-failure -j $(JOBS)

# Unit, command-line and fuzz-corpus tests under AddressSanitizer and UBSan, built by clang.
check-sanitize:
	$(call configure,sanitize,-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMKQV_FUZZ=ON)
	$(CMAKE) --build $(BUILD)/sanitize -j $(JOBS)
	cd $(BUILD)/sanitize && ctest --output-on-failure -j $(JOBS)

# Runs the differential fuzzer for FUZZ_SECONDS; new inputs go to the build tree, and a
# finding stops it with a non-zero status and the input saved beside them.
fuzz:
	$(call configure,sanitize,-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMKQV_FUZZ=ON)
	$(CMAKE) --build $(BUILD)/sanitize -j $(JOBS) --target fuzz_scanner
	mkdir -p $(BUILD)/fuzz-corpus
	$(BUILD)/sanitize/fuzz/fuzz_scanner -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=$(BUILD)/ $(BUILD)/fuzz-corpus fuzz/corpus

windows:
	$(call configure,windows,-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake -DCMAKE_CROSSCOMPILING_EMULATOR=wine)
	$(CMAKE) --build $(BUILD)/windows -j $(JOBS)
	mkdir -p dist && cp $(BUILD)/windows/mkqv.exe dist/mkqv.exe

ifeq ($(HAVE_WINDOWS_LEG),yes)
check-windows: windows
	cd $(BUILD)/windows && ctest --output-on-failure -j $(JOBS)
else
check-# Unit, command-line and fuzz-corpus tests under AddressSanitizer and UBSan, built by clang.
check-sanitize:
	$(call configure,sanitize,-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMKQV_FUZZ=ON)
	$(CMAKE) --build $(BUILD)/sanitize -j $(JOBS)
	cd $(BUILD)/sanitize && ctest --output-on-failure -j $(JOBS)

# Runs the differential fuzzer for FUZZ_SECONDS; new inputs go to the build tree, and a
# finding stops it with a non-zero status and the input saved beside them.
fuzz:
	$(call configure,sanitize,-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMKQV_FUZZ=ON)
	$(CMAKE) --build $(BUILD)/sanitize -j $(JOBS) --target fuzz_scanner
	mkdir -p $(BUILD)/fuzz-corpus
	$(BUILD)/sanitize/fuzz/fuzz_scanner -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=$(BUILD)/ $(BUILD)/fuzz-corpus fuzz/corpus

windows:
	@echo "== Windows leg SKIPPED: needs $(WINDOWS_CXX) (g++-mingw-w64-i686) and wine"
	@test "$(MKQV_REQUIRE_WINDOWS)" != 1 || { echo "== MKQV_REQUIRE_WINDOWS=1: a skipped Windows leg fails"; exit 1; }
endif

clean:
	rm -rf $(BUILD) dist
