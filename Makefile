# Convenience wrapper around CMake + Ninja.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
CTEST_ARGS ?=
# Release: the build users get, warnings as errors (a new warning of GCC at -O3 shows here).
BUILD_TYPE ?= Release
.DEFAULT_GOAL := all

.PHONY: all zn check check-sanitize check-vm clean format install-deps-build install-deps-test

# Missing Debian packages are installed first (as root; otherwise the command is named).
install-deps-build:
	@tools/deps build

install-deps-test:
	@tools/deps test

all zn: install-deps-build
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DZN_WERROR=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

check: install-deps-test all
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure $(CTEST_ARGS) -LE vm

check-sanitize: install-deps-test
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DZN_SANITIZE=ON -DZN_WERROR=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest -j $(JOBS) --output-on-failure $(CTEST_ARGS) -LE vm

check-vm: all
	cd $(BUILD) && ctest -V -L vm

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
