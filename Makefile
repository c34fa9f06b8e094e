# The two README commands: `make demo` and `make test`. Both install what is missing first.
BUILD_DIR ?= build
# What ships and what the benchmarks measure is built here, without the tests: the test build
# carries the C++ library's assertions (_GLIBCXX_ASSERTIONS), which cost about a third of a
# frame's time.
RELEASE_DIR ?= build-release
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# `make install` puts the programs, manual pages and completions under $(DESTDIR)$(PREFIX).
PREFIX ?= /usr/local

# What an installed moverdeck consists of: the two programs and the gzipped manual pages.
SHIPPED_TARGETS = moverdeck moverdeck-sim moverdeck_man_pages

.PHONY: all deps configure configure-release build test demo bench soak fuzz install uninstall package check-terminals clean

all: build

deps:
	@./scripts/setup-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DMOVERDECK_WERROR=ON $(CMAKE_FLAGS) >/dev/null

configure-release: deps
	@cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DMOVERDECK_WERROR=ON \
		-DMOVERDECK_BUILD_TESTS=OFF $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The client against the stand-in service on loopback: PROTOCOL=ws (default), wss or quic.
# Builds only the two programs it runs, not the tests and benchmarks.
PROTOCOL ?= ws
demo: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target moverdeck moverdeck-sim
	@./scripts/demo.sh $(BUILD_DIR) $(PROTOCOL)

bench: configure-release
	@cmake --build $(RELEASE_DIR) -j $(JOBS)
	@for b in $(RELEASE_DIR)/bench/*/bench_*; do [ -x "$$b" ] && "$$b"; done

# The soak of bench/soak: the client against the stand-in service, dropped every 3 s, for an
# hour per transport; SOAK_ARGS="--minutes 2" for a short run (`soak --help` for the rest).
SOAK_ARGS ?=
soak: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target soak
	@$(BUILD_DIR)/bench/soak/soak $(SOAK_ARGS)

install: configure-release
	@cmake --build $(RELEASE_DIR) -j $(JOBS) --target $(SHIPPED_TARGETS)
	@DESTDIR="$(DESTDIR)" cmake --install $(RELEASE_DIR) --prefix "$(PREFIX)"
	@cp $(RELEASE_DIR)/install_manifest.txt $(RELEASE_DIR)/installed-files.txt

# Removes what the last `make install` from this build folder put in place; give it the same
# DESTDIR as the install. (CMake's own install_manifest.txt is rewritten by every packaging
# run, so `make install` keeps a copy.)
uninstall:
	@manifest=$(RELEASE_DIR)/installed-files.txt; \
	if [ ! -f "$$manifest" ]; then echo "uninstall: no $$manifest (nothing installed from $(RELEASE_DIR))" >&2; exit 1; fi; \
	while IFS= read -r f || [ -n "$$f" ]; do rm -fv "$(DESTDIR)$$f"; done < "$$manifest"; rm -f "$$manifest"

# The Debian package $(RELEASE_DIR)/moverdeck_<version>-1~deb<release>u1_<arch>.deb.
package: configure-release
	@cmake --build $(RELEASE_DIR) -j $(JOBS) --target $(SHIPPED_TARGETS)
	@cd $(RELEASE_DIR) && { cpack -G DEB >cpack.log 2>&1 || { cat cpack.log >&2; exit 1; }; } && \
	  sed -n 's/^CPack: - package: \(.*\) generated\.$$/\1/p' cpack.log

# Each fuzz target for FUZZ_SECONDS (libFuzzer, clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) in a build of its own; fails on any finding. FUZZ_TARGETS picks
# some of them (names of fuzz/ directories).
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
fuzz:
	@./scripts/setup-deps.sh fuzz
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMOVERDECK_FUZZ=ON \
		-DMOVERDECK_BUILD_TESTS=OFF -DMOVERDECK_BUILD_BENCHMARKS=OFF >/dev/null
	@cmake --build $(FUZZ_DIR) --target fuzzers -j $(JOBS)
	@./fuzz/run_fuzzers.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# The client in real terminals (xterm, rxvt-unicode, st, kitty, alacritty, xfce4-terminal and
# GNU screen in xterm), light and dark, under Xvfb with real key presses; screenshots and a
# report go to TERMINAL_SHOTS. TERMINALS picks set-ups by name (e.g. "kitty xterm-light").
# Not part of `make test`: it needs the terminals' packages and takes a few minutes.
TERMINAL_SHOTS ?= $(BUILD_DIR)/terminal-shots
TERMINALS ?=
check-terminals: configure
	@./scripts/setup-deps.sh terminals
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target moverdeck moverdeck-sim
	@/usr/bin/python3 scripts/terminal-check/check_terminals.py $(BUILD_DIR) $(TERMINAL_SHOTS) $(TERMINALS)

clean:
	rm -rf $(BUILD_DIR) $(RELEASE_DIR)
