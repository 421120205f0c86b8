# The two commands of the README, and the rest.
#   make demo     the friends list example on the built-in demo world
#   make test     every test: LuaJIT, PUC Lua 5.1, the sanitizer build, the
#                 32-bit Linux build, the 32-bit and 64-bit Windows builds
#                 under Wine with PUC Lua and with LuaJIT, and the fuzzer
#                 for a while under each engine; last, what passed and failed
#                 in each part and in all
#   make linux32  the 32-bit Linux build (gcc -m32, Debian's i386 packages),
#                 in build/linux32/bin, as a 32-bit game server loads it
#   make win32    the 32-bit Windows build (mingw-w64), in build/win32/bin
#   make win64    the 64-bit Windows build (mingw-w64), in build/win64/bin
#   make win32-luajit, make win64-luajit
#                 the same with the reference host on LuaJIT 2.1, as games
#                 embed it, in build/win32-luajit/bin and build/win64-luajit/bin
#   make dist     what a user downloads: one archive a platform (win32, win64,
#                 linux64, linux32) in dist/, each with the module, the
#                 reference host on PUC Lua and on LuaJIT with the simulated
#                 client, the docs and SHA256SUMS (scripts/make-dist.sh)
#   make reproducible
#                 the module built from one commit in two folders for each
#                 platform, byte for byte the same (scripts/check-reproducible.sh)
#   make install  quillfen-host (LuaJIT) with the module and the simulated
#                 client, the companion library, the annotations, the luacheck
#                 definitions and the docs, under PREFIX (/usr/local), DESTDIR
#                 in front when given
#   make fuzz     the fuzzer of the Lua surface (LuaJIT) for FUZZ_TIME seconds
#                 (0: until stopped), in FUZZ_WORKERS processes at once when
#                 given (libFuzzer's fork mode: make fuzz FUZZ_TIME=3600
#                 FUZZ_WORKERS=3); make fuzz-lua51 likewise under PUC Lua
#   make soak     the long game (ten million calls, a million events) under
#                 both engines: memory and heap allocations as it goes
#   make bench    instructions per call under both engines, beside hand-written
#                 baselines, as one table (callgrind; a few minutes), then
#                 make bench-windows
#   make bench-windows
#                 the identity calls and their baselines timed in interleaved
#                 rounds in each Windows build under Wine, and the same in
#                 the two Linux bench builds: one table of ratios
JOBS ?= $(shell nproc)
HOST := build/default/bin/quillfen-host
PREFIX ?= /usr/local
FUZZ_TIME ?= 600
FUZZ_CI_TIME ?= 30
# Leaks are looked for after every input (LeakSanitizer): a closed host
# frees all it allocated, so an input ends with as much memory as it began;
# with ASan's quarantine at 64 MiB the fuzzer stays under its memory limit
# for hours.
FUZZ_OPTIONS := -detect_leaks=1 -max_len=8192 -timeout=30 -rss_limit_mb=4096 -print_final_stats=1
FUZZ_ENV := ASAN_OPTIONS=quarantine_size_mb=64
# Fork mode: that many worker processes, each input run in a fresh one's
# series; the first crash, leak or time-out ends the run as without it.
FUZZ_WORKERS ?=
FUZZ_FORK := $(if $(FUZZ_WORKERS),-fork=$(FUZZ_WORKERS) -ignore_crashes=0 -ignore_ooms=0 -ignore_timeouts=0)
# In fork mode each worker writes the input it runs to a file of its own
# (the fuzzer removes it when the worker ends normally): a fault that ends a
# worker before libFuzzer keeps its input leaves build/fuzz*/last-PID.bin.
FUZZ_LAST = $(if $(FUZZ_WORKERS),QUILLFEN_FUZZ_LAST=$(CURDIR)/$(1)/last-%p.bin)

.PHONY: demo test install deps build build-lua51 build-asan test-default test-lua51 test-asan \
	deps-linux32 linux32 test-linux32 \
	deps-windows win32 win64 test-win32 test-win64 dist reproducible \
	win32-luajit win64-luajit test-win32-luajit test-win64-luajit \
	build-fuzz build-fuzz-lua51 fuzz fuzz-lua51 test-fuzz soak bench bench-build bench-windows

# Only what the demo runs: the host, the module and the simulated client.
demo: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS) --target quillfen-host gm_quillfen steamclient steamsim
	$(HOST) examples/friends.lua

deps:
	./scripts/install-deps.sh

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

# PREFIX and DESTDIR reach cmake --install through the environment, as
# they were given (make expands neither, nor does the shell read them), so
# the files go exactly there whatever characters the two hold; a backslash,
# which cmake reads as a folder separator, is refused. (make would expand
# them to export them to every command: it does not.) INSTALL_FROM is the
# build installed.
unexport PREFIX DESTDIR
INSTALL_FROM ?= build/default
install: export QUILLFEN_PREFIX := $(value PREFIX)
install: export QUILLFEN_DESTDIR := $(value DESTDIR)
install: build
	@case "$$QUILLFEN_PREFIX$$QUILLFEN_DESTDIR" in *\\*) \
	  echo "make install: PREFIX and DESTDIR cannot hold a backslash (cmake --install reads it as a folder separator)" >&2; \
	  exit 2;; esac
	@# A relative PREFIX that begins with '-' would read as an option of cmake's.
	@case "$$QUILLFEN_PREFIX" in -*) QUILLFEN_PREFIX="./$$QUILLFEN_PREFIX";; esac; \
	  echo "DESTDIR=\"$$QUILLFEN_DESTDIR\" cmake --install \"$(INSTALL_FROM)\" --prefix \"$$QUILLFEN_PREFIX\""; \
	  DESTDIR="$$QUILLFEN_DESTDIR" cmake --install "$(INSTALL_FROM)" --prefix "$$QUILLFEN_PREFIX"

build-lua51: deps
	cmake --preset lua51
	cmake --build --preset lua51 -j $(JOBS)

build-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)

test-default: build
	ctest --preset default -j $(JOBS)

test-lua51: build-lua51
	ctest --preset lua51 -j $(JOBS)

test-asan: build-asan
	ctest --preset asan -j $(JOBS)

deps-linux32: deps
	./scripts/install-linux32-deps.sh

linux32: deps-linux32
	cmake --preset linux32
	cmake --build --preset linux32 -j $(JOBS)

test-linux32: linux32
	ctest --preset linux32 -j $(JOBS)

deps-windows: deps
	./scripts/install-windows-deps.sh

win32 win64 win32-luajit win64-luajit: deps-windows
	cmake --preset $@
	cmake --build --preset $@ -j $(JOBS)

# A LuaJIT build takes the module and the simulated client of the PUC build.
win32-luajit: win32
win64-luajit: win64

# The command-line tests come from the Linux build and start the Windows host.
test-win32 test-win64 test-win32-luajit test-win64-luajit: test-%: % build
	./scripts/test-windows.sh $* $(JOBS)

# What a user takes, for each platform: scripts/make-dist.sh.
dist: deps-windows deps-linux32
	./scripts/make-dist.sh $(JOBS)

reproducible: deps-windows deps-linux32
	./scripts/check-reproducible.sh $(JOBS)

build-fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS) --target surface_fuzzer

build-fuzz-lua51: deps
	cmake --preset fuzz-lua51
	cmake --build --preset fuzz-lua51 -j $(JOBS) --target surface_fuzzer

# The committed seeds first (each run once), then new inputs kept in the
# build folder's corpus.
fuzz: build-fuzz
	mkdir -p build/fuzz/corpus
	$(FUZZ_ENV) $(call FUZZ_LAST,build/fuzz) build/fuzz/bin/surface_fuzzer $(FUZZ_OPTIONS) $(FUZZ_FORK) -max_total_time=$(FUZZ_TIME) build/fuzz/corpus fuzz/corpus

fuzz-lua51: build-fuzz-lua51
	mkdir -p build/fuzz-lua51/corpus
	$(FUZZ_ENV) $(call FUZZ_LAST,build/fuzz-lua51) build/fuzz-lua51/bin/surface_fuzzer $(FUZZ_OPTIONS) $(FUZZ_FORK) -max_total_time=$(FUZZ_TIME) build/fuzz-lua51/corpus fuzz/corpus

test-fuzz: build-fuzz build-fuzz-lua51
	$(MAKE) --no-print-directory fuzz FUZZ_TIME=$(FUZZ_CI_TIME)
	$(MAKE) --no-print-directory fuzz-lua51 FUZZ_TIME=$(FUZZ_CI_TIME)

soak: build build-lua51
	build/default/bin/long_game --check
	build/lua51/bin/long_game --check

# Every part, each to its end whatever the others did, then a line a part
# and the totals: "N passed, N failed" (scripts/test-all.sh).
TEST_PARTS := test-default test-lua51 test-asan test-linux32 test-win32 test-win64 \
	test-win32-luajit test-win64-luajit test-fuzz
test:
	@MAKE="$(MAKE)" ./scripts/test-all.sh $(TEST_PARTS)

bench-build: deps
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	cmake --preset bench51
	cmake --build --preset bench51 -j $(JOBS)

# One run, both engines measured one after the other, one table; then the
# Windows builds' table.
bench: bench-build $(BENCH_WINDOWS_BUILDS)
	build/bench/bin/quillfen-bench run --engine LuaJIT --out build/bench/results.tsv
	build/bench51/bin/quillfen-bench run --engine "PUC Lua 5.1" --out build/bench51/results.tsv
	build/bench/bin/quillfen-bench table build/bench/results.tsv build/bench51/results.tsv
	@echo
	$(BENCH_WINDOWS)

# Where callgrind cannot run: each Windows build's identity calls and their
# baselines timed in interleaved rounds under Wine (bench/timed.lua), and the
# same script in the Linux bench builds beside them, as ratios in one table
# (scripts/bench-windows.sh).
BENCH_WINDOWS_BUILDS := win32 win64 win32-luajit win64-luajit
BENCH_WINDOWS = ./scripts/bench-windows.sh build/bench/bin/quillfen-bench $(BENCH_WINDOWS_BUILDS) bench bench51
bench-windows: bench-build $(BENCH_WINDOWS_BUILDS)
	$(BENCH_WINDOWS)
