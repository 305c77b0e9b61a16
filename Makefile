# Thin front end over CMake; see README.md.
JOBS ?= $(shell nproc)
# make install [PREFIX=/usr/local] [DESTDIR=/staging]
PREFIX ?= /usr/local

.PHONY: all deps deps-windows deps-dos configure test asan tsan bench demo demo-dialog demo-dos \
        install clean format format-check tidy

all: configure
	cmake --build build -j $(JOBS)

deps:
	@scripts/install-deps

# The dialog edition's toolchain and Wine; only the tests and the dialog need them.
deps-windows:
	@scripts/install-deps --windows

# DOSBox, for SBL.COM's tests and make demo-dos.
deps-dos:
	@scripts/install-deps --dos

configure: deps
	@test -f build/build.ninja || cmake --preset default >/dev/null

# Every edition and all its tests, or configuring fails naming what is missing; then the
# format check and the static analysis.
test: deps-windows deps-dos
	@cmake --preset default -DSBL_ALL_TESTS=ON -DSBL_TESTS=ON -DSBL_WINDOWS=ON -DSBL_DOS=ON \
	  >/dev/null
	cmake --build build -j $(JOBS)
	ctest --test-dir build -j $(JOBS) --output-on-failure
	@scripts/check-format
	@scripts/check-tidy build

asan: deps
	@test -f build-asan/build.ninja || cmake --preset asan >/dev/null
	cmake --build build-asan -j $(JOBS)
	ctest --test-dir build-asan -j $(JOBS) --output-on-failure

tsan: deps
	@test -f build-tsan/build.ninja || cmake --preset tsan >/dev/null
	cmake --build build-tsan -j $(JOBS)
	ctest --test-dir build-tsan -j $(JOBS) --output-on-failure

bench: all
	scripts/run-bench

demo: all
	scripts/demo

# The dialog edition on the user's display (DISPLAY), under Wine.
demo-dialog: deps-windows
	@cmake --preset default -DSBL_WINDOWS=ON >/dev/null
	cmake --build build -j $(JOBS)
	scripts/demo-dialog

# SBL.COM in a DOSBox window on your display, served by the substitute client.
demo-dos: deps-dos all
	scripts/demo-dos

# The console edition (and the dialog edition and SBL.COM where built) with the docs.
install: all
	DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)"

clean:
	rm -rf build build-asan build-tsan

format:
	git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' 'platform/dos/include/*' \
	  | xargs clang-format -i

# What make test ends with: every C++ source as .clang-format says, and clang-tidy's
# checks (.clang-tidy) over the native build's sources.
format-check:
	@scripts/check-format

tidy: configure
	@scripts/check-tidy build
