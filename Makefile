# The two set-up commands: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo

.PHONY: all deps ui build run test bench clean

all: build

deps:
	@scripts/install-deps

ui: deps
	@cd ui && npm run --silent build >/dev/null

build: ui
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null
	@ninja -C $(BUILD) --quiet

run: build
	$(BUILD)/quillowind

test: build
	@scripts/test-all $(BUILD)

bench: build
	@scripts/bench $(BUILD)

clean:
	rm -rf $(BUILD) ui/dist
