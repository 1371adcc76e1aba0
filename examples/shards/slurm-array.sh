#!/usr/bin/env bash
#SBATCH --job-name=orvext-shards
#SBATCH --cpus-per-task=8
#SBATCH --time=02:00:00
#SBATCH --output=shard-%a.log
# One shard of the drawn runs of a scenario as a task of a Slurm job array:
# task K of an array of SHARDS tasks runs part K of SHARDS, with as many
# workers as Slurm gave it processors, into shard-K.part in the directory
# the job was submitted from.  That directory must be on a file system
# every node shares (a cluster's home or project space): each task writes
# its file there, and the merge reads them all there.
#
# Submit the array, then the merge, which runs once every task has ended
# well and is cancelled (never left pending) when one has not:
#   job=$(sbatch --parsable --array=1-SHARDS slurm-array.sh SCENARIO.json RUNS)
#   sbatch --dependency=afterok:$job --kill-on-invalid-dep=yes --output=merge.log \
#     --wrap "orvext-host merge shard-*.part --csv runs.csv --plot fans.svg > report.txt"
# A task that fails or is cancelled leaves no shard-K.part.  To run those
# tasks again, and the merge after them:
#   tasks=$(slurm-array.sh --missing SHARDS)
#   job=$(sbatch --parsable --array=$tasks slurm-array.sh SCENARIO.json RUNS SHARDS)
#   sbatch --dependency=afterok:$job --kill-on-invalid-dep=yes --output=merge.log --wrap "..."
#
# Arguments: SCENARIO.json RUNS [SHARDS]; SHARDS defaults to the array's
# task count, so a whole array's tasks must be numbered 1 to SHARDS.
# slurm-array.sh --missing SHARDS (outside Slurm, in the submit directory)
# prints the tasks whose shard-K.part is not there, as sbatch --array takes
# them (3,7,12).
# ORVEXT_HOST names the program (default: orvext-host on the PATH).
set -euo pipefail
if [ "${1:-}" = --missing ]; then
  missing=()
  for k in $(seq 1 "${2:?--missing needs SHARDS}"); do [ -e "shard-$k.part" ] || missing+=("$k"); done
  (IFS=,; echo "${missing[*]}")
  exit 0
fi
scenario=$1 runs=$2
shards=${3:-${SLURM_ARRAY_TASK_COUNT:?not a task of a job array}}
task=${SLURM_ARRAY_TASK_ID:?not a task of a job array}
jobs=${SLURM_CPUS_PER_TASK:-1}
status=0
"${ORVEXT_HOST:-orvext-host}" "$scenario" --runs "$runs" --shard "$task/$shards" --jobs "$jobs" \
  --result "shard-$task.part" || status=$?
# A shard that lost runs still writes the others; the task has failed, and
# its file goes, so that --missing names it.
[ $status -eq 0 ] || rm -f "shard-$task.part"
exit $status
