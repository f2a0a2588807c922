# Convenience wrapper around CMake + Ninja.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
CTEST_ARGS ?=

.PHONY: all zn check check-sanitize check-vm clean format

all zn:
	@cmake -S . -B $(BUILD) -G Ninja -DZN_WERROR=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

check: all
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure $(CTEST_ARGS) -LE vm

check-sanitize:
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DZN_SANITIZE=ON -DZN_WERROR=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest -j $(JOBS) --output-on-failure $(CTEST_ARGS) -LE vm

check-vm: all
	cd $(BUILD) && ctest -V -L vm

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
