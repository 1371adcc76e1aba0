#!/usr/bin/env bash
#SBATCH --job-name=orvext-shards
#SBATCH --cpus-per-task=8
#SBATCH --time=02:00:00
#SBATCH --output=shard-%a.log
# One shard of the drawn runs of a scenario as a task of a Slurm job array:
# task K of an array of SHARDS tasks runs part K of SHARDS, with as many
# workers as Slurm gave it processors, into shard-K.part in the directory
# the job was submitted from.
#
# Submit the array, then the merge once every task has ended well:
#   job=$(sbatch --parsable --array=1-SHARDS slurm-array.sh SCENARIO.json RUNS)
#   sbatch --dependency=afterok:$job --output=merge.log \
#     --wrap "orvext-host merge shard-*.part --csv runs.csv > report.txt"
# A task that failed can be submitted again alone (--array=K) with the same
# SHARDS: sbatch --array=K ... slurm-array.sh SCENARIO.json RUNS SHARDS.
#
# Arguments: SCENARIO.json RUNS [SHARDS]; SHARDS defaults to the array's
# task count, so a whole array's tasks must be numbered 1 to SHARDS.
# ORVEXT_HOST names the program (default: orvext-host on the PATH).
set -euo pipefail
scenario=$1 runs=$2
shards=${3:-${SLURM_ARRAY_TASK_COUNT:?not a task of a job array}}
task=${SLURM_ARRAY_TASK_ID:?not a task of a job array}
jobs=${SLURM_CPUS_PER_TASK:-1}
exec "${ORVEXT_HOST:-orvext-host}" "$scenario" --runs "$runs" --shard "$task/$shards" --jobs "$jobs" \
  --result "shard-$task.part"
