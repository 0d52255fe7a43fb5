# make run    set up, build and start Kivo
# make test   set up, build and run every test (the map check, C++, the same under sanitizers, the page's formatting, front end, end to end)
# make test-map  the README's map against the code: the units' ladder, the CMake links, AppState in the page
# make test-sanitize  the release, dispatch and app tests under ASan/UBSan and under TSan (part of make test)
# make bench  set up, build and run the benchmarks
# make build  set up and build; the binary is build/kivo

BUILD_DIR ?= build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Tests that need a display get one from Xvfb when none is set.
WITH_DISPLAY = $(if $(DISPLAY)$(WAYLAND_DISPLAY),,xvfb-run -a -s "-screen 0 1600x1000x24")

.PHONY: setup build run test test-map test-cpp test-sanitize test-frontend test-e2e bench clean

setup:
	@scripts/setup.sh

build: setup
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null
	@ninja -C $(BUILD_DIR)

run:
	@if [ -z "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  echo "make run: no display (DISPLAY is not set); to run on a virtual one: xvfb-run make run"; exit 1; fi
	@$(MAKE) --no-print-directory build
	@$(BUILD_DIR)/kivo

test: build test-map test-cpp test-sanitize test-frontend test-e2e

test-map:
	@node scripts/check-map.mjs

test-cpp:
	@cd $(BUILD_DIR) && $(WITH_DISPLAY) ctest --output-on-failure -j$$(nproc)

# The release and dispatch tests built with AddressSanitizer and UBSan (build-asan) and with
# ThreadSanitizer (build-tsan), without the shell and the benchmarks.
test-sanitize: setup
	@scripts/sanitize.sh

test-frontend:
	@cd frontend && npm run --silent format:check && npm test --silent

test-e2e:
	@cd e2e && KIVO_BINARY=$(CURDIR)/$(BUILD_DIR)/kivo npm test --silent

bench: build
	@scripts/bench.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan frontend/build frontend/.svelte-kit
