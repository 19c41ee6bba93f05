# The two entry points named in the README.
BUILD ?= build

.PHONY: demo test build bench clean

build:
	@scripts/setup.sh
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIDELANE_WARNINGS_AS_ERRORS=ON >/dev/null
	@cmake --build $(BUILD) -j2

demo: build
	@scripts/demo.sh $(BUILD)/tidelane

test: build
	@cd $(BUILD) && ctest --output-on-failure -j2

bench: build
	@cmake --build $(BUILD) -j2 --target $$(cd bench && ls *.cpp | sed 's/\.cpp$$//')
	@scripts/bench.sh $(BUILD)

clean:
	rm -rf $(BUILD)
