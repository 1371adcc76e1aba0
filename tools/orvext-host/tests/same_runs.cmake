# Runs one many-run command with one worker and with four, and checks that
# the two reports and the two CSV files are the same bytes; with
# -DPEER_CSV=path (the Windows preset) also that the CSV is the one the
# Linux build wrote there, when that file exists.
#   -DCOMMAND=a|b|c   the command without --jobs and --csv
#   -DCSV=path        the CSV file stem: <path>-1.csv and <path>-4.csv
string(REPLACE "|" ";" command "${COMMAND}")
foreach(jobs 1 4)
  file(REMOVE "${CSV}-${jobs}.csv")
  execute_process(COMMAND ${command} --jobs ${jobs} --csv ${CSV}-${jobs}.csv
    RESULT_VARIABLE status OUTPUT_VARIABLE out_${jobs} ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "--jobs ${jobs}: exit status ${status}\n${out_${jobs}}\n${err}")
  endif()
  file(READ "${CSV}-${jobs}.csv" csv_${jobs})
endforeach()
if(NOT out_1 STREQUAL out_4)
  message(FATAL_ERROR "the reports of one and of four workers differ:\n${out_1}\n----\n${out_4}")
endif()
if(NOT csv_1 STREQUAL csv_4)
  message(FATAL_ERROR "the CSV files of one and of four workers differ: ${CSV}-1.csv ${CSV}-4.csv")
endif()
if(DEFINED PEER_CSV AND EXISTS "${PEER_CSV}")
  file(READ "${PEER_CSV}" peer)
  if(NOT peer STREQUAL csv_1)
    message(FATAL_ERROR "the CSV differs from the other platform's ${PEER_CSV}: ${CSV}-1.csv")
  endif()
endif()
