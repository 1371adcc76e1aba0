#!/usr/bin/env bash
# The processes of --runs live and die together and leave nothing behind,
# however the parent ends: killed outright (SIGKILL), asked to stop
# (SIGTERM, SIGHUP, SIGINT, to it alone or to its whole process group); a
# worker directory a killed parent left is removed by the next run; a
# temporary directory that cannot take the workers' directory refuses the
# command before any work; and a full file system (a small tmpfs, as root)
# loses the runs it could not keep and says so, and leaves no part of an
# output file.
# usage: lifetime.sh PROGRAM SCENARIO.json WORK_DIR
set -euo pipefail
set -m  # background commands in their own process groups, SIGINT not ignored
host=$1 scenario=$2 dir=$3
rm -rf "$dir"
mkdir -p "$dir/tmp"
export TMPDIR=$dir/tmp
mounted=()
started=()
cleanup() {
  for p in "${started[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  for m in "${mounted[@]}"; do umount "$m" 2>/dev/null || true; done
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A process that has ended, or is a zombie nobody reaped yet.
gone() { [ ! -e "/proc/$1" ] || [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" = Z ]; }

# Starts a long --runs of two workers and waits until both have written.
start_runs() {
  "$host" "$scenario" --runs 20000 --jobs 2 >"$dir/out" 2>"$dir/err" &
  parent=$!
  started+=("$parent")
  for _ in $(seq 200); do
    n=$(find "$TMPDIR" -name 'worker-*.part' -size +0 2>/dev/null | wc -l)
    [ "$n" -eq 2 ] && break
    sleep 0.1
  done
  [ "$n" -eq 2 ] || fail "the workers did not start: $(cat "$dir/err")"
  workers=$(pgrep -P "$parent" | tr '\n' ' ')
  [ -n "$workers" ] || fail "no worker process of $parent"
}

# Within a second of the parent's end: no worker, nothing in TMPDIR.
expect_nothing_left() {
  local what=$1
  for _ in $(seq 10); do
    left=""
    for w in $workers; do gone "$w" || left+=" $w"; done
    [ -z "$left" ] && [ -z "$(ls -A "$TMPDIR")" ] && return 0
    sleep 0.1
  done
  fail "$what: a second later, workers$left still run, and $TMPDIR holds: $(ls -A "$TMPDIR")"
}

start_runs
kill -KILL "$parent"
wait "$parent" 2>/dev/null || true
expect_nothing_left "parent killed with SIGKILL"

for case in "TERM 143 parent" "HUP 129 parent" "INT 130 parent" "INT 130 group" "TERM 143 group"; do
  read -r sig status target <<<"$case"
  start_runs
  if [ "$target" = group ]; then kill -"$sig" -- -"$parent"; else kill -"$sig" "$parent"; fi
  st=0
  wait "$parent" 2>/dev/null || st=$?
  [ "$st" -eq "$status" ] || fail "SIG$sig to the $target: exit status $st, expected $status: $(cat "$dir/err")"
  expect_nothing_left "SIG$sig to the $target"
done

# A stale directory (its process is gone) goes; a live process's stays.
sleep 0 &
dead=$!
wait "$dead"
mkdir "$TMPDIR/orvext-host-$dead-AbCdEf" "$TMPDIR/orvext-host-$$-GhIjKl"
echo half > "$TMPDIR/orvext-host-$dead-AbCdEf/worker-1.part"
"$host" "$scenario" --runs 3 --jobs 2 >/dev/null
[ ! -e "$TMPDIR/orvext-host-$dead-AbCdEf" ] || fail "the stale worker directory of process $dead was kept"
[ -d "$TMPDIR/orvext-host-$$-GhIjKl" ] || fail "the worker directory of the live process $$ was removed"
rmdir "$TMPDIR/orvext-host-$$-GhIjKl"

# No temporary directory to work in: refused before any work.
st=0
TMPDIR=$dir/none "$host" "$scenario" --runs 3 >"$dir/out" 2>"$dir/err" || st=$?
[ "$st" -eq 1 ] && [ ! -s "$dir/out" ] &&
  grep -q "cannot make the worker directory $dir/none/orvext-host-.*: No such file or directory; nothing was run" \
    "$dir/err" || fail "a missing TMPDIR: exit status $st, $(cat "$dir/out" "$dir/err")"

# A full file system and a read-only one: only as root, who can mount.
if [ "$(id -u)" -ne 0 ]; then
  echo "lifetime: not root, so the full and read-only file system cases were skipped"
  echo "lifetime: workers and their directory gone within a second of every kind of end"
  exit 0
fi
mkdir -p "$dir/small"
mount -t tmpfs -o size=64k tmpfs "$dir/small"
mounted+=("$dir/small")
mkdir "$dir/small/tmp"
st=0
TMPDIR=$dir/small/tmp "$host" "$scenario" --runs 400 --jobs 2 >"$dir/out" 2>"$dir/err" || st=$?
[ "$st" -eq 4 ] && grep -q "cannot write the partial result file .*: No space left on device; runs .* lost" \
  "$dir/err" && grep -q "; not run: runs " "$dir/err" ||
  fail "workers on a full file system: exit status $st, $(cat "$dir/err")"
[ -z "$(ls -A "$dir/small/tmp")" ] || fail "a full file system kept $(ls -A "$dir/small/tmp")"

# An output that does not fit: no part of it, and the status says so.
head -c 60000 /dev/zero > "$dir/small/filler"
st=0
"$host" "$scenario" --runs 5 --csv "$dir/small/runs.csv" >"$dir/out" 2>"$dir/err" || st=$?
[ "$st" -eq 5 ] && grep -q "cannot write the CSV file $dir/small/runs.csv: No space left on device" "$dir/err" ||
  fail "a CSV file on a full file system: exit status $st, $(cat "$dir/err")"
[ "$(ls -A "$dir/small")" = "$(printf 'filler\ntmp')" ] || fail "a full file system kept $(ls -A "$dir/small")"

mount -o remount,ro "$dir/small"
st=0
"$host" "$scenario" --csv "$dir/small/one.csv" >"$dir/out" 2>"$dir/err" || st=$?
[ "$st" -eq 1 ] && [ ! -s "$dir/out" ] &&
  grep -q -- "--csv $dir/small/one.csv: cannot create a file in $dir/small: Read-only file system; nothing was run" \
    "$dir/err" || fail "a CSV file on a read-only file system: exit status $st, $(cat "$dir/out" "$dir/err")"
echo "lifetime: workers and their directory gone within a second of every kind of end; full and read-only" \
  "file systems reported"
