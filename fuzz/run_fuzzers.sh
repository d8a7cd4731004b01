#!/usr/bin/env bash
# Runs every libFuzzer target for SECONDS seconds each, one after the other,
# on a scratch copy of its seed corpus (fuzz/corpus/<name>/ is only read).
#
#   fuzz/run_fuzzers.sh SECONDS [BUILD_DIR]
#
# BUILD_DIR defaults to build/. When it was not configured with fuzzing it
# is configured with clang, -DVEK_FUZZ=ON and -DVEK_SANITIZE=ON. The targets
# and their flags come from BUILD_DIR/fuzz/fuzzers.txt (fuzz/CMakeLists.txt).
# Crashes, leaks, time-outs and out-of-memory inputs are written to
# BUILD_DIR/fuzz-findings/<target>/ and the script exits non-zero; new
# corpus entries stay in a scratch folder that is removed at the end unless
# VEK_FUZZ_KEEP_CORPUS=1 is set. Extra libFuzzer flags can be passed in
# VEK_FUZZ_FLAGS (for example "-jobs=2 -workers=2").
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 SECONDS [BUILD_DIR]" >&2
  exit 2
fi
seconds="$1"
build="${2:-$root/build}"

list="$build/fuzz/fuzzers.txt"
if [ ! -f "$list" ]; then
  source "$root/scripts/common.sh"
  vek_install_packages
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Debug -DVEK_SANITIZE=ON -DVEK_FUZZ=ON >/dev/null
fi
scratch="$(mktemp -d "${TMPDIR:-/tmp}/vek-fuzz-run-XXXXXX")"
mapfile -t targets < <(cut -d' ' -f1 "$list")
if ! cmake --build "$build" --target "${targets[@]}" >"$scratch/build.log" 2>&1; then
  cat "$scratch/build.log" >&2
  rm -rf "$scratch"
  exit 1
fi
cleanup() {
  if [ "${VEK_FUZZ_KEEP_CORPUS:-0}" = 1 ]; then
    echo "scratch corpora kept in $scratch"
  else
    rm -rf "$scratch"
  fi
}
trap cleanup EXIT

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

status=0
run() {
  local target="$1" corpus="$2"; shift 2
  local work="$scratch/$corpus" findings="$build/fuzz-findings/$target"
  mkdir -p "$work" "$findings"
  cp -a "$root/fuzz/corpus/$corpus/." "$work/"
  rm -f "$work/.gitattributes"
  echo "== $target: ${seconds}s on a copy of fuzz/corpus/$corpus"
  # TMPDIR: the target's private folders go into the scratch folder too.
  if TMPDIR="$scratch" "$build/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$findings/" "$@" ${VEK_FUZZ_FLAGS:-} "$work" \
      </dev/null >"$scratch/$target.log" 2>&1; then
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|Done )' "$scratch/$target.log" || true
    echo "   corpus: $(ls "$work" | wc -l) inputs"
  else
    status=1
    tail -n 60 "$scratch/$target.log"
    cp "$scratch/$target.log" "$findings/"
    echo "!! $target failed; input and log in $findings" >&2
  fi
}

# Each line: target corpus [flags...] (written by fuzz/CMakeLists.txt).
while read -r -a line; do
  [ ${#line[@]} -ge 2 ] && run "${line[@]}"
done <"$list"
exit "$status"
