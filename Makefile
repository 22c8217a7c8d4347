# The two commands of the project:
#   make test   installs what is missing, builds everything (also under
#               AddressSanitizer and UndefinedBehaviorSanitizer, and the
#               32-bit Windows DLL with mingw-w64) and runs every test (the
#               Windows ones under wine).
#   make demo   builds and runs a short session against the simulator.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
ASAN_BUILD ?= build-asan
WIN32_BUILD ?= build-win32
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build build-asan test test-unit test-asan test-win32 demo install clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DUHF_RFID_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test-unit: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# The Windows DLL and its tests, cross-built and run under wine against the
# native simulator of $(BUILD).
test-win32: build
	JOBS=$(JOBS) scripts/test-win32.sh $(BUILD) $(WIN32_BUILD)

test: test-unit test-asan test-win32

demo: build
	@scripts/demo.sh $(BUILD)

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(WIN32_BUILD)
