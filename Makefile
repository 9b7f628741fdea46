# Two commands from a fresh Debian 12 machine:
#   make install   installs packages, builds the plug-in editions and k70-render (nothing
#                  else), installs them into ~/.clap, ~/.lv2, ~/.vst3 and ~/.local and renders
#                  a demo
#   make test      installs packages, builds and runs every test, plain and under ASan/UBSan,
#                  the tests of concurrent use under ThreadSanitizer, then fuzzes the state
#                  and text readers for a minute each
# and for packagers:
#   make deb       the Debian package out/corvane-k70-ii_<version>_amd64.deb
JOBS ?= $(shell nproc)
BUILD ?= build
SANBUILD ?= build-san
FUZZBUILD ?= build-fuzz
TSANBUILD ?= build-tsan
FUZZ_SECONDS ?= 60
CLAP_DIR ?= $(HOME)/.clap
LV2_DIR ?= $(HOME)/.lv2
VST3_DIR ?= $(HOME)/.vst3
BIN_PREFIX ?= $(HOME)/.local
PREFIX ?= /usr
DEMO ?= $(CURDIR)/out/demo.wav
STARTED := $(shell date +%s)

# The system layout (the package's, and the test build's, whose package test stages it);
# make install points the plug-in folders at the user's own instead.
SYSTEM_DIRS = -DCLAP_INSTALL_DIR=lib/clap -DLV2_INSTALL_DIR=lib/lv2 -DVST3_INSTALL_DIR=lib/vst3

.PHONY: deps build test test-plain test-san test-tsan test-fuzz install install-system deb bench clean

deps:
	bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(SYSTEM_DIRS)
	cmake --build $(BUILD) -j$(JOBS)

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

# Every test again under AddressSanitizer, LeakSanitizer and UBSan. The leak checker of
# clang 14 mistakes the layout of glibc 2.36's dynamic thread-local blocks (those of
# libraries loaded with dlopen, as every edition is) now and then for an older one, and
# its scan of the range it then makes up crashes; without intercept_tls_get_addr it
# leaves those blocks out (none of ours holds a heap pointer) and finds leaks as before.
test-san: deps
	cmake -S . -B $(SANBUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DK70_SANITIZE=ON -DK70_BENCH=OFF
	cmake --build $(SANBUILD) -j$(JOBS)
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(SANBUILD) --output-on-failure -j$(JOBS)

# The editions driven from an audio thread and the host's main thread at once, under
# ThreadSanitizer (clang): any unsynchronised access between the two fails the run.
test-tsan: deps
	cmake -S . -B $(TSANBUILD) -DK70_TSAN=ON -DK70_BENCH=OFF -DCMAKE_C_COMPILER=clang-14 \
	  -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(TSANBUILD) -j$(JOBS)
	TSAN_OPTIONS=halt_on_error=1:suppressions=$(CURDIR)/tests/tsan.supp \
	  ctest --test-dir $(TSANBUILD) --output-on-failure -j$(JOBS)

# The readers of outside text (saved states, typed values) under libFuzzer with ASan and
# UBSan, from the seed corpus in tests/fuzz/seeds.
test-fuzz: deps
	cmake -S . -B $(FUZZBUILD) -DK70_FUZZ=ON -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DK70_FUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build $(FUZZBUILD) -j$(JOBS)
	ctest --test-dir $(FUZZBUILD) --output-on-failure

test: test-plain test-san test-tsan test-fuzz

# Builds only what it installs (target k70_installables): no tests, no benchmarks.
install: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCLAP_INSTALL_DIR=$(CLAP_DIR) -DLV2_INSTALL_DIR=$(LV2_DIR) \
	  -DVST3_INSTALL_DIR=$(VST3_DIR)
	cmake --build $(BUILD) -j$(JOBS) --target k70_installables
	cmake --install $(BUILD) --component plugin
	cmake --install $(BUILD) --component tools --prefix $(BIN_PREFIX)
	@mkdir -p $(dir $(DEMO))
	$(BIN_PREFIX)/bin/k70-render --plugin $(CLAP_DIR)/corvane-k70-ii.clap \
	  --set Volume=7 --set "Power amp=On" --set Speaker=On --demo $(DEMO)
	@bash scripts/install-note.sh $(BIN_PREFIX)/bin $(STARTED)

# System-wide: make install-system PREFIX=/usr [DESTDIR=/tmp/stage]
# (the .clap file into $(PREFIX)/lib/clap, the LV2 bundle into $(PREFIX)/lib/lv2, the VST3
# bundle into $(PREFIX)/lib/vst3, k70-render into $(PREFIX)/bin). On Debian, prefer the package: make deb.
install-system: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(SYSTEM_DIRS) -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(BUILD) -j$(JOBS) --target k70_installables
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --component plugin
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --component tools

# The Debian package, from the same build folder in the system layout.
deb: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(SYSTEM_DIRS)
	cmake --build $(BUILD) -j$(JOBS) --target k70_installables
	bash scripts/make-deb.sh $(BUILD) $(CURDIR)/out

bench: build
	$(BUILD)/bench/bench_engine
	$(BUILD)/bench/bench_model

clean:
	rm -rf $(BUILD) $(SANBUILD) $(TSANBUILD) $(FUZZBUILD)
