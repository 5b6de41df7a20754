# The two set-up commands: `make run` builds and starts the shell, `make test`
# builds and runs every test. Each installs the Debian packages it misses.

DEBIAN_PACKAGES := cmake g++ make pkg-config libncurses-dev libvterm-dev libgtest-dev libgmock-dev \
                   libbenchmark-dev python3 tmux hyperfine time clang-format imagemagick \
                   mandoc desktop-file-utils libcanberra0 sound-theme-freedesktop \
                   libsdl2-dev libsdl2-ttf-dev libfontconfig-dev fonts-dejavu-core \
                   xvfb xdotool x11-utils x11-apps python3-xlib
# Only `make deb` needs these: dpkg-shlibdeps and dpkg-buildflags, and lintian.
PACKAGING_PACKAGES := dpkg-dev lintian
FUZZ_PACKAGES := clang libclang-rt-dev
JOBS := $(shell nproc 2>/dev/null || echo 2)

# `make install` and `make uninstall` use what `make build` built (they build
# what is missing, but install no packages); PREFIX is the install prefix and
# DESTDIR stages the tree elsewhere.
PREFIX := /usr/local
STAGE = $(if $(DESTDIR),$(abspath $(DESTDIR)))

.PHONY: deps install-packages build run test asan-test tsan-test valgrind-test bench fuzz fuzz-long format clean \
        install uninstall deb

deps:
	@$(MAKE) --no-print-directory install-packages PACKAGES="$(DEBIAN_PACKAGES)"

install-packages:
	@missing=""; \
	for package in $(PACKAGES); do \
	    dpkg-query -W -f='$${Status}' $$package 2>/dev/null | grep -q "install ok installed" \
	        || missing="$$missing $$package"; \
	done; \
	if [ -n "$$missing" ]; then \
	    sudo=""; [ "$$(id -u)" -eq 0 ] || sudo=sudo; \
	    echo "Installing:$$missing"; \
	    $$sudo apt-get update && DEBIAN_FRONTEND=noninteractive $$sudo apt-get install -y $$missing; \
	fi

# The developer build: warnings are errors, the tests and benchmarks are built.
DEVELOPER_OPTIONS := -DTARNSHELL_WERROR=ON -DTARNSHELL_TESTS=ON

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo $(DEVELOPER_OPTIONS) -DTARNSHELL_BENCHMARKS=ON
	cmake --build build -j$(JOBS)

# Only the program: a user's build, which a compiler's new warning never stops.
run: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j$(JOBS) --target tarnshell
	./build/tarnshell

test: build
	ctest --test-dir build --output-on-failure -j$(JOBS)

asan-test: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTARNSHELL_SANITIZE=ON $(DEVELOPER_OPTIONS)
	cmake --build build-asan -j$(JOBS)
	ctest --test-dir build-asan --output-on-failure -j$(JOBS)

# The code that runs threads under ThreadSanitizer: the window (its thread,
# the bell's), programs and their terminal (the pseudo-terminal's worker, the
# output drain), the task list and the sounds. Any data race fails.
TSAN_TESTS := Window|window|Program|program|Task|task|Sound|sound|OutputDrain|ConsoleLock|Headless|launcher|play
tsan-test: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNSHELL_THREAD_SANITIZE=ON $(DEVELOPER_OPTIONS)
	cmake --build build-tsan -j$(JOBS)
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/thread_libraries.supp" \
	    ctest --test-dir build-tsan --output-on-failure -j$(JOBS) -R '$(TSAN_TESTS)'

# The unit tests and the transcript sessions under valgrind memcheck, on the
# developer build: any memory error or definite leak fails.
valgrind-test: build
	@$(MAKE) --no-print-directory install-packages PACKAGES=valgrind
	tests/valgrind_memcheck.sh build $(JOBS)

bench: build
	bench/run_all.sh

# The libFuzzer targets (clang and its fuzzer runtime): every kept input
# replayed, then a fixed round of each (-seed=1, a fixed number of runs), so
# the result depends on the code alone. `make fuzz-long HOURS=1 WORKERS=2`
# runs each target for a bounded time instead (tests/fuzz/run_fuzzers.sh).
FUZZ_BUILD = CXX=clang++ cmake -S . -B build-fuzz -DTARNSHELL_FUZZERS=ON -DTARNSHELL_WERROR=ON \
             -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build build-fuzz -j$(JOBS) --target fuzzers

fuzz: deps
	@$(MAKE) --no-print-directory install-packages PACKAGES="$(FUZZ_PACKAGES)"
	$(FUZZ_BUILD)
	tests/fuzz/run_fuzzers.sh build-fuzz replay
	tests/fuzz/run_fuzzers.sh build-fuzz round

HOURS := 1
WORKERS := 1
fuzz-long: deps
	@$(MAKE) --no-print-directory install-packages PACKAGES="$(FUZZ_PACKAGES)"
	$(FUZZ_BUILD)
	WORKERS=$(WORKERS) tests/fuzz/run_fuzzers.sh build-fuzz long $(HOURS)

install:
	@[ -f build/CMakeCache.txt ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j$(JOBS) --target tarnshell tarnshell_install_files
	DESTDIR="$(STAGE)" cmake --install build --prefix "$(PREFIX)"

uninstall:
	DESTDIR="$(STAGE)" cmake -DMANIFEST=build/install_manifest.txt -P cmake/Uninstall.cmake

# The Debian package, built apart from the developer build with Debian's
# hardening flags and without the tests: build-deb/tarnshell_VERSION_ARCH.deb.
deb: export DEB_BUILD_MAINT_OPTIONS = hardening=+all
deb: deps
	@$(MAKE) --no-print-directory install-packages PACKAGES="$(PACKAGING_PACKAGES)"
	cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=None -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
	    -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CXXFLAGS)" \
	    -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)"
	cmake --build build-deb -j$(JOBS) --target tarnshell tarnshell_install_files
	rm -f build-deb/tarnshell_*.deb
	cd build-deb && cpack -G DEB

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-asan build-tsan build-fuzz build-deb
