#!/bin/sh
# Installs what the tests need, builds, and runs every test through CTest.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
scripts/build.sh
ctest --test-dir build --output-on-failure
