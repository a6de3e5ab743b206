# The front door: `make help` lists the targets, one line each (the text after `##` on a
# target's line). Each of build, check, package and bench first installs the Debian
# packages it needs (tools/packages); `make windows-deps` and `make arm64-deps` install the
# cross compilers and emulators. The build trees are CMakePresets.json's, in build/.
CMAKE ?= cmake
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
MAKEFLAGS += --no-print-directory
# Set to 1 to make a missing cross compiler or Wine, for either Windows leg, fail `make check`
# instead of skipping.
MKQV_REQUIRE_WINDOWS ?= 0
# Set to 1 to make a missing AArch64 cross compiler or qemu fail `make check` instead.
MKQV_REQUIRE_ARM64 ?= 0
# Set to 1 to skip the package step, where the packages were installed by other means.
MKQV_SKIP_PACKAGES ?= 0
FUZZ_SECONDS ?= 60
# Where `make install` puts the tool, and the staging folder that packagers put before it.
PREFIX ?= /usr/local
DESTDIR ?=
# The maintainer that the .deb and its changelog name, where set; CMakeLists.txt has a
# placeholder address, and a tree keeps the one it was last given.
MKQV_MAINTAINER ?=

# The version of what is built, as cmake/version.cmake works it out: 1.1.0 for the release's
# commit, 1.1.0+3.g1a2b3c4 for the third after it.
VERSION = $(shell $(CMAKE) -P cmake/version.cmake)
# Packages carry the time of the last commit, not of the build, so that a commit always
# gives the same bytes. A tree that `git archive` made has it in tools/commit-time
# (.gitattributes); in a checkout that file holds git's placeholder and the log tells it.
# An empty SOURCE_DATE_EPOCH counts as unset, and with no time at all none is exported.
ifeq ($(strip $(SOURCE_DATE_EPOCH)),)
override SOURCE_DATE_EPOCH := $(shell sed -n 's/^\([0-9][0-9]*\)$$/\1/p' tools/commit-time)
endif
ifeq ($(SOURCE_DATE_EPOCH),)
override SOURCE_DATE_EPOCH := $(shell test -e .git && git log -1 --format=%ct 2>/dev/null)
endif
ifeq ($(SOURCE_DATE_EPOCH),)
unexport SOURCE_DATE_EPOCH
else
export SOURCE_DATE_EPOCH
endif

WINDOWS_CXX := i686-w64-mingw32-g++-posix
HAVE_WINDOWS_CXX := $(shell command -v $(WINDOWS_CXX) >/dev/null && echo yes)
HAVE_WINE := $(shell command -v wine >/dev/null && echo yes)
# "yes" where the Windows build can be both made and run.
HAVE_WINDOWS_LEG := $(if $(and $(HAVE_WINDOWS_CXX),$(HAVE_WINE)),yes)
WINDOWS64_CXX := x86_64-w64-mingw32-g++-posix
HAVE_WINDOWS64_CXX := $(shell command -v $(WINDOWS64_CXX) >/dev/null && echo yes)
# wine64's loader, which Debian keeps out of the PATH: `wine` hands a 64-bit .exe on to it
# after a start of its own, which this saves each run of the tests (some 70 ms).
WINE64 := $(or $(shell command -v wine64 2>/dev/null),$(wildcard /usr/lib/wine/wine64))
HAVE_WINE64 := $(if $(WINE64),yes)
# "yes" where the 64-bit Windows build can be both made and run.
HAVE_WINDOWS64_LEG := $(if $(and $(HAVE_WINDOWS64_CXX),$(HAVE_WINE),$(HAVE_WINE64)),yes)
ARM64_CXX := aarch64-linux-gnu-g++
HAVE_ARM64_CXX := $(shell command -v $(ARM64_CXX) >/dev/null && echo yes)
HAVE_QEMU_ARM64 := $(shell command -v qemu-aarch64-static >/dev/null || command -v qemu-aarch64 >/dev/null && echo yes)
# "yes" where the AArch64 build can be both made and run, under qemu's user-mode emulator.
HAVE_ARM64_LEG := $(if $(and $(HAVE_ARM64_CXX),$(HAVE_QEMU_ARM64)),yes)

.PHONY: all help build install uninstall demo check check-native check-clang check-sanitize check-windows \
        check-windows64 check-arm64 check-plain check-style windows windows64 windows-deps arm64 \
        arm64-deps fuzz bench package package-files reproducible clean

ifeq ($(MKQV_SKIP_PACKAGES),1)
packages = @true
else
packages = @tools/packages $(1)
endif

# Runs a tree's tests. A test that hangs fails after TEST_TIMEOUT seconds rather than holding
# the run for ctest's default of 25 minutes; the slowest, under qemu or Wine on two cores,
# take a minute or two.
TEST_TIMEOUT ?= 300
CTEST = ctest --output-on-failure --timeout $(TEST_TIMEOUT) -j $(JOBS)

# skipped WHAT, NEEDS, DEPS, REQUIRE: says that WHAT was skipped for want of NEEDS, which
# `make DEPS` installs, and fails where the variable REQUIRE is 1.
skipped = @echo "== $(1) SKIPPED: needs $(2); 'make $(3)' installs them"; \
    test "$($(4))" != 1 || { echo "== $(4)=1: a skip fails"; exit 1; }

# configure PRESET[, ARGS]: configures one build tree, quietly.
configure = $(CMAKE) --preset $(1) $(2) >/dev/null

all: build

help: ## this list
	@echo "make [TARGET] [VARIABLE=VALUE]..., TARGET one of:"
	@sed -n 's/^\([a-z0-9-]*\):.*## \(.*\)$$/\1 \2/p' $(firstword $(MAKEFILE_LIST)) | \
	    while read -r target text; do printf '  %-15s %s\n' "$$target" "$$text"; done
	@echo "VARIABLE one of: JOBS (parallel jobs; default: the cores), PREFIX (default /usr/local)"
	@echo "  and DESTDIR (install, uninstall), MKQV_MAINTAINER=\"Name <address>\" (package), MKQV_REQUIRE_WINDOWS=1"
	@echo "  and MKQV_REQUIRE_ARM64=1 (a skipped leg fails check), MKQV_SKIP_PACKAGES=1 (installs no"
	@echo "  Debian package), FUZZ_SECONDS (fuzz), TEST_TIMEOUT (seconds a test may take; 300)"

# The tool alone, which needs no test framework; check-native adds the tests to the tree. A
# maintainer named on the command line goes to the tree through the environment, quotes and
# all.
ifneq ($(MKQV_MAINTAINER),)
export MKQV_MAINTAINER
maintainer = "-DMKQV_MAINTAINER=$$MKQV_MAINTAINER"
endif
build: ## build/native/mkqv, the tool alone (the default target)
	$(call packages,build)
	$(call configure,native,-DMKQV_TESTS=OFF $(maintainer))
	$(CMAKE) --build build/native -j $(JOBS)

# built_for TARGET: install and uninstall read what `make` built in build/native. On a clean
# tree the owner of the source folder builds it first; anyone else, root in `sudo make
# install`, would take build/ from that owner, whose next `make` then fails: it stops there
# and says what to run.
built_for = @if [ ! -f build/native/mkqv ]; then \
    if [ "$$(id -u)" = "$$(stat -c %u .)" ]; then $(MAKE) build; else \
        echo "== make $(1): nothing is built in build/native yet, and building it as $$(id -un)" \
             "would leave build/ to $$(id -un): run make first, as $$(stat -c %U .), then make $(1)" \
             "again" >&2; exit 1; \
    fi; \
fi

install: ## installs what make built into DESTDIR/PREFIX (on a clean tree its owner builds first)
	$(call built_for,install)
	DESTDIR="$(DESTDIR)" $(CMAKE) --install build/native --prefix "$(PREFIX)"

uninstall: ## removes from DESTDIR/PREFIX every file that make install puts there
	$(call built_for,uninstall)
	DESTDIR="$(DESTDIR)" tools/uninstall build/native "$(PREFIX)"

demo: ## builds, runs mkqv on a copy of examples/sample/, shows its echo and QV.cmd
	@$(MAKE) build
	rm -rf build/demo && mkdir -p build/demo
	cp examples/sample/* build/demo/
	@echo "== mkqv in build/demo"
	cd build/demo && ../native/mkqv
	@echo "== QV.cmd"
	@cat build/demo/QV.cmd

# Each leg runs whatever the ones before it did, so that one run tells every failure.
check: ## every leg below, in turn, then a summary (logs in build/check/)
	$(call packages,check)
	@MAKE="$(MAKE)" tools/check-legs check-style check-native check-clang check-sanitize check-windows \
	    check-windows64 check-arm64 check-plain

check-native: ## g++ build and its tests (build/native)
	$(call configure,native,-DMKQV_TESTS=ON)
	$(CMAKE) --build build/native -j $(JOBS)
	cd build/native && $(CTEST)

check-clang: ## clang++ build of the byte-by-byte scanner alone, and its tests (build/clang)
	$(call configure,clang)
	$(CMAKE) --build build/clang -j $(JOBS)
	cd build/clang && $(CTEST)

# Unit, command-line and fuzz-corpus tests under AddressSanitizer and UBSan, built by clang.
check-sanitize: ## clang++ with ASan, UBSan and assertions; tests, fuzz corpus (build/sanitize)
	$(call configure,sanitize)
	$(CMAKE) --build build/sanitize -j $(JOBS)
	cd build/sanitize && $(CTEST)

# The Windows build with its tests, which need GoogleTest's source (Debian's googletest, which
# check's libgtest-dev brings); `make windows` builds the tool alone in the same tree.
ifeq ($(HAVE_WINDOWS_LEG),yes)
check-windows: ## the 32-bit Windows build and its tests, under Wine (build/windows)
	$(call configure,windows,-DMKQV_TESTS=ON)
	$(CMAKE) --build build/windows -j $(JOBS)
	cd build/windows && $(CTEST)
else
check-windows:
	$(call skipped,Windows leg,$(WINDOWS_CXX) and wine,windows-deps,MKQV_REQUIRE_WINDOWS)
endif

# The same for 64-bit Windows, the .exe run by wine64.
ifeq ($(HAVE_WINDOWS64_LEG),yes)
check-windows64: ## the 64-bit Windows build and its tests, under wine64 (build/windows64)
	$(call configure,windows64,-DMKQV_TESTS=ON -DCMAKE_CROSSCOMPILING_EMULATOR=$(WINE64))
	$(CMAKE) --build build/windows64 -j $(JOBS)
	cd build/windows64 && $(CTEST)
else
check-windows64:
	$(call skipped,64-bit Windows leg,$(WINDOWS64_CXX) and wine64,windows-deps,MKQV_REQUIRE_WINDOWS)
endif

# The AArch64 build, with its NEON mask kernel, and its tests under qemu: the emulator says
# whether the build is right, never how fast it is.
ifeq ($(HAVE_ARM64_LEG),yes)
check-arm64: ## the AArch64 build and its tests, under qemu (build/arm64)
	$(call configure,arm64,-DMKQV_TESTS=ON)
	$(CMAKE) --build build/arm64 -j $(JOBS)
	cd build/arm64 && $(CTEST)
else
check-arm64:
	$(call skipped,AArch64 leg,$(ARM64_CXX) and qemu-user-static,arm64-deps,MKQV_REQUIRE_ARM64)
endif

# The build a distribution runs, plain `cmake -S . -B ...` without a preset: its compilers
# warn, but warnings are no errors there, so that a newer compiler's new warning cannot stop
# the build of an unchanged release. Every preset that make check builds keeps them errors.
check-plain: ## a plain `cmake -S . -B build/plain` build, warnings on and not errors
	rm -rf build/plain
	CMAKE_EXPORT_COMPILE_COMMANDS=ON $(CMAKE) -S . -B build/plain >/dev/null
	$(CMAKE) --build build/plain -j $(JOBS)
	@grep -q -e -Wall build/plain/compile_commands.json && \
	    ! grep -q -e -Werror build/plain/compile_commands.json || \
	    { echo "== a plain build must compile with -Wall and without -Werror"; exit 1; }
	@for preset in native clang sanitize windows windows64 arm64; do \
	    $(CMAKE) --preset $$preset -N | grep -qx '  MKQV_WERROR="ON"' || \
	        { echo "== the $$preset preset must treat warnings as errors"; exit 1; }; \
	done

# The habits that keep the code readable: its layout (.clang-format), clang-tidy's checks
# (.clang-tidy, over a clang tree that builds nothing) and shellcheck on the shell scripts.
# The NEON kernel compiles for AArch64 alone: clang-tidy reads it with the flags of an
# AArch64 cross build, where the cross compiler is installed.
CXX_SOURCES := $(wildcard src/*.cpp src/*.h src/*/*.cpp src/*/*.h tests/*.cpp tests/*.h fuzz/*.cpp bench/*.cpp)
ARM64_SOURCES := src/simd/neon.cpp
HOST_SOURCES := $(filter-out $(ARM64_SOURCES),$(filter %.cpp,$(CXX_SOURCES)))
SHELL_SCRIPTS := .ci/run tools/check-legs tools/packages tools/reproducible tools/source-tarball tools/uninstall \
    tests/wine_session
check-style: ## clang-format, clang-tidy and shellcheck; any finding fails
	clang-format --dry-run --Werror $(CXX_SOURCES)
	$(CMAKE) -S . -B build/tidy -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
	    -DMKQV_FUZZ=ON >/dev/null
	@echo "clang-tidy over $(words $(HOST_SOURCES)) files"
	@printf '%s\n' $(HOST_SOURCES) | \
	    xargs -P $(JOBS) -n 1 clang-tidy -p build/tidy --quiet >build/tidy/findings 2>&1 || \
	    { grep -v 'warnings generated' build/tidy/findings; exit 1; }
ifeq ($(HAVE_ARM64_CXX),yes)
	$(CMAKE) -S . -B build/tidy-arm64 --toolchain cmake/aarch64-linux-gnu.cmake \
	    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DMKQV_TESTS=OFF --no-warn-unused-cli >/dev/null
	@echo "clang-tidy over $(words $(ARM64_SOURCES)) AArch64 file"
	@clang-tidy -p build/tidy-arm64 --quiet $(ARM64_SOURCES) >build/tidy-arm64/findings 2>&1 || \
	    { grep -v 'warnings generated' build/tidy-arm64/findings; exit 1; }
else
	$(call skipped,clang-tidy on $(ARM64_SOURCES),$(ARM64_CXX),arm64-deps,MKQV_REQUIRE_ARM64)
endif
	shellcheck $(SHELL_SCRIPTS)

windows-deps: ## installs the mingw-w64 cross compilers and Wine (adds the i386 architecture)
	@tools/packages windows-deps

# The tool alone, which needs no test framework, as the packages do.
windows: ## dist/mkqv.exe, cross-compiled for 32-bit Windows and stripped
	$(call configure,windows,-DMKQV_TESTS=OFF)
	$(CMAKE) --build build/windows -j $(JOBS)
	mkdir -p dist && cp build/windows/stripped/mkqv.exe dist/mkqv.exe

windows64: ## dist/mkqv64.exe, cross-compiled for 64-bit Windows and stripped
	$(call configure,windows64,-DMKQV_TESTS=OFF)
	$(CMAKE) --build build/windows64 -j $(JOBS)
	mkdir -p dist && cp build/windows64/stripped/mkqv.exe dist/mkqv64.exe

arm64-deps: ## installs the AArch64 cross compiler and qemu's user-mode emulator
	@tools/packages arm64-deps

arm64: ## build/arm64/mkqv, cross-compiled for 64-bit ARM Linux
	$(call configure,arm64,-DMKQV_TESTS=OFF)
	$(CMAKE) --build build/arm64 -j $(JOBS)

# Runs the differential fuzzer for FUZZ_SECONDS; new inputs go to the build tree, and a
# finding stops it with a non-zero status and the input saved beside them.
fuzz: ## runs the differential fuzzer for FUZZ_SECONDS (default 60)
	$(call configure,sanitize)
	$(CMAKE) --build build/sanitize -j $(JOBS) --target fuzz_scanner
	mkdir -p build/fuzz-corpus
	build/sanitize/fuzz/fuzz_scanner -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=build/ build/fuzz-corpus fuzz/corpus

# Times mkqv against the machine's limit (bench/floor.cpp) on 256 MiB manifests, profiles it
# and measures its peak memory; where it can, times and profiles each Windows build under Wine
# against the native build and against its own floor (bench/floor.cpp built for Windows), and
# compares their outputs. Writes bench/RESULTS.md.
bench: ## times mkqv against the machine's limit and writes bench/RESULTS.md
	$(call packages,bench)
	@$(MAKE) build $(if $(HAVE_WINDOWS_LEG),windows) $(if $(HAVE_WINDOWS64_LEG),windows64)
	$(CMAKE) --build build/native --target bench_floor
	$(if $(HAVE_WINDOWS_LEG),$(CMAKE) --build build/windows --target bench_floor)
	$(if $(HAVE_WINDOWS64_LEG),$(CMAKE) --build build/windows64 --target bench_floor)
	/usr/bin/python3 bench/run.py build/native/mkqv build/native/floor \
	    $(if $(HAVE_WINDOWS_LEG),--windows-exe dist/mkqv.exe build/windows/floor.exe) \
	    $(if $(HAVE_WINDOWS64_LEG),--windows-exe dist/mkqv64.exe build/windows64/floor.exe) --work build/bench

# dist/: the .deb, and each Windows build's .exe and .zip where its cross compiler is
# installed, with SHA256SUMS over them. Their names hold the version, which CMake works out: they are
# made by a make of its own, which expands them once CMake is installed.
package: ## dist/: the .deb, both Windows .exes and .zips, and SHA256SUMS, without tests
	$(call packages,package)
	rm -rf dist
	@$(MAKE) build
	@$(MAKE) package-files
	cd dist && sha256sum $$(ls | grep -v '^SHA256SUMS$$') > SHA256SUMS
	@cat dist/SHA256SUMS

package-files:
	mkdir -p dist
	cd build/native && cpack -G DEB >/dev/null && cp mkqv_$(VERSION)_*.deb $(CURDIR)/dist/
ifeq ($(HAVE_WINDOWS_CXX),yes)
	@$(MAKE) windows
	/usr/bin/python3 tools/windows_zip.py dist/mkqv-$(VERSION)-win32.zip mkqv-$(VERSION)-win32 \
	    dist/mkqv.exe build/windows/README.txt build/windows/LICENSE.txt
else
	@echo "== Windows package SKIPPED: needs $(WINDOWS_CXX); 'make windows-deps' installs it"
endif
ifeq ($(HAVE_WINDOWS64_CXX),yes)
	@$(MAKE) windows64
	/usr/bin/python3 tools/windows_zip.py dist/mkqv-$(VERSION)-win64.zip mkqv-$(VERSION)-win64 \
	    build/windows64/stripped/mkqv.exe build/windows64/README.txt build/windows64/LICENSE.txt
else
	@echo "== 64-bit Windows package SKIPPED: needs $(WINDOWS64_CXX); 'make windows-deps' installs it"
endif

# Builds the packages three times, from two clones of HEAD at paths of different lengths
# and from a tools/source-tarball tarball of it, and compares every artifact byte for byte.
reproducible: ## builds the packages three times and compares them byte for byte
	tools/reproducible

clean: ## removes build/ and dist/
	rm -rf build dist
