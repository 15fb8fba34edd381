#!/bin/sh
# Installs what the tests need, builds, and runs every test:
#   1. every CTest test of the Release build (unit, end-to-end, lint, install);
#   2. the unit and widget tests again, built with AddressSanitizer, LeakSanitizer and UBSan;
#   3. the decoding fuzzer for 60 s.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
scripts/build.sh
ctest --test-dir build --output-on-failure

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DLUMETRA_SANITIZE=ON
cmake --build build-asan --parallel "$(nproc)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan -L unit --output-on-failure

scripts/fuzz.sh 60
