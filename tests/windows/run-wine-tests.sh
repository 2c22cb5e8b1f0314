#!/usr/bin/env bash
# The Windows build of the Qt-free library and its unit tests, checked under Wine.
#
#   run-wine-tests.sh build <source dir> <native build dir> <cross dir> <werror ON|OFF>
#       cross-compiles the library and its unit tests with MinGW-w64, and
#       GoogleTest (from Debian's sources) in the same build; the native build's
#       generators are used for the build-time steps. The library is compiled
#       as a release is (-O2), each source on its own; the tests and GoogleTest,
#       which only need to run, with -Og, each test program as one unit; line
#       tables only. Debian has no Brotli for MinGW, so the build asks for the
#       page table's Brotli decoder and its tests to be left out
#       (TOVREL_WITH_BROTLI=OFF); the Windows-only code is elsewhere.
#   run-wine-tests.sh run <cross dir>
#       runs the cross-built unit tests under Wine in a throw-away prefix.
#
# Exit code 77: the tool needed for that step is not installed (the step is
# skipped, and says why).
set -euo pipefail

triple=x86_64-w64-mingw32
wine=${TOVREL_WINE:-/usr/lib/wine/wine64}
gtest_src=${TOVREL_GTEST_SRC:-/usr/src/googletest}

skip() {
  echo "SKIPPED: $*"
  exit 77
}

build() {
  local src=$1 native=$2 cross=$3 werror=$4
  command -v ${triple}-g++-posix >/dev/null || skip "no ${triple}-g++-posix (Debian's g++-mingw-w64-x86-64-posix)"
  [ -f "$gtest_src/CMakeLists.txt" ] || skip "no GoogleTest sources in $gtest_src (Debian's googletest)"
  [ -x "$native/tools/tovrel_embed" ] || { echo "no native generator in $native/tools"; exit 1; }
  local toolchain=$src/cmake/mingw-w64.cmake deps=$cross/deps jobs
  # Under CTest, as many jobs as the cores the test was given; by hand, the machine's.
  jobs=$(nproc)
  if [[ ${CTEST_RESOURCE_GROUP_0_CORES:-} =~ slots:([0-9]+) ]]; then
    jobs=${BASH_REMATCH[1]}
  fi
  local generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  mkdir -p "$cross"

  # nlohmann-json is header-only: its headers and package files in a prefix of
  # their own, so the cross compiler never sees the build machine's /usr/include.
  if [ ! -f "$deps/share/cmake/nlohmann_json/nlohmann_jsonConfig.cmake" ]; then
    mkdir -p "$deps/include" "$deps/share/cmake/nlohmann_json"
    ln -sfn /usr/include/nlohmann "$deps/include/nlohmann"
    cp /usr/share/cmake/nlohmann_json/*.cmake "$deps/share/cmake/nlohmann_json/"
  fi

  echo "== the Qt-free library, GoogleTest and the unit tests for Windows"
  cmake -S "$src" -B "$cross/build" "${generator[@]}" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DTOVREL_WITH_QT=OFF -DTOVREL_WERROR="$werror" \
    -DTOVREL_HOST_TOOLS="$native/tools" -DTOVREL_WITH_BROTLI=OFF \
    -Dnlohmann_json_DIR="$deps/share/cmake/nlohmann_json" -DTOVREL_GTEST_SOURCE_DIR="$gtest_src" \
    -DTOVREL_PRECOMPILED_JSON=ON -DTOVREL_UNIT_TEST_OPTIONS=-Og -DTOVREL_UNIT_TEST_UNITY=ON \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" >/dev/null
  cmake --build "$cross/build" -j "$jobs"
}

run() {
  local cross=$1
  [ -x "$wine" ] || skip "Wine is not installed ($wine; Debian's wine64): the Windows unit tests did not run"
  [ -f "$cross/build/CTestTestfile.cmake" ] || { echo "no cross build in $cross/build"; exit 1; }
  wine_prefix=$(mktemp -d "${TMPDIR:-/tmp}/tovrel-wine.XXXXXX")
  wineserver=$(dirname "$wine")/wineserver
  export WINEPREFIX=$wine_prefix WINEDEBUG=-all
  # No Mono or Gecko: the prefix must not ask to download anything.
  export WINEDLLOVERRIDES="mscoree=;mshtml="
  # The prefix's server ends by itself once its last program has; wait for it,
  # then throw the prefix away.
  trap '"$wineserver" -w 2>/dev/null || true; rm -rf "$wine_prefix"' EXIT
  # Where the system allows it (root), everything runs in a network namespace of
  # its own with only a loopback, so no test can reach past this machine.
  local isolate=()
  if unshare -n true 2>/dev/null && command -v ip >/dev/null; then
    isolate=(unshare -n)
    echo "== in a private network namespace (loopback only)"
  else
    echo "== no private network namespace here: the tests use loopback addresses only"
  fi
  "${isolate[@]}" bash -c '
    set -euo pipefail
    [ -z "$1" ] || ip link set lo up
    echo "== a fresh Wine prefix"
    "$2" wineboot --init >/dev/null 2>&1 || true
    "$3" -w 2>/dev/null || true
    echo "== the unit tests under Wine"
    ctest --test-dir "$4" --output-on-failure
  ' run-wine-tests "${isolate[*]}" "$wine" "$wineserver" "$cross/build"
}

case ${1:-} in
  build) shift; build "$@" ;;
  run) shift; run "$@" ;;
  *) echo "usage: $0 build <src> <native build> <cross dir> <werror> | run <cross dir>" >&2; exit 2 ;;
esac
