#!/usr/bin/env bash
# Builds and runs the whole test suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, then builds the threaded tests (target
# threaded_tests) and runs them (label "threaded") under ThreadSanitizer.
# Exits non-zero on any finding or failure.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/deps.sh"
bash "$root/scripts/peers.sh"

configure() { # <dir> <flags>
    bash "$root/scripts/configure.sh" "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENMARK_WERROR=ON \
        -DCMAKE_CXX_FLAGS="$2 -fno-omit-frame-pointer"
}

echo "== AddressSanitizer and UndefinedBehaviorSanitizer: the whole suite"
configure "$root/build-asan" "-fsanitize=address,undefined -fno-sanitize-recover=all"
cmake --build "$root/build-asan"
ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$root/build-asan" --output-on-failure --timeout 600 -j2

echo "== ThreadSanitizer: the threaded tests"
configure "$root/build-tsan" "-fsanitize=thread"
cmake --build "$root/build-tsan" --target threaded_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp" \
    ctest --test-dir "$root/build-tsan" -L threaded --output-on-failure --timeout 600 -j2
