# The two commands of the README, and the rest.
#   make demo     the friends list example on the built-in demo world
#   make test     every test: LuaJIT, PUC Lua 5.1 and the sanitizer build
#   make bench    instructions per call under both engines, beside hand-written
#                 baselines, as one table (callgrind; a few minutes)
JOBS ?= $(shell nproc)
HOST := build/default/bin/quillfen-host

.PHONY: demo test deps build build-lua51 build-asan test-default test-lua51 test-asan bench

demo: build
	$(HOST) examples/friends.lua

deps:
	./scripts/install-deps.sh

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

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

test: test-default test-lua51 test-asan

# One run, both engines measured one after the other, one table.
bench: deps
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	cmake --preset bench51
	cmake --build --preset bench51 -j $(JOBS)
	build/bench/bin/quillfen-bench run --engine LuaJIT --out build/bench/results.tsv
	build/bench51/bin/quillfen-bench run --engine "PUC Lua 5.1" --out build/bench51/results.tsv
	build/bench/bin/quillfen-bench table build/bench/results.tsv build/bench51/results.tsv
