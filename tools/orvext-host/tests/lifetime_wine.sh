#!/usr/bin/env bash
# The Windows program's workers end with their parent (the job object that
# holds them is closed with it) when the parent is killed outright in the
# middle of --runs; the worker directory it left is removed by the next
# run.
# usage: lifetime_wine.sh WINE_RUN PROGRAM.exe SCENARIO.json WORK_DIR
set -euo pipefail
set -m
wine_run=$1 host=$2 scenario=$3 dir=$4
rm -rf "$dir"
mkdir -p "$dir"
# A scenario of a name of its own tells this test's workers from others'.
own=$dir/lifetime-$$.json
cp "$scenario" "$own"
parent="" workers=""
cleanup() {
  for p in $parent $workers; do kill -KILL "$p" 2>/dev/null || true; done
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
our_workers() { pgrep -f -- "lifetime-$$\.json.* --worker " | tr '\n' ' ' || true; }

"$wine_run" "$host" "$own" --runs 40000 --jobs 2 >/dev/null 2>"$dir/err" &
parent=$!
for _ in $(seq 300); do
  workers=$(our_workers)
  [ "$(wc -w <<<"$workers")" -eq 2 ] && break
  sleep 0.1
done
[ "$(wc -w <<<"$workers")" -eq 2 ] || fail "the two workers did not start: $(cat "$dir/err")"
sleep 1  # both have written runs
result=$(pgrep -af -- "lifetime-$$\.json.* --worker " | head -n 1 | sed -E 's/.*--result ([^ ]*).*/\1/')
worker_dir=$("$wine_run" winepath -u "${result%\\*}" 2>/dev/null)
[ -d "$worker_dir" ] || fail "no worker directory $worker_dir (from $result)"

kill -KILL "$parent"
wait "$parent" 2>/dev/null || true
for _ in $(seq 10); do
  [ -z "$(our_workers)" ] && break
  sleep 0.1
done
[ -z "$(our_workers)" ] || fail "a second after the parent was killed, its workers $(our_workers) still run"

"$wine_run" "$host" "$own" --runs 3 --jobs 2 >/dev/null 2>"$dir/err" || fail "the next run: $(cat "$dir/err")"
[ ! -e "$worker_dir" ] || fail "the next run kept the killed parent's worker directory $worker_dir"
echo "lifetime under Wine: the workers ended with their killed parent; the next run removed its directory"
