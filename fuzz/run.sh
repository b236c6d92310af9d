#!/usr/bin/env bash
# Builds the fuzzers with clang 14 (libFuzzer, ASan, UBSan) and runs them,
# one after the other.
#
#   fuzz/run.sh [SECONDS [FUZZER...]]   run each FUZZER for SECONDS (default
#                                       60; fuzzers: parse, analysis; default
#                                       both)
#
# Environment: TOLVA_FUZZ_BUILD, the build folder (default build/fuzz);
# TOLVA_FUZZ_JOBS, parallel fuzzing processes (default 1).
#
# The seed corpus is written into the build folder on the first run: a few
# hundred small files sampled from the standard library of /usr/bin/python3.
# The parser fuzzer adds the IPython cells of fuzz/ipython_seeds (every input
# is parsed in both modes); the analysis fuzzer adds the analysis fixtures of
# tests/corpus/analysis/fixtures and the example project, and its dictionary
# fuzz/analysis.dict to fuzz/python.dict.
# Each fuzzer NAME keeps the inputs it finds in $TOLVA_FUZZ_BUILD/NAME/corpus,
# its crashes in $TOLVA_FUZZ_BUILD/NAME/artifacts and the logs of parallel
# jobs in $TOLVA_FUZZ_BUILD/NAME/fuzz-N.log. Exit status: non-zero when a
# fuzzer found a crash, a hang, a FatalError or a broken invariant.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
fuzzers=("$@")
if [ "${#fuzzers[@]}" -eq 0 ]; then fuzzers=(parse analysis); fi
for name in "${fuzzers[@]}"; do
  case "$name" in
    parse | analysis) ;;
    *) echo "fuzz/run.sh: no fuzzer '$name' (parse, analysis)" >&2; exit 2 ;;
  esac
done
build=$(realpath -m "${TOLVA_FUZZ_BUILD:-build/fuzz}")
jobs=${TOLVA_FUZZ_JOBS:-1}
root=$PWD

cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"

if [ ! -d "$build/seeds" ]; then
  /usr/bin/python3 - "$build/seeds" <<'PY'
import os, shutil, sys, sysconfig
out = sys.argv[1]
os.makedirs(out + ".tmp", exist_ok=True)
lib = sysconfig.get_paths()["stdlib"]
small = []
for root, dirs, files in os.walk(lib):
    dirs[:] = sorted(d for d in dirs if d not in ("site-packages", "dist-packages", "__pycache__"))
    for name in sorted(files):
        path = os.path.join(root, name)
        if name.endswith(".py") and 0 < os.path.getsize(path) <= 4096:
            small.append(path)
step = max(1, len(small) // 300)
for i, path in enumerate(small[::step][:300]):
    shutil.copyfile(path, os.path.join(out + ".tmp", f"seed_{i:03d}.py"))
os.rename(out + ".tmp", out)
PY
fi

parallel=()
if [ "$jobs" -gt 1 ]; then parallel=(-jobs="$jobs" -workers="$jobs"); fi
status=0
for name in "${fuzzers[@]}"; do
  work="$build/$name"
  rm -f "$work"/fuzz-*.log
  mkdir -p "$work/corpus" "$work/artifacts"
  case "$name" in
    parse)
      dict="$root/fuzz/python.dict"
      extra_seeds=("$root/fuzz/ipython_seeds")
      ;;
    analysis)
      dict="$work/dict"
      cat "$root/fuzz/python.dict" "$root/fuzz/analysis.dict" > "$dict"
      extra_seeds=("$root/tests/corpus/analysis/fixtures" "$root/examples/feature_project/shop")
      ;;
  esac
  echo "fuzz/run.sh: ${name}_fuzzer for $seconds s"
  # Parallel jobs write their logs (fuzz-N.log) into the working folder.
  (cd "$work" && "$build/${name}_fuzzer" "${parallel[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
    -max_len=65536 -dict="$dict" -print_final_stats=1 -artifact_prefix=artifacts/ corpus "$build/seeds" \
    "${extra_seeds[@]}") || {
    status=1
    # A finding is in the log of the job that made it.
    if [ "$jobs" -gt 1 ]; then grep -l -E 'ERROR|SUMMARY|_fuzzer: ' "$work"/fuzz-*.log | xargs -r tail -n 60; fi
  }
done
exit "$status"
