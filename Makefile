# The front door: `make demo` shows the tool on the sample folder, `make check` runs every test.
BUILD ?= build
CMAKE ?= cmake
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build demo check clean

all: build

build:
	$(CMAKE) -S . -B $(BUILD)/native -DCMAKE_BUILD_TYPE=Release >/dev/null
	$(CMAKE) --build $(BUILD)/native -j $(JOBS)

demo: build
	rm -rf $(BUILD)/demo && mkdir -p $(BUILD)/demo
	cp examples/sample/* $(BUILD)/demo/
	@echo "== mkqv in $(BUILD)/demo"
	cd $(BUILD)/demo && ../native/mkqv
	@echo "== QV.cmd"
	@cat $(BUILD)/demo/QV.cmd

check: build
	cd $(BUILD)/native && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) dist
