# make run:  install what is missing, build, and play the default kit.
# make test: install what is missing, build twice (plain, and with address
#            and undefined-behaviour checks) and run every test in both.

JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: run test build deps-run deps-test unit-plain unit-asan fuzz install clean

run: deps-run
	cmake -S . -B $(BUILD) -DBATTERLARK_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD)/run && ../batterlark/batterlark

test: deps-test unit-plain unit-asan fuzz

deps-run:
	bash tools/install-deps.sh run

deps-test:
	bash tools/install-deps.sh test

unit-plain:
	cmake -S . -B $(BUILD) -DBATTERLARK_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

unit-asan:
	cmake -S . -B $(ASAN_BUILD) -DBATTERLARK_TESTS=ON -DBATTERLARK_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

fuzz:
	@echo "fuzz targets: none yet"

install:
	cmake -S . -B $(BUILD)
	cmake --build $(BUILD) -j $(JOBS)
	cmake --install $(BUILD) --prefix $(or $(PREFIX),/usr/local)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
