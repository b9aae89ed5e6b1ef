#!/usr/bin/env bash
# dist_check.sh - loads every binary of every package in dist/ that this machine can run: for
# each platform built, that platform's own qnhost (from the dist build) inspects all the
# packages together, natively, under qemu-user or under wine as cmake/target.sh's probe
# decides, and must load one module per package with no problem. Then a package whose platform
# folder was renamed must be refused with a one-line reason. Fails on the first fault.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=cmake/target.sh
source cmake/target.sh

OUT=${DIST_DIR:-dist}
WORK=${DIST_BUILD:-build/dist}
mapfile -t packages < <(ls "$OUT"/*.xojo_plugin)
[ ${#packages[@]} -gt 0 ] || { echo "dist-check: no packages in $OUT/ (make dist)" >&2; exit 1; }

# Every package lists the same platform folders (those of the manifest's built platforms).
expected=$(unzip -Z1 "${packages[0]}" | awk -F/ 'NF == 4 && $4 != "" { print $3 }' | LC_ALL=C sort)
for p in "${packages[@]}"; do
  name=$(basename "$p" .xojo_plugin)
  layout=$(unzip -Z1 "$p" | grep -v '/$' | LC_ALL=C sort)
  want=$(while read -r folder; do
    case $folder in Windows*) ext=.dll ;; Mac*) ext=.bundle ;; *) ext=.so ;; esac
    echo "$name/Build Resources/$folder/$name$ext"
  done <<<"$expected" | LC_ALL=C sort)
  if [ "$layout" != "$want" ]; then
    echo "dist-check: $p does not hold <Name>/Build Resources/<platform>/<binary> for every platform:" >&2
    diff <(echo "$want") <(echo "$layout") >&2 || true
    exit 1
  fi
done

ran=0
run_platform() {  # key target-name folder: inspect every package with that platform's qnhost
  local key=$1 target=$2 folder=$3 how emulator="" exe out status=0
  exe=$WORK/$key/tools/qnhost
  case $key in windows*) exe=$exe.exe ;; esac
  # Only the platforms this release holds (a build folder may be left from an earlier run).
  grep -qxF "$folder" <<<"$expected" || return 0
  [ -f "$exe" ] || { echo "dist-check: $key: no qnhost in $WORK/$key" >&2; exit 1; }
  if [ "$target" = native ]; then
    how=native
  else
    how=$(probe "$target")
    case $how in
      native) ;;
      emulated*) emulator=${how#emulated } ;;
      *) echo "dist-check: $key: not run: ${how#none }"; return 0 ;;
    esac
  fi
  # (A Windows qnhost ends its lines with CR LF.)
  out=$(WINEDEBUG=-all $emulator "$exe" inspect "${packages[@]}" 2>&1 | tr -d '\r'; exit "${PIPESTATUS[0]}") ||
    status=$?
  if [ "$status" -ne 0 ] || ! grep -q "^${#packages[@]} module(s), 0 problem(s)$" <<<"$out"; then
    echo "$out" | grep -E '^qnhost:|problem|FAILED' >&2 || true
    echo "dist-check: $key: the packages did not all load (exit $status)" >&2
    exit 1
  fi
  echo "dist-check: $key: ${#packages[@]} packages loaded and checked (${emulator:-natively})"
  ran=$((ran + 1))
}
run_platform linux-x86-64 native "Linux x86-64"
run_platform linux-x86 test32 "Linux X86"
run_platform linux-arm64 arm64 "Linux arm64"
run_platform linux-arm armhf "Linux ARM"
run_platform windows win32 "Windows"
run_platform windows-x86-64 win64 "Windows x86-64"

# The macOS bundles: this machine's qnhost loads them with the emulator's own Mach-O loader.
if grep -qxF "Mac Universal" <<<"$expected"; then
  mac=$WORK/mac-check
  rm -rf "$mac"
  mkdir -p "$mac"
  for p in "${packages[@]}"; do unzip -q -o "$p" "*/Build Resources/Mac Universal/*" -d "$mac"; done
  status=0
  out=$("$WORK/linux-x86-64/tools/qnhost" inspect "$mac"/*/"Build Resources/Mac Universal"/*.bundle 2>&1) || status=$?
  if [ "$status" -ne 0 ] || ! grep -q "^${#packages[@]} module(s), 0 problem(s)$" <<<"$out"; then
    echo "$out" | grep -E '^qnhost:|problem' >&2 || true
    echo "dist-check: Mac Universal: the bundles did not all load (exit $status)" >&2
    exit 1
  fi
  echo "dist-check: Mac Universal: ${#packages[@]} bundles loaded and checked (x86_64 slice, emulator's own loader)"
  ran=$((ran + 1))
fi

# A package with its platform folder renamed is refused in one line.
broken=$WORK/broken
rm -rf "$broken"
mkdir -p "$broken"
(cd "$broken" && unzip -q "$OLDPWD/$OUT/QnObjectArray.xojo_plugin" &&
  mv "QnObjectArray/Build Resources/Linux x86-64" "QnObjectArray/Build Resources/Linux x86_64")
"$WORK/linux-x86-64/tools/qnpack" "$broken/QnObjectArray.xojo_plugin" "$broken" 0 QnObjectArray
status=0
out=$("$WORK/linux-x86-64/tools/qnhost" inspect "$broken/QnObjectArray.xojo_plugin" 2>&1) || status=$?
if [ "$status" -eq 0 ] || ! grep -q "^qnhost: .*is not a platform folder the host reads" <<<"$out"; then
  echo "$out" >&2
  echo "dist-check: a package with a renamed platform folder was not refused" >&2
  exit 1
fi
echo "dist-check: a renamed platform folder is refused: $(grep '^qnhost:' <<<"$out" | cut -c1-150)"
echo "dist-check: $ran platform(s) ran every package"
