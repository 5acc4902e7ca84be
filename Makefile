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
	@scripts/build asan && scripts/fuzz 200000

bench: build
	@for b in build/dev/bench/*_bench; do "$$b"; done

clean:
	rm -rf build
