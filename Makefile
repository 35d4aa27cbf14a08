# The two set-up commands: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
PREFIX ?= $(HOME)/.local

.PHONY: all deps ui build run dev test bench install clean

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

# The page from Vite's development server on port 1450, with hot reload.
dev: build
	@scripts/dev $(BUILD)

test: build
	@scripts/test-all $(BUILD)

# The program, its desktop entry and its icon under PREFIX: what an update replaces. Installs
# the build as it is (building it first only when there is none), so that installing never
# changes the program other work is running.
install:
	@[ -x "$(BUILD)/quillowind" ] || $(MAKE) --no-print-directory build
	@cmake --install $(BUILD) --prefix "$(PREFIX)" >/dev/null

bench: build
	@scripts/bench $(BUILD)

clean:
	rm -rf $(BUILD) ui/dist
