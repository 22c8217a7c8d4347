#!/usr/bin/env bash
# Runs every fuzz harness of a fuzz build for a bounded time and fails on any
# crash, sanitizer report or harness check.
#   scripts/run-fuzz.sh BUILD_DIR [SECONDS_PER_HARNESS [SECONDS_PER_PARSER]]
# The small parser harnesses (port name, UTF-16 path, the report scan,
# uhfctl's readers, the firmware image) run for SECONDS_PER_PARSER, by default a third of
# SECONDS_PER_HARNESS.
# The seed corpus comes from BUILD_DIR/fuzz/corpus (written by the build)
# and from the seeds committed under fuzz/seeds/<harness>;
# what a run adds goes to BUILD_DIR/fuzz/grown/<harness> and is kept for the
# next run.  Crashing inputs land in BUILD_DIR/fuzz/artifacts.
set -uo pipefail
build=${1:?usage: run-fuzz.sh BUILD_DIR [SECONDS]}
seconds=${2:-30}
parser_seconds=${3:-$(( seconds / 3 > 0 ? seconds / 3 : 1 ))}
dir="$(cd "$build/fuzz" && pwd)"
src="$(cd "$(dirname "$0")/.." && pwd)"
status=0
mkdir -p "$dir/artifacts"
for harness in receive replies epc port_name path report_scan uhfctl firmware_image; do
  case $harness in
    port_name|path|report_scan|uhfctl|firmware_image) time=$parser_seconds ;;
    *) time=$seconds ;;
  esac
  exe="$dir/${harness}_fuzzer"
  seeds=()
  for d in "$dir/corpus/$harness" "$src/fuzz/seeds/$harness"; do
    [ -d "$d" ] && seeds+=("$d")
  done
  if [ ${#seeds[@]} -eq 0 ]; then
    echo "fuzz: ${harness}_fuzzer FAILED: no seed corpus"
    status=1
    continue
  fi
  work="$dir/grown/$harness"
  log="$dir/${harness}_fuzzer.log"
  mkdir -p "$work"
  echo "fuzz: ${harness}_fuzzer for ${time} s"
  # From the grown-corpus directory: the sensitivity test writes its data file
  # into the working directory.
  (cd "$dir/grown" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$exe" -max_total_time="$time" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/${harness}-" "$work" "${seeds[@]}" >"$log" 2>&1)
  rc=$?
  coverage=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+')
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  if [ $rc -ne 0 ] || grep -qE 'ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|runtime error:|_fuzzer: ' "$log"; then
    echo "fuzz: ${harness}_fuzzer FAILED (exit $rc), see $log:"
    grep -E 'ERROR|runtime error|_fuzzer: |SUMMARY|Test unit written' "$log" | head -20
    status=1
  else
    echo "fuzz: ${harness}_fuzzer ok: ${execs:-?} executions, ${coverage:-cov: ? ft: ?}"
  fi
done
exit $status
