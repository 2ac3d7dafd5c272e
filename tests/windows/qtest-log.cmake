# Runs a Qt test program under Wine with its log in a file, then prints the
# log: under Wine a Qt test's own standard output reaches no pipe, so a
# failure would otherwise show nothing in the CI log.
#   cmake -DEMULATOR=wine -DPROGRAM=<exe> -DLOG=<file> -P qtest-log.cmake
file(REMOVE "${LOG}")
execute_process(COMMAND ${EMULATOR} "${PROGRAM}" -o "${LOG},txt" RESULT_VARIABLE status)
if(EXISTS "${LOG}")
  file(READ "${LOG}" text)
  message("${text}")
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM}: ${status}")
endif()
