# Runs one many-run command at once and as three shards merged, and checks
# that the two reports, the two CSV files and the two sensitivity files are
# the same bytes, and the report of a merge without --sensitivity too.  Leaves
# the shards' files <DIR>/shard-K.part for the merge tests that follow.
#   -DHOST=a|b        the program (with its emulator), | between words
#   -DSCENARIO=file   the scenario, relative to DIR
#   -DRUNS=n
#   -DDIR=path        where it runs and writes
#   -DHIDE=name       (optional) a file or directory of DIR the scenario reads,
#                     moved away while the merge runs: the shards' files
#                     carry what the merge needs of it
#   -DPEER_CSV=path   (the Windows preset) the merged CSV the Linux preset
#                     wrote, which must be the same bytes when it exists, as
#                     must merged-sensitivity.csv beside it
string(REPLACE "|" ";" host "${HOST}")
function(run_step name)
  execute_process(COMMAND ${host} ${ARGN} WORKING_DIRECTORY ${DIR}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name}: exit status ${status}\ncommand: ${ARGN}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()
file(REMOVE ${DIR}/all.csv ${DIR}/merged.csv ${DIR}/all-sensitivity.csv ${DIR}/merged-sensitivity.csv ${DIR}/shard-1.part ${DIR}/shard-2.part ${DIR}/shard-3.part)
run_step("all at once" ${SCENARIO} --runs ${RUNS} --jobs 2 --csv all.csv --sensitivity all-sensitivity.csv)
set(all "${out}")
foreach(k 1 2 3)
  run_step("shard ${k}" ${SCENARIO} --runs ${RUNS} --shard ${k}/3 --jobs 2 --result shard-${k}.part)
endforeach()
if(DEFINED HIDE)
  if(EXISTS ${DIR}/${HIDE}.hidden AND NOT EXISTS ${DIR}/${HIDE})  # left so by a run stopped half-way
    file(RENAME ${DIR}/${HIDE}.hidden ${DIR}/${HIDE})
  endif()
  file(REMOVE_RECURSE ${DIR}/${HIDE}.hidden)
  file(RENAME ${DIR}/${HIDE} ${DIR}/${HIDE}.hidden)
endif()
run_step("merge" merge shard-3.part shard-1.part shard-2.part --csv merged.csv --sensitivity merged-sensitivity.csv)
if(NOT all STREQUAL out)
  message(FATAL_ERROR "the report of the merged shards differs from the report of all runs at once:\n${all}\n----\n${out}")
endif()
# Without --sensitivity the report's coefficients are those of the last
# time alone: the same bytes.
run_step("merge without --sensitivity" merge shard-1.part shard-2.part shard-3.part)
if(NOT all STREQUAL out)
  message(FATAL_ERROR "the report of the merge without --sensitivity differs from the report with it:\n${all}\n----\n${out}")
endif()
if(DEFINED HIDE)
  file(RENAME ${DIR}/${HIDE}.hidden ${DIR}/${HIDE})
endif()
file(READ ${DIR}/all.csv csv_all)
file(READ ${DIR}/merged.csv csv_merged)
if(NOT csv_all STREQUAL csv_merged)
  message(FATAL_ERROR "the CSV files of the merged shards and of all runs at once differ: ${DIR}/all.csv ${DIR}/merged.csv")
endif()
file(READ ${DIR}/all-sensitivity.csv sensitivity_all)
file(READ ${DIR}/merged-sensitivity.csv sensitivity_merged)
if(NOT sensitivity_all STREQUAL sensitivity_merged)
  message(FATAL_ERROR "the sensitivity files of the merged shards and of all runs at once differ: "
    "${DIR}/all-sensitivity.csv ${DIR}/merged-sensitivity.csv")
endif()
if(DEFINED PEER_CSV AND EXISTS "${PEER_CSV}")
  file(READ "${PEER_CSV}" peer)
  if(NOT peer STREQUAL csv_merged)
    message(FATAL_ERROR "the merged CSV differs from the other platform's ${PEER_CSV}: ${DIR}/merged.csv")
  endif()
  get_filename_component(peer_dir "${PEER_CSV}" DIRECTORY)
  if(EXISTS "${peer_dir}/merged-sensitivity.csv")
    file(READ "${peer_dir}/merged-sensitivity.csv" peer)
    if(NOT peer STREQUAL sensitivity_merged)
      message(FATAL_ERROR "the merged sensitivity file differs from the other platform's "
        "${peer_dir}/merged-sensitivity.csv: ${DIR}/merged-sensitivity.csv")
    endif()
  endif()
endif()
