#!/usr/bin/env bash
# Runs the drawn runs of a scenario as shards with GNU parallel, on this
# machine or on several machines over ssh, then merges the shards into the
# report, the CSV file of every run and the fan charts.  Running the same
# command again after a failure runs only the shards that failed or never
# started, then merges.
#
# usage: parallel.sh SCENARIO.json RUNS SHARDS [OUT]
#   SCENARIO.json  a scenario with an uncertainty object; with SSHLOGINS a
#                  path relative to this directory
#   RUNS           the drawn runs of the whole sample (--runs)
#   SHARDS         the parts they are split into (--shard K/SHARDS)
#   OUT            the directory of this sample: its shard files, the
#                  report, runs.csv and fans.svg (default: shards); with
#                  SSHLOGINS a path relative to this directory
#
# Environment:
#   ORVEXT_HOST    the program on this machine: the merge, and the shards
#                  that run here (default: orvext-host on the PATH)
#   ORVEXT_HOST_REMOTE  the program on the machines of SSHLOGINS, as their
#                  login shell finds it: an absolute path, or one relative
#                  to the login directory such as bin/orvext-host (a
#                  command run over ssh does not read ~/.profile, so ~/bin
#                  is often not on its PATH).  Default: ORVEXT_HOST.  The
#                  shards of ":" in SSHLOGINS run it too.
#   SSHLOGINS      empty: every shard runs here, one at a time, each with
#                  all processors.  Else GNU parallel's --sshlogin list, one
#                  shard at a time per machine, e.g. "1/:,1/alice@node1,1/node2"
#                  (":" is this machine).  rsync must be installed on every
#                  machine: the scenario goes to each machine with the first
#                  shard it runs there, and every shard file comes back here.
#                  The copies there are removed at the end, also after a
#                  failure (kept where a machine shares this directory).
#   JOBS           --jobs of each shard (default: all processors of the
#                  machine it runs on)
#
# OUT belongs to one sample: a call with another scenario, RUNS or SHARDS
# refuses it.  OUT/joblog records each shard; when a shard fails the others
# are stopped, and the same command run again resumes.
set -euo pipefail
if [ $# -lt 3 ]; then
  sed -n '8,15p' "$0" >&2
  exit 1
fi
scenario=$1 runs=$2 shards=$3 out=${4:-shards}
host=${ORVEXT_HOST:-orvext-host}
remote_host=${ORVEXT_HOST_REMOTE:-$host}
jobs=()
[ -z "${JOBS:-}" ] || jobs=(--jobs "$JOBS")
say() { echo "parallel.sh: $*" >&2; }

# The sample OUT holds: the scenario's bytes, RUNS and SHARDS.
[ -f "$scenario" ] || { say "$scenario: no such scenario file"; exit 1; }
sample="scenario $(sha256sum <"$scenario" | cut -d' ' -f1) runs $runs shards $shards"
mkdir -p "$out"
if [ -f "$out/sample" ]; then
  if [ "$(cat "$out/sample")" != "$sample" ]; then
    say "$out holds the shards of another sample ($(cat "$out/sample")), not of $scenario with $runs runs" \
      "in $shards shards; give another OUT, or remove $out"
    exit 1
  fi
elif [ -n "$(ls -A "$out")" ]; then
  say "$out is not empty and holds no sample of this script; give another OUT, or empty $out"
  exit 1
fi
echo "$sample" >"$out/sample"

where=(-j 1)
shard_host=$host
remote_logins=()
if [ -n "${SSHLOGINS:-}" ]; then
  shard_host=$remote_host
  for p in "$out" "$scenario"; do
    case $p in /* | ../* | */../* | .. | */..) say "with SSHLOGINS, $p must be a path within this directory"; exit 1 ;; esac
  done
  IFS=, read -r -a logins <<<"$SSHLOGINS"
  for l in "${logins[@]}"; do [ "${l#*/}" = : ] || [ "$l" = : ] || remote_logins+=("$l"); done
  where=(--sshlogin "$SSHLOGINS" --basefile "$scenario" --return "$out/shard-{}.part")
fi
# The copies on the other machines (the scenario, OUT and the shard files)
# are removed at the end, whether the shards went well or not; a machine
# that sees this machine's mark in OUT shares the directory with it, and
# keeps everything.
mark=.here-$$-$RANDOM
touch "$out/$mark"
remove_remote_copies() {  # STATUS: that of the shards
  [ ${#remote_logins[@]} -eq 0 ] && return 0
  local list
  list=$(IFS=,; echo "${remote_logins[*]}")
  # After a halt the stopped shards' ssh and rsync take a moment to end,
  # and a login refused on a busy machine deserves another try: then the
  # copies are removed twice, two seconds apart.
  local passes=1 removed=0
  [ "$1" -eq 0 ] || passes=2
  for pass in $(seq $passes); do
    [ "$pass" -eq 1 ] || sleep 2
    parallel --will-cite --nonall --sshlogin "$list" "test -e $out/$mark || rm -rf -- $out $scenario" && removed=1
  done
  [ $removed -eq 1 ] || say "the copies of $out and $scenario on $list could not all be removed"
}

# A shard's file appears whole or not at all: a shard that was stopped
# leaves none, one that lost runs a file the merge refuses.  --resume-failed
# runs again those that failed and those that never started.  Paths with blanks do not survive GNU
# parallel's command line.
status=0
parallel --will-cite --halt now,fail=1 --tag --joblog "$out/joblog" --resume-failed "${where[@]}" \
  mkdir -p "$out" '&&' "$shard_host" "$scenario" \
  --runs "$runs" --shard "{}/$shards" "${jobs[@]}" --result "$out/shard-{}.part" ::: $(seq 1 "$shards") ||
  status=$?
remove_remote_copies $status
rm -f "$out/$mark"
if [ $status -ne 0 ]; then
  say "not every shard finished (see $out/joblog); run the same command again to run those that failed, were" \
    "stopped or never started, and the merge"
  exit $status
fi

# The files of an earlier merge go first, so that none of them passes for
# this one's.  Exit status 3: the report lists runs with library messages.
rm -f "$out/report.txt" "$out/runs.csv" "$out/fans.svg"
"$host" merge "$out"/shard-*.part --csv "$out/runs.csv" --plot "$out/fans.svg" >"$out/report.txt.new" || status=$?
case $status in
  0 | 3) mv "$out/report.txt.new" "$out/report.txt"
     echo "report in $out/report.txt, every run in $out/runs.csv, fan charts in $out/fans.svg" ;;
  5) mv "$out/report.txt.new" "$out/report.txt"
     say "report in $out/report.txt, every run in $out/runs.csv; the fan charts could not be drawn" ;;
  *) rm -f "$out/report.txt.new"
     say "the merge failed (exit status $status); nothing was written" ;;
esac
exit $status
