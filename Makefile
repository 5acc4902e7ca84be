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

# The shell's, the UI's and the application's benchmarks need a display and a session bus of their own.
bench: build
	@cmake --build --preset dev --target bench/all -j "$$(nproc)"
	@for b in build/dev/bench/*_bench; do \
		case "$$b" in \
			*/shell_bench|*/ui_bench|*/app_bench) xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$$b" ;; \
			*) "$$b" ;; \
		esac; \
	done

clean:
	rm -rf build
