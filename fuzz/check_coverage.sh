#!/usr/bin/env bash
# Every registered method and property must be driven by some fuzz target. Compares what the
# modules register (`qnhost inspect --json --verbose`, from a plain build: the fuzz build's
# modules carry libFuzzer's counters and load only into a fuzz target) with the union of the
# targets' lists (`<target> -driven`). Fails naming every registered entry no target drives
# and every listed entry nothing registers.
#
#   fuzz/check_coverage.sh [FUZZ_DIR] [PLAIN_BUILD_DIR]
set -euo pipefail
fuzz_dir=${1:-build/fuzz}
plain_dir=${2:-build/release}
jobs=${JOBS:-3}

if [ ! -x "$plain_dir/tools/qnhost" ] || [ ! -f "$plain_dir/build.ninja" ]; then
  cmake -S . -B "$plain_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQN_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$plain_dir" -j "$jobs" --target qnhost qn_modules >/dev/null

registered=$(mktemp) driven=$(mktemp)
trap 'rm -f "$registered" "$driven"' EXIT

"$plain_dir/tools/qnhost" inspect --json --verbose | python3 -c '
import json, sys
for module in json.load(sys.stdin)["modules"]:
    for c in module["classes"]:
        for m in c.get("methods", []):
            print(c["name"] + "." + m)
        for p in c.get("properties", []):
            print(c["name"] + ".property " + p["name"])
' | sort -u >"$registered"

targets=0
for t in "$fuzz_dir"/fuzz/fuzz_*; do
  [ -x "$t" ] && [ -f "$t" ] || continue
  "$t" -driven >>"$driven"
  targets=$((targets + 1))
done
if [ "$targets" -eq 0 ]; then
  echo "check_coverage: no fuzz targets in $fuzz_dir/fuzz" >&2
  exit 1
fi
sort -u -o "$driven" "$driven"

# The README's table: each class's row names exactly the targets whose lists drive it.
table=$(sed -n '/<!-- coverage table/,/<!-- end of coverage table/p' fuzz/README.md |
  sed -n 's/^| `\([A-Za-z]*\)` | \([^|]*\)|.*/\1 \2/p' | tr -d '`,')
table_problems=""
for class in $(cut -d. -f1 "$registered" | sort -u); do
  row=$(echo "$table" | awk -v c="$class" '$1 == c { $1 = ""; print }' | xargs -n1 | sort | xargs)
  actual=""
  for t in "$fuzz_dir"/fuzz/fuzz_*; do
    [ -x "$t" ] && [ -f "$t" ] || continue
    list=$("$t" -driven)
    case $'\n'"$list" in *$'\n'"$class."*) actual="$actual $(basename "$t")" ;; esac
  done
  actual=$(echo $actual | xargs -n1 | sort | xargs)
  if [ "$row" != "$actual" ]; then
    table_problems="$table_problems
  $class: fuzz/README.md names '${row}', the targets' lists say '${actual}'"
  fi
done

missing=$(comm -23 "$registered" "$driven")
stale=$(comm -13 "$registered" "$driven")
status=0
if [ -n "$missing" ]; then
  echo "check_coverage: registered but driven by no fuzz target:" >&2
  echo "$missing" | sed 's/^/  /' >&2
  status=1
fi
if [ -n "$stale" ]; then
  echo "check_coverage: listed by a fuzz target but not registered:" >&2
  echo "$stale" | sed 's/^/  /' >&2
  status=1
fi
if [ -n "$table_problems" ]; then
  echo "check_coverage: the table in fuzz/README.md does not match the targets:$table_problems" >&2
  status=1
fi
if [ "$status" -eq 0 ]; then
  echo "check_coverage: all $(wc -l <"$registered") registered methods and properties are driven ($targets targets)"
fi
exit "$status"
