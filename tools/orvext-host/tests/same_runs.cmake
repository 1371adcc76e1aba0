# Runs one many-run command with one worker and with four, and checks that
# the two reports, the two CSV files and the two sensitivity files are the
# same bytes; with -DPEER=stem (the Windows preset) also that the files
# are the ones the Linux build wrote there, <stem>.csv and
# <stem>-sensitivity.csv, when they exist.
#   -DCOMMAND=a|b|c   the command without --jobs, --csv and --sensitivity
#   -DCSV=path        the files' stem: <path>-J.csv and <path>-J-sensitivity.csv
string(REPLACE "|" ";" command "${COMMAND}")
foreach(jobs 1 4)
  file(REMOVE "${CSV}-${jobs}.csv" "${CSV}-${jobs}-sensitivity.csv")
  execute_process(COMMAND ${command} --jobs ${jobs} --csv ${CSV}-${jobs}.csv
    --sensitivity ${CSV}-${jobs}-sensitivity.csv
    RESULT_VARIABLE status OUTPUT_VARIABLE out_${jobs} ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "--jobs ${jobs}: exit status ${status}\n${out_${jobs}}\n${err}")
  endif()
  file(READ "${CSV}-${jobs}.csv" csv_${jobs})
  file(READ "${CSV}-${jobs}-sensitivity.csv" sensitivity_${jobs})
endforeach()
if(NOT out_1 STREQUAL out_4)
  message(FATAL_ERROR "the reports of one and of four workers differ:\n${out_1}\n----\n${out_4}")
endif()
foreach(file csv sensitivity)
  if(file STREQUAL csv)
    set(suffix ".csv")
  else()
    set(suffix "-sensitivity.csv")
  endif()
  if(NOT ${file}_1 STREQUAL ${file}_4)
    message(FATAL_ERROR "the files of one and of four workers differ: ${CSV}-1${suffix} ${CSV}-4${suffix}")
  endif()
  if(DEFINED PEER AND EXISTS "${PEER}${suffix}")
    file(READ "${PEER}${suffix}" peer)
    if(NOT peer STREQUAL ${file}_1)
      message(FATAL_ERROR "${CSV}-1${suffix} differs from the other platform's ${PEER}${suffix}")
    endif()
  endif()
endforeach()
