# qelvo.hpp under a standard older than C++17: its #error alone, no further
# error from the rest of the header. Run as cmake -P with COMPILER, INCLUDE,
# SOURCE and STANDARD.
execute_process(COMMAND ${COMPILER} -std=${STANDARD} -fsyntax-only -I${INCLUDE} ${SOURCE}
                RESULT_VARIABLE result ERROR_VARIABLE errors OUTPUT_VARIABLE output)
string(REPLACE ";" "," text "${errors}${output}")  # a list's separator
string(REGEX MATCHALL "error:[^\n]*" found "${text}")
list(LENGTH found count)
if(result EQUAL 0 OR NOT count EQUAL 1 OR NOT found MATCHES "qelvo.hpp needs C\\+\\+17 or later")
  message(FATAL_ERROR "-std=${STANDARD}: want the #error alone, got ${count} errors:\n${text}")
endif()
