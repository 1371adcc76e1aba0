#!/usr/bin/env bash
# examples/shards/slurm-array.sh on a real single-node Slurm cluster of the
# test's own (munged, slurmctld and slurmd with their config, ports, keys,
# state and logs in a temporary directory, started and stopped here).
# The array and its afterok merge give the bytes of one --runs; with one
# task's worker killed (SIGKILL), that task fails, the merge is cancelled
# (never left pending), --missing names the task, and the documented
# commands run it again and merge to the same bytes; a task cancelled while
# it runs (scancel) leaves neither a worker nor a worker directory.
# usage: shards_slurm.sh PROGRAM SCENARIO.json EXAMPLES_DIR
# Exit status 77 (skipped) only where the tools are absent or the test is
# not root, which the daemons need.
set -euo pipefail
host=$1 scenario=$2 scripts=$3/shards
for tool in /usr/sbin/munged /usr/sbin/slurmctld /usr/sbin/slurmd sbatch squeue scontrol scancel python3; do
  command -v "$tool" >/dev/null || { echo "shards_slurm: $tool is not installed (scripts/setup installs it); skipped"; exit 77; }
done
[ "$(id -u)" -eq 0 ] || { echo "shards_slurm: needs root, to run slurmd and munged; skipped"; exit 77; }

work=$(mktemp -d /tmp/orvext-slurm-test.XXXXXX)
pids=()
cleanup() {
  set +e
  squeue -h -o %i 2>/dev/null | xargs -r scancel 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$p" 2>/dev/null
    wait "$p" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*.log "$work"/run/*.log; do [ -f "$log" ] && { echo "== $log"; tail -n 20 "$log"; }; done >&2
  exit 1
}
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# munge, with a key of its own.
mkdir -p "$work/munge" "$work/state" "$work/spool" "$work/run" "$work/tmp"
chmod 0700 "$work/munge"
head -c 1024 /dev/urandom >"$work/munge/munge.key"
chmod 0400 "$work/munge/munge.key"
socket=$work/munge/munge.socket
/usr/sbin/munged --foreground --force --key-file="$work/munge/munge.key" --socket="$socket" \
  --pid-file="$work/munge/munged.pid" --log-file="$work/munged.log" --seed-file="$work/munge/seed" \
  >"$work/munged.out" 2>&1 &
pids+=($!)

node=$(hostname -s)
cpus=$(nproc)
export SLURM_CONF=$work/slurm.conf
cat >"$SLURM_CONF" <<EOF
ClusterName=orvexttest
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/backfill
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
ReturnToService=2
NodeName=$node NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=test Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
for _ in $(seq 50); do [ -S "$socket" ] && break; sleep 0.1; done
/usr/sbin/slurmctld -D -f "$SLURM_CONF" >"$work/slurmctld.out" 2>&1 &
pids+=($!)
/usr/sbin/slurmd -D -f "$SLURM_CONF" -N "$node" >"$work/slurmd.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  state=$(sinfo -h -n "$node" -o %T 2>/dev/null || true)
  [ "$state" = idle ] && break
  sleep 0.2
done
[ "$state" = idle ] || fail "the node did not come up (state: ${state:-none})"

# Waits until no job is left in the queue.
wait_queue() {
  for _ in $(seq 600); do
    [ -z "$(squeue -h -o %i)" ] && return 0
    sleep 0.1
  done
  fail "jobs still queued after 60 s: $(squeue)"
}
job_state() { scontrol -o show job "$1" | grep -o 'JobState=[A-Z_]*' | cut -d= -f2; }
# No worker of this test's tasks (whose files are in its TMPDIR: other
# tests run the same program at the same time), and no worker directory.
expect_nothing_left() {
  local ours="^$host .*--worker .*--result $work/tmp/"
  for _ in $(seq 30); do
    pgrep -f "$ours" >/dev/null || break
    sleep 0.1
  done
  ! pgrep -af "$ours" || fail "$1: workers still run"
  [ -z "$(ls -A "$work/tmp")" ] || fail "$1: $work/tmp keeps $(ls -A "$work/tmp")"
}

# The submit directory; the tasks' TMPDIR is the test's own.
mkdir "$work/submit"
cd "$work/submit"
cp "$scenario" u.json
runs=30 shards=4
"$host" u.json --runs $runs --csv all.csv >all.txt
grep -v '^Plot written' all.txt >expected.txt
export ORVEXT_HOST=$host TMPDIR=$work/tmp
merge_command="$host merge shard-*.part --csv runs.csv > report.txt"
submit_merge() {
  sbatch --parsable --dependency=afterok:"$1" --kill-on-invalid-dep=yes --output=merge.log --wrap "$merge_command"
}
same_as_all_runs() {
  cmp expected.txt report.txt && cmp all.csv runs.csv || fail "$1: the merge differs from all the runs at once"
}

job=$(sbatch --parsable --cpus-per-task=2 --array=1-$shards "$scripts/slurm-array.sh" u.json $runs)
merge=$(submit_merge "$job")
wait_queue
[ "$(job_state "$merge")" = COMPLETED ] || fail "the merge ended $(job_state "$merge")"
same_as_all_runs "the array and its merge"
expect_nothing_left "the array and its merge"

# Task 2's worker killed before run 12 (shard 2 of 4 holds runs 7 to 14).
rm -f shard-*.part report.txt runs.csv merge.log
job=$(ORVEXT_HOST_TEST_CRASH_BEFORE_RUN=12 sbatch --parsable --cpus-per-task=2 --array=1-$shards \
  "$scripts/slurm-array.sh" u.json $runs)
merge=$(submit_merge "$job")
wait_queue
[ "$(job_state "$merge")" = CANCELLED ] || fail "after a failed task the merge is $(job_state "$merge"), not cancelled"
[ ! -e report.txt ] || fail "a report after a failed task"
st=0
"$host" merge shard-*.part >/dev/null 2>merge.err || st=$?
[ $st -eq 1 ] && grep -q "1 of the 4 shards is missing: 2 (runs 7 to 14)" merge.err ||
  fail "the merge without task 2: exit status $st, $(cat merge.err)"
expect_nothing_left "a task whose worker was killed"

# The documented recovery.
tasks=$("$scripts/slurm-array.sh" --missing $shards)
[ "$tasks" = 2 ] || fail "--missing named '$tasks', not 2"
job=$(sbatch --parsable --cpus-per-task=2 --array="$tasks" "$scripts/slurm-array.sh" u.json $runs $shards)
merge=$(submit_merge "$job")
wait_queue
[ "$(job_state "$merge")" = COMPLETED ] || fail "the merge after the task ran again ended $(job_state "$merge")"
same_as_all_runs "task 2 run again"

# A long task cancelled while its workers run.
mkdir ../long
cp u.json ../long/
cd ../long
job=$(sbatch --parsable --cpus-per-task=2 --array=1 "$scripts/slurm-array.sh" u.json 20000 1)
for _ in $(seq 300); do
  [ "$(find "$work/tmp" -name 'worker-*.part' -size +0 | wc -l)" -eq 2 ] && break
  sleep 0.1
done
[ "$(find "$work/tmp" -name 'worker-*.part' | wc -l)" -eq 2 ] || fail "the long task's workers did not start"
scancel "$job"
wait_queue
expect_nothing_left "a task cancelled while it ran"
[ ! -e shard-1.part ] || fail "a cancelled task left shard-1.part"
echo "Slurm array: merged as one --runs, a failed task's merge cancelled, the task run again alone, a cancel" \
  "leaving nothing"
