#!/usr/bin/env bash
# dist.sh - make dist: the release a user installs, in dist/:
#
#   <Name>.xojo_plugin        one package per module: <Name>/Build Resources/<platform>/<binary>
#   QnCollections-<V>.zip     the packages, the reference and the changelog
#   manifest.json             per package every file, its platform, architecture, size, SHA-256
#   SHA256SUMS                of all of the above
#
# Every module is built in Release (optimised, stripped, no fault injection, no sanitizers) for
# every platform whose compiler this machine has, with the toolchains of cmake/target.sh; the
# others are left out and listed. Packing is reproducible: entries in name order, every one
# dated by the commit (SOURCE_DATE_EPOCH when set), the same modes whatever the disk says, and
# the Windows linker's time stamp left out; the same commit gives the same bytes.
#
# DIST_PLATFORMS="linux-x86-64 windows-x86-64" (keys from the table below) builds a subset, as
# CI does to stay within its time; the others are listed as left out. Linux x86-64 is always
# built: the packer and the check run there.
#
# macOS: the universal bundles (cmake/macos/bundles.sh) go in as "Mac Universal" where clang
# and ld64.lld are installed; otherwise macOS is listed as not built.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=cmake/target.sh
source cmake/target.sh

JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
VERSION=$(head -n1 VERSION)
OUT=${DIST_DIR:-dist}
WORK=${DIST_BUILD:-build/dist}
MACOS_DIR=$WORK/macos
EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 1766016000)}

# key | platform folder | cmake/target.sh name ("native": this machine's compiler) | architecture
PLATFORMS=(
  "linux-x86-64|Linux x86-64|native|x86-64"
  "linux-x86|Linux X86|test32|x86 (32-bit)"
  "linux-arm64|Linux arm64|arm64|arm64"
  "linux-arm|Linux ARM|armhf|ARM (32-bit, hard float)"
  "windows|Windows|win32|x86 (32-bit)"
  "windows-x86-64|Windows x86-64|win64|x86-64"
)

built=()      # "key|folder|architecture|extension"
not_built=("Windows arm64|this machine has no compiler for it (mingw-w64 here builds x86 only)")  # "folder|reason"

build_platform() {
  local key=$1 target=$2 dir=$WORK/$1 args
  args=(-S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQN_BUILD_TESTS=OFF -DQN_RELEASE_PACKAGE=ON
    -DQN_FAULT_INJECTION=OFF -DQN_SANITIZE=OFF -DQN_SANITIZERS= -DCMAKE_CROSSCOMPILING_EMULATOR=)
  [ "$target" = native ] || args+=(-DCMAKE_TOOLCHAIN_FILE="$(toolchain_of "$target")")
  cmake "${args[@]}" >"$WORK/$key.log" 2>&1 && cmake --build "$dir" -j "$JOBS" --target qn_modules qnhost \
    >>"$WORK/$key.log" 2>&1
}

mkdir -p "$WORK"
for entry in "${PLATFORMS[@]}"; do
  IFS='|' read -r key folder target arch <<<"$entry"
  if [ -n "${DIST_PLATFORMS:-}" ] && [ "$key" != linux-x86-64 ] && [[ " $DIST_PLATFORMS " != *" $key "* ]]; then
    not_built+=("$folder|left out of this run (DIST_PLATFORMS=$DIST_PLATFORMS)")
    continue
  fi
  if [ "$target" != native ]; then
    cc=$(compiler_of "$target")
    if ! command -v "${cc%% *}" >/dev/null 2>&1; then
      not_built+=("$folder|its compiler ${cc%% *} is not installed")
      continue
    fi
  fi
  echo "dist: building $folder ($WORK/$key)"
  if ! build_platform "$key" "$target"; then
    tail -n 20 "$WORK/$key.log" >&2
    echo "dist: the $folder build failed (log: $WORK/$key.log)" >&2
    exit 1
  fi
  case $key in windows*) ext=.dll ;; *) ext=.so ;; esac
  built+=("$key|$folder|$arch|$ext")
done
# The packer runs here, so it comes from this machine's build.
cmake --build "$WORK/linux-x86-64" -j "$JOBS" --target qnpack >>"$WORK/linux-x86-64.log" 2>&1
QNPACK=$WORK/linux-x86-64/tools/qnpack

# The modules are those of this machine's build.
mapfile -t MODULES < <(cd "$WORK/linux-x86-64/modules" && ls -- *.so | sed 's/\.so$//' | LC_ALL=C sort)

# macOS: the universal bundles, built with the same sources as the native build (its
# modules.manifest) where clang and LLVM's Mach-O linker are installed.
if [ -n "${DIST_PLATFORMS:-}" ] && [[ " $DIST_PLATFORMS " != *" macos "* ]]; then
  not_built+=("Mac Universal|left out of this run (DIST_PLATFORMS=$DIST_PLATFORMS)")
elif [[ $(probe_macos x86_64) == "none its compiler"* ]]; then
  not_built+=("Mac Universal|$(probe_macos x86_64 | cut -d' ' -f2-)")
else
  echo "dist: building Mac Universal ($MACOS_DIR)"
  if ! bash cmake/macos/bundles.sh "$WORK/linux-x86-64/modules.manifest" "$MACOS_DIR" release \
    >"$WORK/macos.log" 2>&1; then
    tail -n 20 "$WORK/macos.log" >&2
    echo "dist: the Mac Universal build failed (log: $WORK/macos.log)" >&2
    exit 1
  fi
  built+=("macos|Mac Universal|x86-64 + arm64|.bundle")
fi

binary_of() {  # key extension module
  if [ "$1" = macos ]; then echo "$MACOS_DIR/$3$2"; else echo "$WORK/$1/modules/$3$2"; fi
}

stage=$WORK/stage
rm -rf "$stage" "$OUT"
mkdir -p "$stage" "$OUT"
for m in "${MODULES[@]}"; do
  for entry in "${built[@]}"; do
    IFS='|' read -r key folder arch ext <<<"$entry"
    mkdir -p "$stage/$m/Build Resources/$folder"
    cp "$(binary_of "$key" "$ext" "$m")" "$stage/$m/Build Resources/$folder/$m$ext"
  done
  "$QNPACK" "$OUT/$m.xojo_plugin" "$stage" "$EPOCH" "$m"
done

release=QnCollections-$VERSION
rm -rf "$WORK/release"
mkdir -p "$WORK/release/$release/packages"
cp "$OUT"/*.xojo_plugin "$WORK/release/$release/packages/"
mkdir -p "$WORK/release/$release/docs"
cp -r docs/reference docs/behaviour.md docs/host.md "$WORK/release/$release/docs/"
cp CHANGELOG.md "$WORK/release/$release/"
"$QNPACK" "$OUT/$release.zip" "$WORK/release" "$EPOCH" "$release"

json() { printf '"%s"' "$(printf '%s' "$1" | sed 's/\\/\\\\/g; s/"/\\"/g')"; }
sha() { sha256sum "$1" | cut -d' ' -f1; }
size() { stat -c %s "$1"; }
{
  printf '{\n  "name": "Qn collections",\n  "version": %s,\n  "platforms": [' "$(json "$VERSION")"
  sep=""
  for entry in "${built[@]}"; do
    IFS='|' read -r key folder arch ext <<<"$entry"
    printf '%s\n    {"platform": %s, "architecture": %s, "built": true}' "$sep" "$(json "$folder")" "$(json "$arch")"
    sep=","
  done
  for entry in "${not_built[@]}"; do
    IFS='|' read -r folder reason <<<"$entry"
    printf '%s\n    {"platform": %s, "built": false, "reason": %s}' "$sep" "$(json "$folder")" "$(json "$reason")"
    sep=","
  done
  printf '\n  ],\n  "packages": ['
  sep=""
  for m in "${MODULES[@]}"; do
    printf '%s\n    {"file": %s, "size": %s, "sha256": "%s", "files": [' "$sep" "$(json "$m.xojo_plugin")" \
      "$(size "$OUT/$m.xojo_plugin")" "$(sha "$OUT/$m.xojo_plugin")"
    fsep=""
    for entry in "${built[@]}"; do
      IFS='|' read -r key folder arch ext <<<"$entry"
      f="$stage/$m/Build Resources/$folder/$m$ext"
      printf '%s\n      {"path": %s, "platform": %s, "architecture": %s, "size": %s, "sha256": "%s"}' "$fsep" \
        "$(json "$m/Build Resources/$folder/$m$ext")" "$(json "$folder")" "$(json "$arch")" "$(size "$f")" "$(sha "$f")"
      fsep=","
    done
    printf '\n    ]}'
    sep=","
  done
  printf '\n  ],\n  "release": {"file": %s, "size": %s, "sha256": "%s"}\n}\n' "$(json "$release.zip")" \
    "$(size "$OUT/$release.zip")" "$(sha "$OUT/$release.zip")"
} >"$OUT/manifest.json"
(cd "$OUT" && sha256sum -- *.xojo_plugin "$release.zip" manifest.json >SHA256SUMS)

echo "dist: ${#MODULES[@]} packages, $release.zip, manifest.json and SHA256SUMS in $OUT/"
for entry in "${built[@]}"; do
  IFS='|' read -r key folder arch ext <<<"$entry"
  echo "dist:   built      $folder"
done
for entry in "${not_built[@]}"; do
  IFS='|' read -r folder reason <<<"$entry"
  echo "dist:   not built  $folder: $reason"
done
