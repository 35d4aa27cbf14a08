# The two set-up commands: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
PREFIX ?= $(HOME)/.local
# The installed program's own build: what `make install` builds, apart from the developers'.
INSTALL_BUILD ?= build-install

.PHONY: all deps ui build run dev test bench install clean

all: build

deps:
	@scripts/install-deps

# The page, which is built into the program.
PAGE_BUILD = cd ui && npm run --silent build >/dev/null

ui: deps
	@$(PAGE_BUILD)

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

# The program, its desktop entry and its icon under PREFIX: what an update replaces. The
# program is built as a user runs it, in a folder of its own: optimised, without the tests,
# benchmarks and test tools, and installed without its debug sections. The developers' build
# in $(BUILD) is left as it is, so installing never changes the program other work is running.
# Only the packages the program's own build needs are installed for it, none of the tests'.
install:
	@scripts/install-deps --program
	@$(PAGE_BUILD)
	@cmake -S . -B $(INSTALL_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQW_TESTS=OFF >/dev/null
	@ninja -C $(INSTALL_BUILD) --quiet
	@cmake --install $(INSTALL_BUILD) --prefix "$(PREFIX)" --strip >/dev/null

bench: build
	@scripts/bench $(BUILD)

clean:
	rm -rf $(BUILD) $(INSTALL_BUILD) ui/dist
