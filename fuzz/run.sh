#!/usr/bin/env bash
# run.sh FUZZ_DIR SECONDS TARGET... - replay each target's fuzz/regressions/, then fuzz it for
# SECONDS with its own corpus; prints one result line per target and fails if any failed.
set -uo pipefail
cd "$(dirname "$0")/.."
dir=$1 seconds=$2
shift 2

failed=() summary=()
for t in "$@"; do
  result=passed
  if compgen -G "fuzz/regressions/$t/*" >/dev/null; then
    echo "== $t: replaying fuzz/regressions/$t"
    "$dir/fuzz/$t" fuzz/regressions/"$t"/* || result="failed (a regression input)"
  fi
  if [ "$result" = passed ]; then
    mkdir -p "$dir/corpus/$t"
    echo "== $t: fuzzing for $seconds s"
    "$dir/fuzz/$t" -max_total_time="$seconds" -artifact_prefix="$dir/$t-" "$dir/corpus/$t" ||
      result="failed (exit $?, see $dir/$t-*)"
  fi
  summary+=("$t: $result")
  [ "$result" = passed ] || failed+=("$t")
done

echo "== fuzz results"
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "== failed: ${failed[*]}"
  exit 1
fi
