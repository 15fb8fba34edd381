#!/bin/sh
# Builds the libFuzzer target over the player's frame decoding with clang in build-fuzz/ and runs it
# for a bounded time:
#   scripts/fuzz.sh [seconds]     (default 60)
# Exits non-zero when the fuzzer finds a crash, a sanitizer error, a leak or a timeout; the input
# that caused it stays in build-fuzz/artifacts/<run>/. Needs clang and libclang-rt-14-dev.
set -eu
cd "$(dirname "$0")/.."

seconds="${1:-60}"
case "$seconds" in
'' | *[!0-9]*)
    echo "usage: $0 [seconds]" >&2
    exit 2
    ;;
esac

for tool in clang clang++ cmake; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "fuzz: $tool is missing (apt-get install clang libclang-rt-14-dev cmake)" >&2
        exit 2
    fi
done

# A build of its own: the sanitizers and coverage must not reach the usual build in build/.
mkdir -p build-fuzz
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLUMETRA_FUZZ=ON -DBUILD_TESTING=OFF >build-fuzz/configure.log 2>&1 || {
    cat build-fuzz/configure.log >&2
    exit 1
}
cmake --build build-fuzz --target fuzz_decode_frame --parallel "$(nproc)"

# The fuzzer adds what it finds to its first corpus directory: it works on a copy of the seeds, and
# the copy keeps growing from run to run in the same build directory.
corpus=build-fuzz/corpus
mkdir -p "$corpus"
cp tests/fuzz/corpus/* "$corpus"/
run="build-fuzz/artifacts/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$run"

echo "fuzz: running fuzz_decode_frame for ${seconds} s on $corpus"
status=0
build-fuzz/tests/fuzz/fuzz_decode_frame \
    -max_total_time="$seconds" \
    -max_len=300000 \
    -rss_limit_mb=1024 \
    -timeout=10 \
    -dict=tests/fuzz/jpeg.dict \
    -artifact_prefix="$run/" \
    -print_final_stats=1 \
    "$corpus" || status=$?

if [ "$status" -ne 0 ]; then
    echo "fuzz: fuzz_decode_frame failed (exit $status). The input that did it:" >&2
    ls -l "$run" >&2
    echo "fuzz: replay one with: build-fuzz/tests/fuzz/fuzz_decode_frame <file>" >&2
    exit "$status"
fi
rmdir "$run" 2>/dev/null || true
echo "fuzz: no crash in ${seconds} s; corpus now $(ls "$corpus" | wc -l) inputs"
