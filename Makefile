# Build, test and run cordreg on Debian: each target installs what is missing first.
SHELL := /bin/bash
BUILD_DIR ?= build
WINEPREFIX ?= $(CURDIR)/$(BUILD_DIR)/wineprefix
export WINEPREFIX
# With wine64 beside wine32 a new prefix would be 64-bit Windows; the project's prefix is 32-bit.
export WINEARCH ?= win32
# The second kind: 64-bit Windows, where the library and cordctl run as 32-bit programs (WoW64).
# The tests named wow64/... run in it (tests/CMakeLists.txt); the build configures the same path.
WINEPREFIX64 := $(CURDIR)/$(BUILD_DIR)/wineprefix64
export WINEDEBUG ?= -all
export WINEDLLOVERRIDES ?= mscoree,mshtml=
JOBS ?= $(shell nproc)

PACKAGES := g++-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-tools wine wine32:i386 \
            wine64 cmake make googletest openjdk-17-jdk-headless zip unzip llvm-14 lld-14 nsis \
            osslsigncode openssl pkgconf wixl msitools faketime

.PHONY: all setup build prefix test load-cycles fuzz run bench dist msi clean
all: build

setup:
	@missing=""; \
	dpkg --print-foreign-architectures | grep -qx i386 || missing="i386"; \
	for p in $(PACKAGES); do dpkg-query -W -f='$${Status}' "$$p" 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  cmd="dpkg --add-architecture i386 && apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $(filter-out i386,$(PACKAGES))"; \
	  if [ "$$(id -u)" != 0 ]; then \
	    echo "Missing:$$missing"; echo "Install them as root with:"; echo "  sudo sh -c '$$cmd'"; echo "or, without sudo:"; echo "  su -c '$$cmd'"; exit 1; \
	  fi; \
	  echo "Installing:$$missing"; sh -c "$$cmd"; \
	fi

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake

# The build makes both prefixes beside the compiling (target cordreg_prefixes); a test program
# lists its tests under Wine once it is linked and the 32-bit prefix is there.
build: setup $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Both kinds of prefix alone.
prefix: setup $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) --target cordreg_prefixes

# No test is run again: a failure, of the library or of the test's own process, is a failure.
# The slowest tests and the time of all of them together come last, whatever the result.
test: build
	@cd $(BUILD_DIR) && total=$$(ctest -N | sed -n 's/^Total Tests: //p') && \
	  wow=$$(ctest -N -L '^wow64$$' | sed -n 's/^Total Tests: //p') && \
	  echo "Prefixes: $$((total - wow)) tests in 32-bit Windows ($(WINEPREFIX))," \
	    "$$wow tests named wow64/... (label wow64) in 64-bit Windows ($(WINEPREFIX64))"
	cd $(BUILD_DIR) && ctest -j $(JOBS) --output-on-failure --timeout 600; status=$$?; \
	  sh $(CURDIR)/tests/tools/test-times.sh . 10; exit $$status

# make test loads and unloads cordreg.dll 1,000 times; this runs the 100,000 cycles (about 15 min).
load-cycles: build
	CORDREG_LOAD_CYCLES=100000 $(BUILD_DIR)/wine-run.sh $(BUILD_DIR)/bin/module_cycles_test.exe

# The robustness campaign, not part of make test (which runs a short version of each part):
# generated and mutated scripts through the interpreter in both modes, hostile states through
# every export, and each export called FUZZ_CALLS times in one process with heap and handles flat.
# Workers run in parallel, each in a registry sandbox of its own; FUZZ_SEED picks the first seed.
FUZZ_SCRIPTS ?= 100000
FUZZ_STATES ?= 20000
FUZZ_CALLS ?= 100000
FUZZ_JOURNALS ?= 100000
FUZZ_WORKERS ?= 6
# The hostile states again, each allocation of the library failing with this chance in 100.
FUZZ_FAIL_ALLOCATIONS ?= 3
FUZZ_ALLOCATION_STATES ?= 5000
fuzz: build
	tests/tools/fuzz.sh $(BUILD_DIR) regscript_fuzz $(FUZZ_SCRIPTS) $(FUZZ_WORKERS)
	tests/tools/fuzz.sh $(BUILD_DIR) exports_fuzz $(FUZZ_STATES) $(FUZZ_WORKERS)
	CORDREG_FUZZ_FAIL_ALLOCATIONS=$(FUZZ_FAIL_ALLOCATIONS) \
	    tests/tools/fuzz.sh $(BUILD_DIR) exports_fuzz $(FUZZ_ALLOCATION_STATES) $(FUZZ_WORKERS)
	tests/tools/fuzz.sh $(BUILD_DIR) journal_fuzz $(FUZZ_JOURNALS) $(FUZZ_WORKERS)
	tests/tools/fuzz-calls.sh $(BUILD_DIR) $(FUZZ_CALLS) $(FUZZ_WORKERS)

run: build
	$(BUILD_DIR)/wine-run.sh $(BUILD_DIR)/bin/cordctl.exe status

# build/dist/cordreg-1.4.1.zip, cordreg-1.4.1-symbols.zip and their checksums (packaging/make-dist.sh);
# the same byte for byte from any clean clone. Signed with SIGN_CERT=cert.pem SIGN_KEY=key.pem
# [SIGN_TIMESTAMP_URL=url] [SIGN_PASS_FILE=file] [SIGN_PKCS11_MODULE=module] (packaging/sign.sh).
SIGN_CERT ?=
SIGN_KEY ?=
SIGN_TIMESTAMP_URL ?=
SIGN_PASS_FILE ?=
SIGN_PKCS11_MODULE ?=
dist: build
	rm -rf $(BUILD_DIR)/dist
	SIGN_CERT='$(SIGN_CERT)' SIGN_KEY='$(SIGN_KEY)' SIGN_TIMESTAMP_URL='$(SIGN_TIMESTAMP_URL)' \
	    SIGN_PASS_FILE='$(SIGN_PASS_FILE)' SIGN_PKCS11_MODULE='$(SIGN_PKCS11_MODULE)' \
	    packaging/make-dist.sh $(BUILD_DIR) $(BUILD_DIR)/dist

# The example Windows Installer package (examples/msi) from the stripped binaries of the build.
MSI_DIR := $(BUILD_DIR)/msi
msi: build
	rm -rf $(MSI_DIR) && mkdir -p $(MSI_DIR)/bin
	packaging/strip-programs.sh $(BUILD_DIR)/bin $(MSI_DIR)/bin
	examples/msi/build-msi.sh $(MSI_DIR)/bin $(MSI_DIR)/cordreg-1.4.1.msi
	@echo "$(MSI_DIR)/cordreg-1.4.1.msi"

# BENCH_ARGS: --keys N, --rounds R (defaults 10000 and 5).
bench: build
	$(BUILD_DIR)/wine-run.sh $(BUILD_DIR)/bin/cordreg_bench.exe $(BENCH_ARGS)
	@i686-w64-mingw32-strip -o $(BUILD_DIR)/cordreg.stripped.dll $(BUILD_DIR)/bin/cordreg.dll
	@size=$$(stat -c %s $(BUILD_DIR)/cordreg.stripped.dll); \
	  if [ $$size -le 204800 ]; then verdict=met; else verdict="not met"; fi; \
	  echo "Stripped cordreg.dll: $$size bytes (goal <= 204800: $$verdict)"
	$(BUILD_DIR)/wine-run.sh $(BUILD_DIR)/bin/change_bench.exe

clean:
	rm -rf $(BUILD_DIR)
