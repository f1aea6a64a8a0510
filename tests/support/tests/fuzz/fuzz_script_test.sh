#!/usr/bin/env bash
# scripts/fuzz over tiny libFuzzer targets in a tree of their own: a block
# that Berkeley DB's allocator keeps is no finding, a block lost elsewhere
# and undefined behaviour are; a caller's own leak settings are kept.
# Usage: fuzz_script_test.sh SOURCE_DIR
src=$1
# shellcheck source=tests/support/tests/checks.sh
. "$src/tests/support/tests/checks.sh"
probe='int LLVMFuzzerTestOneInput(const char* d, unsigned long n) { (void)d; (void)n; return 0; }'
if ! echo "$probe" | clang -x c -fsanitize=fuzzer,address,undefined -o "$work/probe" - 2>/dev/null; then
  echo "no clang with the libFuzzer runtime"
  exit 77
fi

tree=$work/tree
mkdir -p "$tree/tests" "$tree/build-fuzz/tests/fuzz"
cp -r "$src/scripts" "$tree/"
cp "$src/tests/lsan.supp" "$tree/tests/"

# target NAME BODY: a libFuzzer target whose first run runs BODY once.
target() {
  mkdir -p "$tree/tests/fuzz/corpus/$1"
  cat > "$work/$1.c" <<C
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
// Named as Berkeley DB's allocator; the library reaches its blocks by
// offsets, so none is left pointing at them.
__attribute__((noinline)) void* __os_malloc(size_t n) { return malloc(n); }
__attribute__((noinline)) void* elsewhere(size_t n) { return malloc(n); }
volatile void* sink;
volatile int big = INT_MAX;
int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int once;
    (void)data;
    (void)size;
    if (!once++) {
        $2;
    }
    return 0;
}
C
  clang -g -O1 -fsanitize=fuzzer,address,undefined -o "$tree/build-fuzz/tests/fuzz/fuzz_$1" "$work/$1.c"
}
target kept 'sink = __os_malloc(64); sink = 0'
target lost 'sink = elsewhere(64); sink = 0'
target overflows 'sink = (void*)(intptr_t)(big + 1)'

# campaign NAME [VAR=VALUE...]: scripts/fuzz NAME for one second, with
# none of the caller's sanitizer settings but those given; the output goes
# into $work/NAME.out, the exit status into $work/NAME.status.
campaign() {
  local name=$1; shift
  env -u ASAN_OPTIONS -u LSAN_OPTIONS -u UBSAN_OPTIONS "$@" \
    "$tree/scripts/fuzz" "$name" 1 > "$work/$name.out" 2>&1
  echo $? > "$work/$name.status"
}
finding() {  # NAME: the campaign failed and left its input behind
  [[ $(cat "$work/$1.status") != 0 ]] && [[ -n $(ls "$tree/build-fuzz/findings/$1") ]]
}

campaign kept
check "a block kept by Berkeley DB's allocator is no finding" grep -qx 0 "$work/kept.status"
check "the campaign ran its time" grep -q 'Done [0-9]* runs in' "$work/kept.out"
campaign lost
check "a lost block is a finding" finding lost
check "the leak is reported" grep -q 'ERROR: LeakSanitizer: detected memory leaks' "$work/lost.out"
campaign overflows
check "undefined behaviour is a finding" finding overflows
check "the overflow is reported" grep -q 'runtime error: signed integer overflow' "$work/overflows.out"
rm -rf "$tree/build-fuzz/findings/kept"
campaign kept LSAN_OPTIONS=print_suppressions=0
check "a caller's own leak settings are kept" finding kept

finish
