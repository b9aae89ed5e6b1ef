#!/usr/bin/env bash
# bundles.sh MANIFEST OUTDIR FLAVOUR - the modules as macOS plug-in bundles (Mach-O MH_BUNDLE),
# one universal file per module with an x86_64 and an arm64 slice, built with Debian's clang
# and LLVM's Mach-O linker; no SDK: the C headers the modules include come from include/ here
# and the system library is the text stub libSystem.tbd.
#
#   MANIFEST  modules.manifest of a configured build (one line per module: name, kind, sources)
#   OUTDIR    gets <Module>.bundle (universal) and x86_64/, arm64/ (the thin slices)
#   FLAVOUR   release: the suite's modules as shipped (NDEBUG, no test hooks)
#             test:    also the emulator's test modules, with assertions and the allocation
#                      gate the tests use to make allocations fail, like every test build
#
# The build is a generated Ninja file, so a second run rebuilds only what changed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
manifest=$1 out=$2 flavour=$3
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# The tools, by Debian's versioned names where the plain ones are missing.
tool() {
  local t
  for t in "$@"; do
    if command -v "$t" >/dev/null 2>&1; then command -v "$t"; return 0; fi
  done
  echo "bundles.sh: needs $1 (apt-get install clang lld llvm)" >&2
  exit 1
}
CXX=$(tool clang++ clang++-14)
LD=$(tool ld64.lld ld64.lld-14)
LIPO=$(tool llvm-lipo llvm-lipo-14)
NINJA=$(tool ninja)

# The oldest systems the files declare: 10.13 for Intel Macs, 11.0 (the first) for Apple silicon.
declare -A TARGET=([x86_64]=x86_64-apple-macos10.13 [arm64]=arm64-apple-macos11)
declare -A MIN=([x86_64]=10.13 [arm64]=11.0)

flags="-std=c++20 -fPIC -fvisibility=hidden -fvisibility-inlines-hidden -fno-exceptions -fno-rtti"
# Only the compiler's own headers and ours: nothing of this machine's C library leaks in.
flags+=" -nostdinc++ -nostdlibinc -isystem $here/include -I $root"
# No stack protector: it would import the system's guard and failure handler for nothing
# the Linux and Windows builds have.
flags+=" -fno-stack-protector -Wall -Wextra -Wno-missing-field-initializers"
# The host calls a module on the application's one thread, so a function's static needs no
# lock on first use; the lock would import the C++ runtime's guard functions (libc++abi).
flags+=" -fno-threadsafe-statics"
[ "${QN_WERROR:-}" = ON ] && flags+=" -Werror"
case $flavour in
  release) flags+=" -O2 -DNDEBUG"; kinds="suite" ;;
  test) flags+=" -O1 -DQN_FAULT_INJECTION=1"; kinds="suite test" ;;
  *) echo "bundles.sh: flavour is release or test" >&2; exit 2 ;;
esac

mkdir -p "$out"
ninja_file=$out/build.ninja
{
  echo "ninja_required_version = 1.5"
  for arch in x86_64 arm64; do
    echo "rule cc_$arch"
    echo "  command = $CXX -target ${TARGET[$arch]} $flags -MD -MF \$out.d -c \$in -o \$out"
    echo "  depfile = \$out.d"
    echo "  deps = gcc"
    echo "  description = CXX $arch \$out"
    echo "rule link_$arch"
    echo "  command = $LD -arch $arch -bundle -platform_version macos ${MIN[$arch]} ${MIN[$arch]} -dead_strip" \
      "-exported_symbol _REALPluginMain -o \$out \$in $here/libSystem.tbd"
    echo "  description = LINK $arch \$out"
  done
  echo "rule lipo"
  echo "  command = $LIPO -create \$in -output \$out"
  echo "  description = LIPO \$out"
  while read -r name kind sources; do
    [ -n "$name" ] || continue
    case " $kinds " in *" $kind "*) ;; *) continue ;; esac
    slices=""
    for arch in x86_64 arm64; do
      objects=""
      for src in $sources "$root/common/plugin.cpp"; do
        rel=${src#"$root"/}
        obj="obj/$arch/$name/${rel//\//_}.o"
        echo "build $obj: cc_$arch $src"
        objects+=" $obj"
      done
      echo "build $arch/$name.bundle: link_$arch$objects | $here/libSystem.tbd"
      slices+=" $arch/$name.bundle"
    done
    echo "build $name.bundle: lipo$slices"
  done <"$manifest"
} >"$ninja_file.new"
mv "$ninja_file.new" "$ninja_file"
"$NINJA" -C "$out" -j "$JOBS"
