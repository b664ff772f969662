# Checks a built Lua module with the target's readelf: it exports luaopen_qelvo
# alone, needs nothing but libqelvo and the C library (plus the sanitizers'
# run time when SANITIZED), and refers to nothing of the C++ run time. A
# COVERAGE build also exports libgcov's own (__gcov_*, mangle_path).
#
#   cmake -DMODULE=qelvo.so -DREADELF=readelf [-DSANITIZED=ON] [-DCOVERAGE=ON] -P check_module.cmake
cmake_minimum_required(VERSION 3.20)

foreach(required MODULE READELF)
  if(NOT ${required})
    message(FATAL_ERROR "check_module: ${required} is not set")
  endif()
endforeach()

execute_process(COMMAND ${READELF} -W -d ${MODULE} RESULT_VARIABLE rc OUTPUT_VARIABLE dynamic)
execute_process(COMMAND ${READELF} -W --dyn-syms ${MODULE} RESULT_VARIABLE rc2 OUTPUT_VARIABLE symbols)
if(NOT rc EQUAL 0 OR NOT rc2 EQUAL 0)
  message(FATAL_ERROR "check_module: ${READELF} cannot read ${MODULE}")
endif()

set(problems "")
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
foreach(entry IN LISTS needed)
  string(REGEX REPLACE "Shared library: \\[(.*)\\]" "\\1" library "${entry}")
  if(library MATCHES "^(libqelvo\\.so\\.1|libc\\.so\\.[0-9]+)$")
    continue()
  endif()
  if(SANITIZED AND library MATCHES "^lib(asan|ubsan|lsan|m|dl|pthread|rt|stdc\\+\\+|gcc_s)\\.so")
    continue()
  endif()
  list(APPEND problems "needs ${library}")
endforeach()
if(NOT needed MATCHES "libqelvo\\.so\\.1")
  list(APPEND problems "does not need libqelvo.so.1")
endif()

string(REPLACE "\n" ";" lines "${symbols}")
set(exports "")
foreach(line IN LISTS lines)
  # Num: Value Size Type Bind Vis Ndx Name
  if(NOT line MATCHES "^ *[0-9]+: +[0-9a-f]+ +[0-9]+ +([A-Z_]+) +([A-Z_]+) +[A-Z_]+ +([A-Z0-9_]+) +([^ @]+)")
    continue()
  endif()
  set(bind ${CMAKE_MATCH_2})
  set(section ${CMAKE_MATCH_3})
  set(name ${CMAKE_MATCH_4})
  if(section STREQUAL "UND")
    # __cxa_finalize and __cxa_atexit are the C library's.
    if(name MATCHES "^(_Z|__cxa_|__gxx_|_Unwind_)" AND NOT name MATCHES "^__cxa_(finalize|atexit)$"
       AND NOT SANITIZED)
      list(APPEND problems "refers to the C++ run time: ${name}")
    endif()
  elseif(bind MATCHES "GLOBAL|WEAK" AND NOT (COVERAGE AND name MATCHES "^(__gcov_.*|mangle_path)$"))
    list(APPEND exports ${name})
  endif()
endforeach()
if(NOT exports STREQUAL "luaopen_qelvo")
  list(APPEND problems "exports '${exports}' instead of luaopen_qelvo alone")
endif()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "check_module: ${MODULE}:\n  ${text}")
endif()
message(STATUS "check_module: ${MODULE} is fine")
