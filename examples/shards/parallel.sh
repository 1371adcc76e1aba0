#!/usr/bin/env bash
# Runs the drawn runs of a scenario as shards with GNU parallel, on this
# machine or on several machines over ssh, then merges the shards into the
# report, the CSV file of every run and the fan charts.
#
# usage: parallel.sh SCENARIO.json RUNS SHARDS [OUT]
#   SCENARIO.json  a scenario with an uncertainty object; with SSHLOGINS a
#                  path relative to this directory
#   RUNS           the drawn runs of the whole sample (--runs)
#   SHARDS         the parts they are split into (--shard K/SHARDS)
#   OUT            the directory for the shard files, the report, runs.csv
#                  and fans.svg (default: shards)
#
# Environment:
#   ORVEXT_HOST    the program (default: orvext-host on the PATH; on other
#                  machines the same name must work there)
#   SSHLOGINS      empty: every shard runs here, one at a time, each with
#                  all processors.  Else GNU parallel's --sshlogin list, one
#                  shard at a time per machine, e.g. "1/:,1/alice@node1,1/node2"
#                  (":" is this machine).  The scenario goes to each machine
#                  with the first shard it runs, and every shard file comes
#                  back here.
#   JOBS           --jobs of each shard (default: all processors of the
#                  machine it runs on)
#
# Each shard writes OUT/shard-K.part; a shard that fails stops the others
# (--halt), and its command can be run again alone.  The merge refuses
# shards that are missing, doubled, or of another scenario or split.
set -euo pipefail
if [ $# -lt 3 ]; then
  sed -n '6,13p' "$0" >&2
  exit 1
fi
scenario=$1 runs=$2 shards=$3 out=${4:-shards}
host=${ORVEXT_HOST:-orvext-host}
jobs=()
[ -z "${JOBS:-}" ] || jobs=(--jobs "$JOBS")
mkdir -p "$out"

if [ -z "${SSHLOGINS:-}" ]; then
  where=(-j 1)
else
  # On another machine a shard runs in the login directory, where the
  # scenario was copied to the same relative path before its first shard;
  # --return brings the shard's file back to the same path here, and
  # --cleanup removes the copies there.
  where=(--sshlogin "$SSHLOGINS" --basefile "$scenario" --return "$out/shard-{}.part" --cleanup)
fi
# Paths with blanks do not survive GNU parallel's command line.
parallel --will-cite --halt now,fail=1 --tag "${where[@]}" \
  mkdir -p "$out" '&&' "$host" "$scenario" --runs "$runs" --shard "{}/$shards" "${jobs[@]}" \
  --result "$out/shard-{}.part" ::: $(seq 1 "$shards")

# Exit status 3: the report lists runs with library messages.
status=0
"$host" merge "$out"/shard-*.part --csv "$out/runs.csv" --plot "$out/fans.svg" > "$out/report.txt" || status=$?
echo "report in $out/report.txt, every run in $out/runs.csv, fan charts in $out/fans.svg"
exit $status
