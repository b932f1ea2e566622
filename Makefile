# make run    install what is missing, build, start Tarvel
# make test   install what is missing, build, run every test (also in a Release build,
#             a sanitizer build of the core tests and a bounded fuzzing run)
# make bench  install what is missing, build optimised, print the benchmark figures
# make deb    install what is missing, build with Debian's flags, make the Debian package
JOBS        ?= $(shell nproc)
BUILD       ?= build
BUILD_REL   ?= build-release
BUILD_ASAN  ?= build-asan
BUILD_FUZZ  ?= build-fuzz
BUILD_BENCH ?= build-bench
BUILD_DEB   ?= build-deb
FUZZ_SECONDS ?= 30
CMAKE_GEN   := -G Ninja
# Every build made here treats warnings as errors; a plain cmake build does not.
CMAKE_GEN   += -DTARVEL_WERROR=ON

.PHONY: all deps build run test test-main test-release test-asan test-fuzz test-deb bench deb install clean

all: build

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEL_BENCH=OFF
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/src/app/tarvel

test: deps test-fuzz test-asan test-main test-release test-deb

test-main: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same tests built the way a distribution builds the program (-O3): the
# optimiser reports and exposes what the other builds hide.
test-release: deps
	cmake -S . -B $(BUILD_REL) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DTARVEL_BENCH=OFF
	cmake --build $(BUILD_REL) -j $(JOBS)
	ctest --test-dir $(BUILD_REL) --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B $(BUILD_ASAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DTARVEL_CORE_ONLY=ON -DTARVEL_SANITIZE=ON -DTARVEL_BENCH=OFF
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(BUILD_ASAN) --output-on-failure -j $(JOBS)

test-fuzz: deps
	cmake -S . -B $(BUILD_FUZZ) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_COMPILER=clang++ -DTARVEL_CORE_ONLY=ON -DTARVEL_FUZZ=ON \
	  -DTARVEL_TESTS=OFF -DTARVEL_BENCH=OFF
	cmake --build $(BUILD_FUZZ) -j $(JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/run-fuzzers $(BUILD_FUZZ)

# The package is built as Debian builds its own: no build type of CMake's, the
# compiler and linker flags (with every hardening option) from dpkg-buildflags.
deb: deps
	export DEB_BUILD_MAINT_OPTIONS=hardening=+all; \
	cmake -S . -B $(BUILD_DEB) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=None -DTARVEL_TESTS=OFF -DTARVEL_BENCH=OFF \
	  -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)" -DCMAKE_STRIP=$(CURDIR)/packaging/strip
	cmake --build $(BUILD_DEB) -j $(JOBS)
	rm -f $(BUILD_DEB)/tarvel_*.deb
	cpack --config $(BUILD_DEB)/CPackConfig.cmake -B $(BUILD_DEB)

test-deb: deb
	scripts/check-deb $(BUILD_DEB)/tarvel_*.deb

bench: deps
	cmake -S . -B $(BUILD_BENCH) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DTARVEL_TESTS=OFF
	cmake --build $(BUILD_BENCH) -j $(JOBS)
	scripts/run-benches $(BUILD_BENCH)

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD_REL) $(BUILD_ASAN) $(BUILD_FUZZ) $(BUILD_BENCH) $(BUILD_DEB)
