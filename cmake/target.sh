#!/usr/bin/env bash
# target.sh PLATFORM - build the suite for one platform the host ships to and run every test
# there, in whatever way this machine can execute that platform's programs.
#
#   test32  i686 Linux        natively with ASan+UBSan; else under qemu-i386 with UBSan
#   win32   i686 Windows      under wine where this machine executes 32-bit x86 programs and
#                             wine32 is installed; otherwise the Release DLLs are loaded by
#                             the i686 Linux emulator's own PE loader (natively or under qemu-i386)
#   win64   x86-64 Windows    under wine64
#   arm64   aarch64 Linux     under qemu-aarch64 with UBSan
#   armhf   32-bit ARM Linux  under qemu-arm with UBSan
#   probe   one line per platform: how this machine can run its programs
#
# TEST_SUBSET=ci runs CI's labelled subset instead of every test (ci_programs and ci_filter say which);
# every platform still builds all its modules, loads them and exercises every class.
#
# The probe below is the one place that decides. It compiles a trivial program with the
# platform's compiler and runs it, so it answers for the kernel, binfmt and wine actually
# present rather than for what the machine is supposed to be. A platform whose programs cannot
# run here is built, said so in one line, and does not fail; a test that runs and fails does.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# The C compiler (with flags) that builds a platform's programs.
compiler_of() {
  case $1 in
    test32) echo "i686-linux-gnu-gcc -Wl,--dynamic-linker=/usr/i686-linux-gnu/lib/ld-linux.so.2 -Wl,-rpath,/usr/i686-linux-gnu/lib" ;;
    win32) echo "i686-w64-mingw32-gcc" ;;
    win64) echo "x86_64-w64-mingw32-gcc" ;;
    arm64) echo "aarch64-linux-gnu-gcc" ;;
    armhf) echo "arm-linux-gnueabihf-gcc" ;;
    *) return 1 ;;
  esac
}

# qemu-user's program for a Linux platform, with the cross sysroot its loader comes from.
qemu_of() {
  case $1 in
    test32) echo "qemu-i386" ;;
    arm64) echo "qemu-aarch64 -L /usr/aarch64-linux-gnu" ;;
    armhf) echo "qemu-arm -L /usr/arm-linux-gnueabihf" ;;
  esac
}

wine_of() {
  local candidates
  case $1 in
    win32) candidates="wine" ;;
    win64) candidates="wine64 /usr/lib/wine/wine64 wine" ;;
  esac
  for w in $candidates; do
    if command -v "$w" >/dev/null 2>&1; then command -v "$w"; return 0; fi
  done
  return 1
}

# True when the kernel hands i386 programs to an emulator (binfmt_misc), where a "native" run
# is really emulated and AddressSanitizer would not work.
i386_is_emulated() {
  local f
  for f in /proc/sys/fs/binfmt_misc/qemu-i386 /proc/sys/fs/binfmt_misc/qemu-i686; do
    [ -r "$f" ] && head -n1 "$f" | grep -qx enabled && return 0
  done
  return 1
}

# probe PLATFORM: prints "native", "emulated <command...>", "pe-loader <native|command...>"
# (win32: the i686 Linux emulator loads the DLLs itself, run natively or under that command)
# or "none <reason>".
probe() {
  local platform=$1 cc tmp exe out
  cc=$(compiler_of "$platform")
  if ! command -v "${cc%% *}" >/dev/null 2>&1; then
    echo "none its compiler ${cc%% *} is not installed"; return
  fi
  tmp=$(mktemp -d)
  # shellcheck disable=SC2064
  trap "rm -rf '$tmp'" RETURN
  exe=$tmp/probe
  case $platform in win*) exe=$tmp/probe.exe ;; esac
  printf 'int main(void) { return 42; }\n' >"$tmp/probe.c"
  if ! $cc "$tmp/probe.c" -o "$exe" >"$tmp/cc.log" 2>&1; then
    echo "none its compiler cannot link a program ($(head -n1 "$tmp/cc.log"))"; return
  fi
  case $platform in
    win32 | win64)
      local wine status=0 linux
      if [ "$platform" = win32 ]; then
        linux=$(probe test32)
        # wine32 needs a kernel that executes 32-bit x86 programs; without it (or without
        # wine32) the i686 Linux emulator loads the DLLs itself, wherever its programs run.
        if [ "${linux%% *}" = native ] && wine=$(wine_of win32); then
          WINEDEBUG=-all timeout 120 "$wine" "$exe" >/dev/null 2>&1 || status=$?
          if [ "$status" -eq 42 ]; then echo "emulated $wine"; return; fi
        fi
        case $linux in
          native) echo "pe-loader native" ;;
          emulated*) echo "pe-loader ${linux#emulated }" ;;
          *) echo "none the i686 Linux emulator that loads the DLLs cannot run here: ${linux#none }" ;;
        esac
        return
      fi
      if ! wine=$(wine_of "$platform"); then echo "none wine is not installed"; return; fi
      WINEDEBUG=-all timeout 120 "$wine" "$exe" >/dev/null 2>&1 || status=$?
      if [ "$status" -eq 42 ]; then echo "emulated $wine"; else echo "none $wine cannot run a $platform program here"; fi
      ;;
    *)
      local status=0 qemu
      if [ "$platform" = test32 ] && ! i386_is_emulated; then
        "$exe" >/dev/null 2>&1 || status=$?
        if [ "$status" -eq 42 ]; then echo native; return; fi
      fi
      qemu=$(qemu_of "$platform")
      if ! command -v "${qemu%% *}" >/dev/null 2>&1; then
        echo "none this machine cannot execute its programs and ${qemu%% *} is not installed"; return
      fi
      status=0
      timeout 120 $qemu "$exe" >/dev/null 2>&1 || status=$?
      if [ "$status" -eq 42 ]; then echo "emulated $qemu"; else echo "none ${qemu%% *} cannot run its programs here"; fi
      ;;
  esac
}

# Many test programs start wine at once; a wineserver already running spares them the race
# of starting one each (seen as a test dying in its first tenth of a second).
keep_wineserver() {
  local server
  server=$(dirname "$1")/wineserver
  [ -x "$server" ] || server=$(command -v wineserver || true)
  [ -n "$server" ] || return 0
  WINEDEBUG=-all "$server" -p30 >/dev/null 2>&1 || true
}

toolchain_of() {
  case $1 in
    test32) echo cmake/i686-linux-gnu.cmake ;;
    win32) echo cmake/mingw-i686.cmake ;;
    win64) echo cmake/mingw-x86_64.cmake ;;
    arm64) echo cmake/aarch64-linux-gnu.cmake ;;
    armhf) echo cmake/arm-linux-gnueabihf.cmake ;;
  esac
}

# Tests that make module allocations fail: the Release DLLs have no fault injection, so
# `make win32` leaves these out, and says so (gtest filter patterns).
NEEDS_FAULT_INJECTION=(
  EmulatorTest.AllocationGateFailsOnRequest
  'ArrayKindTest/*.GrowsByExactlyTheGrowthRate'
  'ArrayKindTest/*.RefusedMemoryLeavesTheArrayUnchanged'
  'ArrayKindTest/*.WorksWhenItsFirstBlockWasRefused'
  'ArrayRandomTest/*.MatchesAVectorModel'
  ObjectArrayTest.AddItemsStopsBeforeTakingWhatItCannotStore
  StringArrayTest.AddItemsStopsBeforeTakingWhatItCannotStore
  'ReleaseCallbackTest/*.CallbacksFindTheArrayAsTheOperationLeavesIt'
  KeyedTest.AnEntryThatFindsNoMemoryIsRefusedWholly
  KeyedTest.AnInstanceWhoseStoreCouldNotBeBuiltIsBuiltByTheNextAddWithMemory
  AVLTreeTest.FailedAllocationAddsNothing
  ObjectSetModelTest.RunningOutOfMemoryRefusesAddsAndChangesNothing
  SetReleaseCallbackTest.CallbacksFindTheSetAsTheOperationLeavesIt
  BitArrayTest.ABufferThatCannotGrowLeavesTheArrayAsItWas
  BitArrayTest.FailedAllocationsInTheConstructorsLeaveAWorkingEmptyArray
  QueueStackRandomTest.ObjectStack QueueStackRandomTest.VariantStack QueueStackRandomTest.ObjectQueue QueueStackRandomTest.VariantQueue
  QueueStackTest.RefusedNodeEndsAddItems
  QueueStackTest.SparePushesNeedNoMemoryUntilTheBlocksAreFull
  QueueStackTest.RefusedNodeLeavesTheContainerAsItWasAndTakesNoReference
  ReleaseCallbackTest.CallbacksFindTheContainerAsTheOperationLeavesIt
  StringTokenizerArrayTest.OutOfMemoryKeepsTheTokensFoundSoFar
  MultiTokenizerTest.OutOfMemoryKeepsTheDelimitersReadSoFar
)

# CI's subset (TEST_SUBSET=ci): the whole of every platform does not fit CI's time on two cores.
# Left out everywhere: the randomized model tests, which run a model for thousands of steps
# per seed and dominate the time under an emulator (`make soak` and `make test` run them).
CI_LEFT_OUT=('*Random*' '*ReleaseOrderTest.*')
# test32 (and win32, which runs test32's programs against the DLLs) builds and runs every
# test program: i686 is the real target's pointer size. The other platforms build and run the
# programs that load every module and drive every class: the emulator and its loaders, what each
# module registers at every host version, every method that runs application code, and
# application threads over instances of every class.
CI_PROGRAMS=(foundation_tests registration_tests call_out_tests threads_tests)

# ci_programs PLATFORM: the test programs CI's subset builds and runs there (none: all of them).
ci_programs() {
  [ "${TEST_SUBSET:-}" = ci ] || return 0
  case $1 in
    test32 | win32) ;;
    *) echo "${CI_PROGRAMS[*]}" ;;
  esac
}

# ci_filter [PATTERN...]: the gtest filter leaving out the given tests and, in CI's subset, its
# left-out ones (empty: every test).
ci_filter() {
  local out=("$@")
  [ "${TEST_SUBSET:-}" = ci ] && out+=("${CI_LEFT_OUT[@]}")
  [ ${#out[@]} -eq 0 ] || echo "-$(IFS=:; echo "${out[*]}")"
}

# ci_say PLATFORM [COMMAND]: one line in the log saying what CI's subset runs there, and the
# command that runs the whole (make PLATFORM).
ci_say() {
  [ "${TEST_SUBSET:-}" = ci ] || return 0
  local programs
  programs=$(ci_programs "$1")
  echo "$1: CI subset: ${programs:-every test program}, without the randomized tests (${CI_LEFT_OUT[*]});" \
    "the whole: ${2:-make $1}"
}

# ctest_regex PLATFORM: ctest's -R pattern naming CI's programs there (empty: every program).
ctest_regex() {
  local programs
  programs=$(ci_programs "$1")
  [ -z "$programs" ] || echo "^(${programs// /|})\$"
}

# run_ctest PLATFORM DIR FILTER: every test program of DIR, or CI's ones, with the gtest filter.
run_ctest() {
  local regex env=()
  regex=$(ctest_regex "$1")
  [ -z "$3" ] || env=("GTEST_FILTER=$3")
  (cd "$2" && env "${env[@]}" ctest --output-on-failure -j "$JOBS" ${regex:+-R "$regex"})
}

# build_targets PLATFORM: what `cmake --build` builds there (empty: everything).
build_targets() {
  local programs
  programs=$(ci_programs "$1")
  [ -z "$programs" ] || echo "qn_modules qnhost $programs"
}

# win32 without wine: the DLLs a release packs (Release, no fault injection, no sanitizers),
# with the test-only probe modules, loaded by the i686 Linux emulator's own PE loader. The
# emulator and the tests are the i686 Linux build of `make test32` (same folder and settings,
# so one build serves both), pointed at the DLLs through QN_MODULE_DIR and QN_MODULE_EXT.
win32_by_pe_loader() {
  local how=$1 dir=${BUILD_DIR:-build/win32} linux_dir=build/test32 runner emulator="" filter
  runner=${how#pe-loader }
  [ "$runner" = native ] || emulator=$runner
  cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
    -DQN_FAULT_INJECTION=OFF -DQN_SANITIZERS= -DQN_GTEST_FROM_SOURCE=ON
  cmake --build "$dir" -j "$JOBS" --target qn_modules QnProbe QnTextProbe NotAPlugin DataEntry
  configure_and_build test32 "$linux_dir" "$(probe test32)"
  local modules
  modules=$(cd "$dir/modules" && pwd)
  filter=$(ci_filter "${NEEDS_FAULT_INJECTION[@]}")
  echo "win32: running the tests against the Release DLLs in $dir/modules, loaded by the i686 emulator" \
    "$([ -n "$emulator" ] && echo "under ${emulator%% *}" || echo natively)"
  echo "win32: ${#NEEDS_FAULT_INJECTION[@]} tests left out (they make module allocations fail, which the" \
    "Release DLLs cannot): ${NEEDS_FAULT_INJECTION[*]}"
  ci_say win32
  QN_MODULE_DIR=$modules QN_MODULE_EXT=.dll run_ctest win32 "$linux_dir" "$filter"
  QN_MODULE_DIR=$modules QN_MODULE_EXT=.dll $emulator "$linux_dir/tools/qnhost" inspect
}

# configure_and_build PLATFORM DIR HOW: the Debug build with fault injection every test run uses,
# with the sanitizers that run the way HOW (the probe's answer) says.
configure_and_build() {
  local platform=$1 dir=$2 how=$3 mode emulator="" sanitizers=""
  mode=${how%% *}
  case $mode in
    native) sanitizers="address,undefined" ;;
    emulated)
      emulator=${how#emulated }
      # AddressSanitizer does not run under qemu-user; UndefinedBehaviorSanitizer does.
      # mingw has neither.
      case $platform in win*) ;; *) sanitizers="undefined" ;; esac
      ;;
  esac
  local args=(-S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$(toolchain_of "$platform")"
    -DCMAKE_BUILD_TYPE=Debug -DQN_FAULT_INJECTION=ON -DQN_GTEST_FROM_SOURCE=ON
    -DQN_SANITIZERS="$sanitizers" -DCMAKE_CROSSCOMPILING_EMULATOR="${emulator// /;}")
  cmake "${args[@]}"
  local targets
  targets=$(build_targets "$platform")
  # shellcheck disable=SC2086
  cmake --build "$dir" -j "$JOBS" ${targets:+--target $targets}
}

build_and_test() {
  local platform=$1 dir=${BUILD_DIR:-build/$1} how mode emulator="" sanitizers=""
  how=$(probe "$platform")
  mode=${how%% *}
  if [ "$mode" = pe-loader ]; then
    win32_by_pe_loader "$how"
    return
  fi
  case $mode in
    native) sanitizers="address,undefined" ;;
    emulated)
      emulator=${how#emulated }
      # AddressSanitizer does not run under qemu-user; UndefinedBehaviorSanitizer does.
      # mingw has neither.
      case $platform in win*) ;; *) sanitizers="undefined" ;; esac
      ;;
  esac
  if [[ $how == "none its compiler"* ]]; then
    echo "$platform: skipped: ${how#none } (cannot build here)"
    return 0
  fi

  configure_and_build "$platform" "$dir" "$how"

  [ -z "${BUILD_ONLY:-}" ] || return 0
  if [ "$mode" = none ]; then
    echo "$platform: built; tests not run: ${how#none }"
    return 0
  fi
  echo "$platform: running the tests ${emulator:+under ${emulator%% *} }${sanitizers:+with ${sanitizers}}"
  ci_say "$platform"
  case $platform in win*) keep_wineserver "$emulator" ;; esac
  WINEDEBUG=-all run_ctest "$platform" "$dir" "$(ci_filter)"
  case $platform in
    win*) WINEDEBUG=-all $emulator "$dir/tools/qnhost.exe" inspect ;;
    *) $emulator "$dir/tools/qnhost" inspect ;;
  esac
}

# The macOS bundles (make macos, cmake/macos/run.sh) run in the emulator's own Mach-O loader:
# the x86_64 slice where the emulator is an x86-64 Linux program, the arm64 slice where its
# aarch64 build runs (under qemu-aarch64 here). Building them needs clang and ld64.lld.
probe_macos() {
  local arch=$1 how
  if ! command -v clang++ >/dev/null 2>&1 || ! { command -v ld64.lld || command -v ld64.lld-14; } >/dev/null 2>&1; then
    echo "none its compiler (clang with ld64.lld) is not installed"; return
  fi
  case $arch in
    x86_64)
      if [ "$(uname -m)" = x86_64 ] && [ "$(uname -s)" = Linux ]; then
        echo "native in the emulator's Mach-O loader"
      else
        echo "none the emulator runs x86_64 Mach-O code only as an x86-64 Linux program"
      fi
      ;;
    arm64)
      how=$(probe arm64)
      case $how in
        native | emulated*) echo "$how, in the aarch64 emulator's Mach-O loader" ;;
        *) echo "$how" ;;
      esac
      ;;
  esac
}

# Sourced (by cmake/dist.sh) for its functions alone.
if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  case ${1:-} in
    probe)
      for p in test32 win32 win64 arm64 armhf; do printf '%-7s %s\n' "$p" "$(probe "$p")"; done
      for a in x86_64 arm64; do printf '%-7s %s\n' "macos-$a" "$(probe_macos "$a")"; done
      ;;
    test32 | win32 | win64 | arm64 | armhf) build_and_test "$1" ;;
    # Only the build of a platform (cmake/macos/run.sh runs its tests against the bundles).
    arm64-build) BUILD_ONLY=1 build_and_test arm64 ;;
    *) echo "usage: $0 {test32|win32|win64|arm64|armhf|probe}" >&2; exit 2 ;;
  esac
fi
