# The two commands a newcomer needs: `make run` and `make test`.
.PHONY: run test test-tsan build deps test-build bench frontend clean

JOBS ?= $(shell nproc)
# Where the release build puts the program (scripts/smoke-run.sh starts it through `make run`).
PROGRAM := build/release/src/nimbramail

deps:
	@bash scripts/install-deps.sh

frontend: deps
	@bash scripts/build-frontend.sh

build: deps frontend
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

run: build
	$(PROGRAM) $(ARGS)

test-build: deps frontend
	cmake --preset test
	cmake --build --preset test -j $(JOBS)

test: test-build
	bash scripts/run-tests.sh

# The thread-heavy test binaries alone under ThreadSanitizer: a second build of the back end.
test-tsan: deps
	JOBS=$(JOBS) bash scripts/run-tsan-tests.sh

bench: deps frontend
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	bash scripts/run-bench.sh

clean:
	rm -rf build
