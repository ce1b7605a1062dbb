#!/usr/bin/env bash
# Sets everything up, then builds and runs every test: a normal build, an
# AddressSanitizer + UndefinedBehaviorSanitizer build, a ThreadSanitizer build
# of the threaded modules, a short bounded run of each fuzz target, and a
# Release build in a folder outside the source tree, installed and started.
# Compiler warnings are errors in every build here. Tests that open windows
# start an Xvfb of their own.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
outside=$(mktemp -d)
trap 'rm -rf "$outside"' EXIT

scripts/setup.sh
jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1
export LSAN_OPTIONS="suppressions=$root/tests/lsan-libraries.supp:print_suppressions=0"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
# GTK's file dialog keeps its state through GSettings, whose usual store (dconf)
# needs a daemon on the session bus: in memory no test warns without a bus,
# none writes into a desktop's settings, and each starts from the defaults.
export GSETTINGS_BACKEND=memory

configure() {  # dir, target, extra cmake arguments...
  local dir=$1 target=$2; shift 2
  cmake -S . -B "$dir" -G Ninja -Wno-dev -DVELMORA_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" --target "$target"
}

step() { printf '\n=== %s\n' "$*"; }

step "formatting"
# The tree is kept as its .clang-format writes it; drift fails here, before any build.
find src tests bench \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format --dry-run --Werror
echo "every C++ file is formatted"

step "normal build"
configure build/release all -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build/release -j "$jobs" --timeout 300

step "AddressSanitizer + UndefinedBehaviorSanitizer build"
configure build/asan all -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON -DVELMORA_BENCH=OFF
ctest --test-dir build/asan -j "$jobs" --timeout 600 -LE gstreamer
# The tests that build our own pipelines unwind every allocation in full, so
# that a leaked pipeline is told from the caches GStreamer keeps on purpose.
ASAN_OPTIONS="$ASAN_OPTIONS:fast_unwind_on_malloc=0" \
  LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0" \
  ctest --test-dir build/asan -j "$jobs" --timeout 600 -L gstreamer

step "ThreadSanitizer build (threaded modules)"
configure build/tsan tsan_tests -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TSAN=ON -DVELMORA_BENCH=OFF
ctest --test-dir build/tsan -L tsan -j "$jobs" --timeout 300

step "fuzz targets (bounded run)"
CC=clang CXX=clang++ configure build/fuzz all -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_FUZZ=ON
# Each target runs on one core, so they all run at once; any one failing fails the step.
# Without -len_control=0 libFuzzer grows inputs slowly and 30 s never leave a few
# KB; 64 KB holds hundreds of inserts or recent files and still runs thousands
# of inputs a second.
fuzz() {  # fuzzer, log
  local corpus seeds
  corpus=$(mktemp -d -p "$outside")
  seeds="tests/fuzz/corpus/$(basename "$1")"
  [ -d "$seeds" ] && cp "$seeds"/* "$corpus"/ 2>/dev/null || true
  "$1" -max_total_time=30 -max_len=65536 -len_control=0 -print_final_stats=0 "$corpus" >"$2" 2>&1
}
pids=()
for fuzzer in build/fuzz/bin/fuzz_*; do
  [ -x "$fuzzer" ] || continue
  fuzz "$fuzzer" "$outside/$(basename "$fuzzer").log" &
  pids+=("$!:$fuzzer")
done
failed=0
for entry in "${pids[@]}"; do
  fuzzer=${entry#*:}
  if wait "${entry%%:*}"; then status="30 s, nothing found"; else status="FAILED"; failed=1; fi
  echo "$(basename "$fuzzer"): $status"
  [ "$status" = FAILED ] && tail -n 40 "$outside/$(basename "$fuzzer").log"
done
[ "$failed" = 0 ]

# What a packager builds: optimised, in a folder of its own, then installed into
# a staging prefix and started from there by the install test.
step "Release build outside the source tree"
configure "$outside/release" all -DCMAKE_BUILD_TYPE=Release
ctest --test-dir "$outside/release" -j "$jobs" --timeout 300 -R '^Installed\.'

step "every test passed"
