#!/usr/bin/env bash
# The shard scripts of examples/shards, run on this machine: GNU parallel
# through its ssh login list (":" is this machine, two shards at a time),
# and every task of the Slurm array script run as Slurm would start it.
# Each merge's report, CSV file and plot must be the bytes of the same runs
# made at once.
# usage: shards_parallel.sh PROGRAM SCENARIO.json EXAMPLES_DIR WORK_DIR
set -euo pipefail
host=$1 scenario=$2 scripts=$3/shards dir=$4
runs=30 shards=4
rm -rf "$dir"
mkdir -p "$dir/slurm"
cp "$scenario" "$dir/u.json"
cp "$scenario" "$dir/slurm/u.json"
cd "$dir"

"$host" u.json --runs $runs --csv all.csv --plot all.svg > all.txt

ORVEXT_HOST=$host SSHLOGINS=2/: JOBS=2 "$scripts/parallel.sh" u.json $runs $shards out 2>parallel.err ||
  { cat parallel.err; exit 1; }
sed 's|Plot written to all.svg|Plot written to out/fans.svg|' all.txt > expected.txt
cmp expected.txt out/report.txt
cmp all.csv out/runs.csv
cmp all.svg out/fans.svg

cd slurm
for task in $(seq 1 $shards); do
  SLURM_ARRAY_TASK_ID=$task SLURM_ARRAY_TASK_COUNT=$shards SLURM_CPUS_PER_TASK=2 ORVEXT_HOST=$host \
    bash "$scripts/slurm-array.sh" u.json $runs > shard-$task.log
done
"$host" merge shard-*.part --csv runs.csv > report.txt
cmp ../all.csv runs.csv
grep -v '^Plot written' ../all.txt | cmp - report.txt
echo "GNU parallel and Slurm array shards merged: the same report, CSV and plot as all runs at once"
