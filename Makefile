# make run:  install what is missing, build, and play the default kit.
# make test: install what is missing, build three times (plain, with address
#            and undefined-behaviour checks, and with thread checks), run
#            every test in the first two and the tests of code that runs on
#            more than one thread in the third, then fuzz each input reader.
#            The tests that depend on the scheduling the sound gets run
#            once more in the plain build, without the privilege to set
#            real-time scheduling, as an ordinary desktop user runs.

JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
PACKAGE_BUILD ?= build-package
FUZZ_SECONDS ?= 60

.PHONY: run test deps-run deps-test deps-package unit-plain unit-unprivileged unit-asan tsan fuzz install package clean

run: deps-run
	cmake -S . -B $(BUILD) -DBATTERLARK_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD)/run && ../batterlark/batterlark

test: deps-test unit-plain unit-unprivileged unit-asan tsan fuzz

deps-run:
	bash tools/install-deps.sh run

deps-test:
	bash tools/install-deps.sh test

deps-package:
	bash tools/install-deps.sh package

unit-plain:
	cmake -S . -B $(BUILD) -DBATTERLARK_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The tests labelled scheduling (CMake LABELS): the drivers' periods and
# queues, real-time scheduling itself, and the end-to-end cases that judge
# the mix, again as a user without CAP_SYS_NICE and with RLIMIT_RTPRIO 0,
# whose mixing thread runs at plain priority (the system's RealtimeKit, if
# one answers, may still grant it real-time). It needs the privilege to drop
# and capsh (libcap2-bin); where the privilege is not held, unit-plain has
# run them so already.
unit-unprivileged:
	cmake -S . -B $(BUILD) -DBATTERLARK_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)
	@if ! command -v capsh >/dev/null; then \
	  echo "unit-unprivileged: no capsh (libcap2-bin): not run"; \
	elif ! capsh --has-p=cap_sys_nice 2>/dev/null; then \
	  echo "unit-unprivileged: the tests ran without CAP_SYS_NICE already"; \
	else \
	  cd $(BUILD) && capsh --drop=cap_sys_nice -- -c \
	    "exec prlimit --rtprio=0:0 -- ctest --output-on-failure -j $(JOBS) -L scheduling"; \
	fi

unit-asan:
	cmake -S . -B $(ASAN_BUILD) -DBATTERLARK_TESTS=ON -DBATTERLARK_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# The tests labelled threads (CMake LABELS): the drivers, the engine's start
# table, the takes' writers and every end-to-end case, with ThreadSanitizer.
# Any race it reports fails the test; races inside the system's libraries
# only are listed, each with its reason, in tests/tsan.supp.
tsan:
	cmake -S . -B $(TSAN_BUILD) -DBATTERLARK_TESTS=ON -DBATTERLARK_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS=suppressions=$(CURDIR)/tests/tsan.supp:second_deadlock_stack=1 \
	  ctest --output-on-failure -j $(JOBS) -L threads

# Builds every libFuzzer target (tests/fuzz) with clang, address and
# undefined-behaviour checks, and runs each for FUZZ_SECONDS from its seeds
# (tests/fuzz/corpus/<name>) and former findings (tests/fuzz/regressions/<name>).
# Leaks inside the system's libraries are listed in tests/fuzz/lsan.supp.
# New inputs collect in the build directory; a failing input is written to
# tests/fuzz/regressions/<name>/, to be committed so the unit tests replay it,
# and the target fails. tests/fuzz/<name>.flags, where present, holds further
# libFuzzer flags for that fuzzer (they override the ones given here).
fuzz:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DBATTERLARK_FUZZ=ON -DBATTERLARK_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	set -e; for fuzzer in $(FUZZ_BUILD)/fuzzers/*; do \
	  name=$$(basename $$fuzzer); \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$name tests/fuzz/regressions/$$name; \
	  echo "fuzzing $$name for $(FUZZ_SECONDS) s"; \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/fuzz/lsan.supp:print_suppressions=0 \
	  $$fuzzer -max_total_time=$(FUZZ_SECONDS) -timeout=30 -print_final_stats=1 \
	    $$(cat tests/fuzz/$$name.flags 2>/dev/null) \
	    -artifact_prefix=tests/fuzz/regressions/$$name/ \
	    $(FUZZ_BUILD)/corpus/$$name tests/fuzz/corpus/$$name tests/fuzz/regressions/$$name \
	    || { echo "$$name failed: its input is in tests/fuzz/regressions/$$name/" >&2; exit 1; }; \
	done

install:
	cmake -S . -B $(BUILD)
	cmake --build $(BUILD) -j $(JOBS)
	cmake --install $(BUILD) --prefix $(or $(PREFIX),/usr/local)

# The Debian packages (debian/, built with debhelper) in build-package/:
# batterlark_<version>_<arch>.deb with the programs, batterlark-data with
# the samples, kits and cover, and batterlark-dbgsym with the debug symbols.
# BATTERLARK_MAINTAINER="Name <address>" names who distributes them.
package: deps-package
	JOBS=$(JOBS) bash tools/build-package.sh $(PACKAGE_BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(PACKAGE_BUILD)
