# The two commands of the README: `make run` and `make test`. Both set up what
# is missing first, so a fresh Debian machine needs nothing else.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS       ?= 2

PREFIX     ?= /usr/local

.PHONY: deps configure configure-tsan build run test test-asan test-tsan test-stress bench clean package install

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/app/picvert

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The Debian package picvert_<version>_<arch>.deb, in $(BUILD).
package: build
	cd $(BUILD) && cpack -G DEB

# The same tree as the package, under PREFIX (DESTDIR is honoured too).
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPICVERT_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

configure-tsan: deps
	@cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPICVERT_SANITIZE_THREAD=ON -DPICVERT_WINDOW=OFF >/dev/null

# The library, run and headless tests under ThreadSanitizer, which proves the
# structures that concurrent conversions share. The window is left out: the
# system's Qt is not built for the sanitizer, so its own threads would only
# give false reports.
test-tsan: configure-tsan
	@cmake --build $(TSAN_BUILD) -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS)

# The concurrency tests listed in tests/stress.list, each run hundreds of times:
# under ThreadSanitizer, and the window's in the Release build. Any failure
# fails; the last line sums up.
test-stress: configure-tsan configure
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target $$(scripts/stress --programs tsan)
	@cmake --build $(BUILD) -j $(JOBS) --target $$(scripts/stress --programs release)
	scripts/stress $(TSAN_BUILD) $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)

# Speed and memory against the tools users would pick instead, then the
# headless program's own figures over many files; writes bench/RESULTS.md.
bench: build
	@bench/install-peers
	@cmake --build $(BUILD) -j $(JOBS) --target make-corpus stages-bench picvert-batch
	bench/run-bench $(BUILD)
	bench/run-cli-bench $(BUILD)
	$(BUILD)/bench/stages-bench --benchmark_min_time=0.5

# The fuzz targets, built with clang and the sanitizers in their own folder:
# the seeds from our fixture writer, then each target for FUZZ_SECONDS.
# Any finding fails; its input is left in $(FUZZ_BUILD)/fuzz/findings.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 300
FUZZ_TARGETS ?= fuzz_bmp_read fuzz_convert fuzz_jpeg_read

.PHONY: fuzz
fuzz: deps
	@fuzz/install-deps
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DPICVERT_FUZZ=ON -DPICVERT_SANITIZE=ON -DPICVERT_WINDOW=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz-seeds $(FUZZ_TARGETS)
	fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)
