#!/bin/sh
# Configures and builds the Release build in build/ (build/lumetra and the tests).
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$(nproc)"
