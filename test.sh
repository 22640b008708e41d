#!/usr/bin/env bash
# Builds everything and runs every test: a normal build; then the areas that
# parse outside input and juggle lifetimes (core, connection, relay, encoder)
# again under AddressSanitizer and UndefinedBehaviorSanitizer, with a short,
# fixed run of each coverage-guided fuzzer over its seeds.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh

export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_BASEDIR="$PWD"
jobs=$(nproc)

configure() {  # configure <dir> <extra cmake args...>
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@" >/dev/null
}
phase() { echo "== $* ($(date -u +%T))"; }

# The product's build, as run.sh makes it: optimised, with line tables (-g1)
# rather than full debug information, which would cost a quarter of the build.
phase "normal build"
configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
cmake --build build -j "$jobs"
phase "tests"
(cd build && ctest --output-on-failure -j "$jobs")

# The sanitizer build uses clang: it compiles this code at -O0 with ASan in
# half the time g++ takes, and it is the compiler libFuzzer needs, so the
# fuzz targets are built here too. Line tables only: reports keep file and line.
phase "sanitizer build"
configure build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCORVANE_SANITIZE=ON -DCORVANE_FUZZ=ON -DCORVANE_BUILD_APP=OFF -DCORVANE_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"
phase "tests under ASan and UBSan, and a short run of each fuzzer"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs")

phase "done"
echo "All tests passed."
