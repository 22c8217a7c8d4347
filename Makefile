# The two commands of the project:
#   make test   installs what is missing, builds everything (also under
#               AddressSanitizer and UndefinedBehaviorSanitizer, and the
#               32-bit Windows DLL with mingw-w64) and runs every test (the
#               Windows ones under wine).  It ends with the fuzz harnesses
#               (FUZZ_SECONDS each) and the soak run against a faulty
#               simulator (SOAK_SECONDS in all).
#   make demo   builds and runs a short session against the simulator.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
ASAN_BUILD ?= build-asan
WIN32_BUILD ?= build-win32
FUZZ_BUILD ?= build-fuzz
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
FUZZ_SECONDS ?= 30
SOAK_SECONDS ?= 60

.PHONY: all deps build build-asan build-fuzz test test-unit test-gateway test-asan test-win32 test-dotnet fuzz soak demo install clean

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
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE gateway

# The gateway against a real mosquitto and simulated readers, one test at
# a time (each runs its own broker and gateway processes).
test-gateway: build
	cd $(BUILD) && ctest --output-on-failure -L gateway

test-asan: build-asan
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) -LE gateway

# libFuzzer harnesses under AddressSanitizer and UndefinedBehaviorSanitizer.
build-fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DUHF_RFID_FUZZ=ON -DUHF_RFID_TOOLS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: build-fuzz
	scripts/run-fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The soak run against a simulated reader that injects faults; the
# sanitizer build's binary, so that memory errors also count.
soak: build-asan
	$(ASAN_BUILD)/soak/uhf_rfid_soak --seconds $(SOAK_SECONDS)

# The Windows DLL and its tests, cross-built and run under wine against the
# native simulator of $(BUILD).
test-win32: build
	JOBS=$(JOBS) scripts/test-win32.sh $(BUILD) $(WIN32_BUILD)

# The .NET binding, built with Mono's mcs: its layout and export checks and
# its tests under Mono against the library and the simulator of $(BUILD).
test-dotnet: build
	bindings/dotnet/run-tests.sh $(BUILD)

test: test-unit test-gateway test-asan test-win32 test-dotnet fuzz soak

demo: build
	@scripts/demo.sh $(BUILD)

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(WIN32_BUILD) $(FUZZ_BUILD)
