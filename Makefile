# The two commands of the project:
#   make test   installs what is missing, builds everything (also under
#               AddressSanitizer and UndefinedBehaviorSanitizer, the
#               multi-reader tests under ThreadSanitizer, and the
#               32-bit Windows DLL with mingw-w64) and runs every test (the
#               Windows ones under wine).  It ends with the fuzz harnesses
#               (FUZZ_SECONDS each) and the soak run against a faulty
#               simulator (SOAK_SECONDS in all).
#   make demo   builds and runs a short session against the simulator.
# Each target installs only the Debian packages it needs
# (scripts/install-deps.sh, one list per purpose): make build and make demo
# the build's, make test and its parts the test's as well.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
WIN32_BUILD ?= build-win32
FUZZ_BUILD ?= build-fuzz
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
FUZZ_SECONDS ?= 30
SOAK_SECONDS ?= 60
# The purpose whose packages "deps" installs; the test targets ask for more.
DEPS_PURPOSE ?= build
# No "Entering directory" lines from the makes that CMake runs.
MAKEFLAGS += --no-print-directory

.PHONY: all deps build build-asan build-tsan build-fuzz test test-unit test-python test-gateway test-gateway-asan test-long test-asan test-tsan test-win32 test-dotnet fuzz soak demo install package clean

all: build

deps:
	@scripts/install-deps.sh $(DEPS_PURPOSE)

# Target-specific, so the prerequisites (build, deps) see it too.
test test-unit test-python test-gateway test-gateway-asan test-long test-asan test-tsan test-win32 test-dotnet build-fuzz fuzz soak package: DEPS_PURPOSE = test

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DUHF_RFID_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test-unit: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE gateway

# The Python package (python/) and its tests, with Debian's /usr/bin/python3.
test-python: build
	cmake --build $(BUILD) --target test-python

# The gateway against a real mosquitto and simulated readers, one test at
# a time (each runs its own broker and gateway processes).
test-gateway: build
	cd $(BUILD) && ctest --output-on-failure -L gateway

# The broker killed in the middle of a burst, against the gateway built
# under AddressSanitizer (the test and its broker from $(BUILD)).
GATEWAY_ASAN_BIN = $(CURDIR)/$(ASAN_BUILD)/tools/gateway/uhf-gateway
test-gateway-asan: build build-asan
	cd $(BUILD) && UHF_GATEWAY_ASAN_BIN=$(GATEWAY_ASAN_BIN) ASAN_OPTIONS=detect_leaks=1 \
	  ctest --output-on-failure -L gateway -R BrokerKilledMidBurst

# The long forms of the gateway's end-to-end tests: a 60 s outage, 20
# broker kills (several minutes).
test-long: build build-asan
	cd $(BUILD) && UHF_GATEWAY_LONG=1 UHF_GATEWAY_ASAN_BIN=$(GATEWAY_ASAN_BIN) \
	  ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -L gateway -R 'GatewayOutage|GatewaySpoolFiles'

test-asan: build-asan
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) -LE gateway
	# The gateway's sender with brokers killed in the middle of a burst.
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -L gateway -R '^Sender(Outage|Nodes)[.]'

# The C++ interface's tests (several readers on several threads, the
# background inventory's concurrent sequences, the reader group) under
# ThreadSanitizer: only the library, the interface and those tests are built.
build-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUHF_RFID_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target uhf_rfid_reader_tests

test-tsan: build-tsan
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  $(TSAN_BUILD)/tests/reader/uhf_rfid_reader_tests --gtest_brief=1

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

test: test-unit test-python test-gateway test-gateway-asan test-asan test-tsan test-win32 test-dotnet fuzz soak

# The demo builds only what it runs (the tool, the simulator and the
# gateway), with the build's output in a log file.
demo: deps
	@echo "building uhfctl, uhf-reader-sim and uhf-gateway in $(BUILD) (output in $(BUILD)/demo-build.log)"
	@mkdir -p $(BUILD)
	@{ cmake -S . -B $(BUILD) $(CMAKE_FLAGS) && \
	   cmake --build $(BUILD) -j $(JOBS) --target uhfctl uhf-reader-sim uhf-gateway; } \
	  >$(BUILD)/demo-build.log 2>&1 || { tail -n 40 $(BUILD)/demo-build.log; exit 1; }
	@scripts/demo.sh $(BUILD)

install: build
	cmake --install $(BUILD)

# The Debian packages (libuhf-rfid1, libuhf-rfid-dev, uhf-rfid-tools) in
# $(BUILD).
package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(WIN32_BUILD) $(FUZZ_BUILD)
