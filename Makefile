# The two entry points: `make run` and `make test`.  Both install what is
# missing, configure once and build incrementally.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)

.PHONY: run test deps build bench asan-test

run: build
	$(BUILD)/bin/zest examples/tour.zs
	$(BUILD)/bin/zest examples/wordfreq.zs README.md

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

deps:
	@scripts/deps.sh

build: deps
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

bench: build
	scripts/bench.sh $(BUILD)

# Debug build with AddressSanitizer and UndefinedBehaviorSanitizer, value
# cells allocated one by one so the sanitizers see every misuse.
asan-test: deps
	@[ -f $(ASAN_BUILD)/build.ninja ] || cmake -S . -B $(ASAN_BUILD) -G Ninja \
	  -DCMAKE_BUILD_TYPE=Debug -DZS_SANITIZE=ON -DZS_PLAIN_ARENAS=ON -DZS_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)
