# The two entry points of the README: `make run` and `make test`. Both install what they need.
.PHONY: deps build test run fuzz bench clean

deps:
	@scripts/install-deps

build: deps
	@scripts/build dev

test: deps
	@scripts/test

run: deps
	@scripts/run

fuzz: deps
	@scripts/build asan && scripts/fuzz --minutes 5

# Each benchmark starts the display and the session bus it needs itself.
bench: build
	@cmake --build --preset dev --target bench/all -j "$$(nproc)"
	@for b in build/dev/bench/*_bench; do "$$b"; done

clean:
	rm -rf build
