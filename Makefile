# The two entry points named in the README, and the Windows build they share.
BUILD ?= build
WINDOWS_BUILD ?= build-windows
WINDOWS_DIR = $(abspath $(WINDOWS_BUILD))

.PHONY: configure demo test build program windows windows-tests bench clean

configure:
	@scripts/setup.sh
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIDELANE_WARNINGS_AS_ERRORS=ON >/dev/null

build: configure
	@cmake --build $(BUILD) -j2

# The program alone, without the test programs.
program: configure
	@cmake --build $(BUILD) -j2 --target tidelane

demo: program
	@scripts/demo.sh $(BUILD)/tidelane

# tidelane.exe, and tidelanew.exe for Task Scheduler (no window): cross-built with MinGW-w64,
# each one static executable.
windows:
	@scripts/setup_windows.sh $(WINDOWS_DIR)/deps
	@cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
	  -DTIDELANE_WINDOWS_DEPS=$(WINDOWS_DIR)/deps -DTIDELANE_WARNINGS_AS_ERRORS=ON >/dev/null
	@cmake --build $(WINDOWS_BUILD) -j2 --target tidelane tidelanew

windows-tests: windows
	@cmake --build $(WINDOWS_BUILD) -j2

# Both builds' tests in one ctest run: the Windows ones under wine.
test: build windows-tests
	@cmake -S . -B $(BUILD) -DTIDELANE_WINDOWS_TESTS=$(WINDOWS_DIR) >/dev/null
	@cd $(BUILD) && ctest --output-on-failure -j2

bench: configure
	@cmake --build $(BUILD) -j2 --target $$(cd bench && ls *.cpp | sed 's/\.cpp$$//')
	@scripts/bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD)
