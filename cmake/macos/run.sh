#!/usr/bin/env bash
# run.sh - `make macos`: the suite's macOS bundles built, checked, and run by the whole test
# suite through the emulator's own Mach-O loader: the x86_64 slice natively on an x86-64
# machine, the arm64 slice under qemu-aarch64 by the aarch64 build of the emulator and tests
# (the build `make arm64` makes). Then `qnhost inspect` over the shipped bundles.
#
#   build/macos/release/*.bundle  the bundles as shipped (NDEBUG, no test hooks)
#   build/macos/test/*.bundle     the same with assertions and the tests' allocation gate
set -euo pipefail
cd "$(dirname "$0")/../.."
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
TEST_DIR=${TEST_DIR:-build/test}
ARM64_DIR=${ARM64_DIR:-build/arm64}
export JOBS

tool() {
  local t
  for t in "$@"; do command -v "$t" >/dev/null 2>&1 && { command -v "$t"; return 0; }; done
  echo "macos: needs $1 (apt-get install llvm)" >&2
  exit 1
}
NM=$(tool llvm-nm llvm-nm-14)
OBJDUMP=$(tool llvm-objdump llvm-objdump-14)
LIPO=$(tool llvm-lipo llvm-lipo-14)

section() { echo "== macos: $*"; }

section "the emulator and the tests ($TEST_DIR, as make test builds them)"
cmake -S . -B "$TEST_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQN_SANITIZE=ON -DQN_FAULT_INJECTION=ON >/dev/null
cmake --build "$TEST_DIR" -j "$JOBS"

section "the bundles"
bash cmake/macos/bundles.sh "$TEST_DIR/modules.manifest" build/macos/release release
bash cmake/macos/bundles.sh "$TEST_DIR/modules.manifest" build/macos/test test

section "checks: universal MH_BUNDLE files, arm64 signed, one export, imports only from the stub"
stub_symbols() {  # the stub's symbols for one architecture
  awk -v arch="$1-macos" '
    /targets:/ { for_us = index($0, arch) > 0 }
    /symbols:/ { listing = for_us }
    listing { line = $0; sub(/.*symbols:/, "", line); gsub(/[][,]/, " ", line); n = split(line, s, " ")
              for (i = 1; i <= n; i++) print s[i]; if ($0 ~ /\]/) listing = 0 }
  ' cmake/macos/libSystem.tbd | sort -u
}
problems=0
for f in build/macos/release/*.bundle build/macos/test/*.bundle; do
  slices=$($LIPO -archs "$f" | xargs)
  [ "$slices" = "x86_64 arm64" ] || { echo "$f: slices are $slices"; problems=1; }
  for arch in x86_64 arm64; do
    headers=$($OBJDUMP --macho --private-headers --arch="$arch" "$f")
    grep -q ' BUNDLE ' <<<"$headers" || { echo "$f ($arch): not MH_BUNDLE"; problems=1; }
    if [ "$arch" = arm64 ] && ! grep -q 'LC_CODE_SIGNATURE' <<<"$headers"; then
      echo "$f (arm64): not signed"; problems=1
    fi
    exports=$($NM --arch="$arch" --extern-only --defined-only --just-symbol-name "$f")
    [ "$exports" = _REALPluginMain ] || { echo "$f ($arch): exports $exports"; problems=1; }
    strays=$(comm -23 <($NM --arch="$arch" --undefined-only --just-symbol-name "$f" | sort -u) <(stub_symbols "$arch"))
    [ -z "$strays" ] || { echo "$f ($arch): imports outside the stub: $strays"; problems=1; }
  done
done
# Every symbol of the stub is imported by some bundle, release or test build: it names exactly
# what the modules use (the two builds' optimisers do not call the same C functions).
for arch in x86_64 arm64; do
  unused=$(comm -13 <(for f in build/macos/release/*.bundle build/macos/test/*.bundle; do
                        $NM --arch="$arch" -u -j "$f"; done | sort -u) <(stub_symbols "$arch"))
  [ -z "$unused" ] || { echo "libSystem.tbd ($arch) names symbols no bundle imports: $unused"; problems=1; }
done
[ "$problems" -eq 0 ] || { echo "macos: the checks failed"; exit 1; }
$OBJDUMP --macho --private-headers --arch=all build/macos/release/QnInterfaces.bundle |
  awk '/architecture/ { a = $NF; sub(/\):$/, "", a) }
       /LC_VERSION_MIN_MACOSX/ { vm = 1 }
       /minos/ || (vm && $1 == "version") { print "  " a " declares macOS " $2 " or later"; vm = 0 }'
echo "  $(ls build/macos/release/*.bundle | wc -l) bundles, each x86_64 + arm64, one export, imports from the stub only"

export QN_MODULE_EXT=.bundle
section "macos-x86_64: every test against the x86_64 slices, natively"
start=$SECONDS
(cd "$TEST_DIR" && QN_MODULE_DIR="$PWD/../macos/test" ctest --output-on-failure -j "$JOBS")
echo "macos-x86_64: tests passed in $((SECONDS - start)) s"
QN_MODULE_DIR=build/macos/release "$TEST_DIR/tools/qnhost" inspect

how=$(bash cmake/target.sh probe | awk '$1 == "macos-arm64" { $1 = ""; print substr($0, 2) }')
case $how in
  emulated*)
    section "macos-arm64: $([ "${TEST_SUBSET:-}" = ci ] && echo "CI's subset of the tests" || echo "every test")" \
      "against the arm64 slices, under qemu-aarch64 ($ARM64_DIR)"
    BUILD_DIR=$ARM64_DIR bash cmake/target.sh arm64-build
    start=$SECONDS
    # CI's subset (TEST_SUBSET=ci) runs the programs make arm64's subset built.
    (source cmake/target.sh && ci_say macos-arm64 "make macos" &&
      QN_MODULE_DIR="$PWD/build/macos/test" run_ctest arm64 "$ARM64_DIR" "$(ci_filter)")
    echo "macos-arm64: tests passed in $((SECONDS - start)) s"
    QN_MODULE_DIR=build/macos/release qemu-aarch64 -L /usr/aarch64-linux-gnu "$ARM64_DIR/tools/qnhost" inspect
    ;;
  *) echo "macos-arm64: built; tests not run: ${how#none }" ;;
esac
