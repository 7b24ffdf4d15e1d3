# Build, test and run cordreg on Debian: each target installs what is missing first.
SHELL := /bin/bash
BUILD_DIR ?= build
WINEPREFIX ?= $(CURDIR)/$(BUILD_DIR)/wineprefix
export WINEPREFIX
export WINEDEBUG ?= -all
export WINEDLLOVERRIDES ?= mscoree,mshtml=
JOBS ?= $(shell nproc)

PACKAGES := g++-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-tools wine wine32:i386 \
            cmake make googletest openjdk-17-jdk-headless zip

.PHONY: all setup build prefix test run bench dist clean
all: build

setup:
	@missing=""; \
	dpkg --print-foreign-architectures | grep -qx i386 || missing="i386"; \
	for p in $(PACKAGES); do dpkg-query -W -f='$${Status}' "$$p" 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  cmd="dpkg --add-architecture i386 && apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $(filter-out i386,$(PACKAGES))"; \
	  if [ "$$(id -u)" != 0 ]; then \
	    echo "Missing:$$missing"; echo "Install them as root with:"; echo "  sudo sh -c '$$cmd'"; exit 1; \
	  fi; \
	  echo "Installing:$$missing"; sh -c "$$cmd"; \
	fi

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake

build: setup $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

# A fresh prefix must be created once, before programs start in parallel.
prefix: setup
	@if [ ! -f "$(WINEPREFIX)/system.reg" ]; then \
	  mkdir -p "$(WINEPREFIX)"; wineboot --init >/dev/null 2>&1; wineserver -w; fi

test: build prefix
	cd $(BUILD_DIR) && ctest -j $(JOBS) --output-on-failure --timeout 600

run: build prefix
	$(BUILD_DIR)/wine-run.sh $(BUILD_DIR)/bin/cordctl.exe status

bench: build prefix
	$(BUILD_DIR)/wine-run.sh $(BUILD_DIR)/bin/regscript_bench.exe

clean:
	rm -rf $(BUILD_DIR)
