# Checks the built shared library's binary interface with the target's readelf:
# the exported symbols are exactly those listed in EXPORTS (name, type, size
# of data), nothing refers to the C++ runtime, the SONAME is SONAME, and the
# only NEEDED entry is the C library (plus the target's program loader when
# PROGRAM, a program built for the same target, names it as its interpreter).
#
#   cmake -DLIBRARY=libqelvo.so -DREADELF=readelf -DEXPORTS=exports.txt
#         -DSONAME=libqelvo.so.1 [-DPROGRAM=prog] [-DSANITIZED=ON] [-DSMALL_LIBC=ON]
#         -P check_library.cmake
#
# SANITIZED accepts the sanitizer run-time libraries among the NEEDED entries.
# SMALL_LIBC refuses what the device's small C libraries lack: the fortified
# variants of C library calls (__memcpy_chk and the like).
cmake_minimum_required(VERSION 3.20)

foreach(required LIBRARY READELF EXPORTS SONAME)
  if(NOT ${required})
    message(FATAL_ERROR "check_library: ${required} is not set")
  endif()
endforeach()
if(NOT EXISTS "${LIBRARY}")
  message(FATAL_ERROR "check_library: no library at ${LIBRARY}")
endif()

set(problems "")
macro(problem text)
  list(APPEND problems "${text}")
endmacro()

# Runs readelf and gives its output as a list of lines. Square brackets would
# upset CMake's list splitting, so they become angle brackets.
function(readelf_lines out)
  execute_process(COMMAND "${READELF}" -W ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE errors)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "check_library: ${READELF} -W ${ARGN} failed (${rc}): ${errors}")
  endif()
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "[" "<" text "${text}")
  string(REPLACE "]" ">" text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# ---- Expected exports -------------------------------------------------------

file(STRINGS "${EXPORTS}" export_lines)
set(expected "")
foreach(line IN LISTS export_lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*) +FUNC$")
    set(want_${CMAKE_MATCH_1} "FUNC")
  elseif(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*) +OBJECT +([0-9]+)$")
    set(want_${CMAKE_MATCH_1} "OBJECT ${CMAKE_MATCH_2}")
  else()
    message(FATAL_ERROR "check_library: ${EXPORTS}: cannot read line '${line}'")
  endif()
  if(CMAKE_MATCH_1 IN_LIST expected)
    message(FATAL_ERROR "check_library: ${EXPORTS}: ${CMAKE_MATCH_1} listed twice")
  endif()
  list(APPEND expected ${CMAKE_MATCH_1})
endforeach()

# ---- Version definitions (their names may appear as ABS symbols) ------------

readelf_lines(version_lines -V "${LIBRARY}")
set(version_names "")
foreach(line IN LISTS version_lines)
  if(line MATCHES "Flags: .* Name: ([^ ]+)")
    list(APPEND version_names ${CMAKE_MATCH_1})
  endif()
endforeach()

# ---- Dynamic symbols ---------------------------------------------------------

# C++ run-time entry points; the C library itself provides these few.
set(cxx_runtime "^(_Z|__cxa_|__gxx_|_Unwind_|__gcc_personality)")
set(libc_cxa __cxa_finalize __cxa_atexit __cxa_thread_atexit_impl)

readelf_lines(symbol_lines --dyn-syms "${LIBRARY}")
set(exported "")
set(seen_table FALSE)
foreach(line IN LISTS symbol_lines)
  # Num: Value Size Type Bind Vis [target extras] Ndx Name[@version] [(index)]
  if(NOT line MATCHES "^ *[0-9]+: +[0-9a-fA-F]+ +(0x[0-9a-fA-F]+|[0-9]+) +([A-Z_0-9]+) +([A-Z_0-9]+) +([A-Z_0-9]+)( +<[^>]*>)* +([A-Z]+|[0-9]+) *(.*)$")
    continue()
  endif()
  set(seen_table TRUE)
  set(size ${CMAKE_MATCH_1})
  set(type ${CMAKE_MATCH_2})
  set(bind ${CMAKE_MATCH_3})
  set(visibility ${CMAKE_MATCH_4})
  set(section ${CMAKE_MATCH_6})
  string(REGEX REPLACE "[@ ].*" "" name "${CMAKE_MATCH_7}")
  if(name STREQUAL "" OR bind STREQUAL "LOCAL")
    continue()
  endif()
  if(section STREQUAL "UND")
    if(name MATCHES "${cxx_runtime}" AND NOT name IN_LIST libc_cxa)
      problem("refers to the C++ run-time: ${name}")
    elseif(SMALL_LIBC AND name MATCHES "^__.*_chk$")
      problem("refers to ${name}, which small C libraries lack (build without _FORTIFY_SOURCE)")
    endif()
    continue()
  endif()
  if(NOT visibility MATCHES "^(DEFAULT|PROTECTED)$")
    continue()
  endif()
  if(section STREQUAL "ABS" AND name IN_LIST version_names)
    continue()
  endif()
  if(size MATCHES "^0x")
    math(EXPR size "${size}")
  endif()
  list(APPEND exported ${name})
  if(NOT DEFINED want_${name})
    problem("exports ${type} ${name}, which is not in ${EXPORTS}")
  elseif(want_${name} STREQUAL "FUNC" AND NOT type STREQUAL "FUNC")
    problem("exports ${name} as ${type}, expected a function")
  elseif(want_${name} MATCHES "^OBJECT" AND NOT "${type} ${size}" STREQUAL want_${name})
    problem("exports ${name} as ${type} of ${size} bytes, expected ${want_${name}} bytes")
  endif()
endforeach()
if(NOT seen_table)
  message(FATAL_ERROR "check_library: no dynamic symbols read from ${LIBRARY}")
endif()
foreach(name IN LISTS expected)
  if(NOT name IN_LIST exported)
    problem("does not export ${name}")
  endif()
endforeach()

# ---- SONAME and NEEDED ---------------------------------------------------------

set(loader "")
if(PROGRAM)
  readelf_lines(program_lines -l "${PROGRAM}")
  foreach(line IN LISTS program_lines)
    if(line MATCHES "Requesting program interpreter: ([^>]+)>")
      get_filename_component(loader "${CMAKE_MATCH_1}" NAME)
    endif()
  endforeach()
endif()

set(allowed "^libc\\.so(\\.[0-9]+)*$")
if(SANITIZED)
  string(APPEND allowed "|^lib(asan|ubsan)\\.so(\\.[0-9]+)*$")
endif()

readelf_lines(dynamic_lines -d "${LIBRARY}")
set(sonames "")
set(libc_seen FALSE)
foreach(line IN LISTS dynamic_lines)
  if(line MATCHES "\\(SONAME\\) +Library soname: <([^>]*)>")
    list(APPEND sonames "${CMAKE_MATCH_1}")
  elseif(line MATCHES "\\(NEEDED\\) +Shared library: <([^>]*)>")
    set(needed "${CMAKE_MATCH_1}")
    if(needed MATCHES "^libc\\.so")
      set(libc_seen TRUE)
    endif()
    if(NOT needed MATCHES "${allowed}" AND NOT (loader AND needed STREQUAL loader))
      problem("needs ${needed}, but only the C library is allowed")
    endif()
  endif()
endforeach()
if(NOT sonames STREQUAL SONAME)
  problem("has SONAME '${sonames}', expected '${SONAME}'")
endif()
if(NOT libc_seen)
  problem("does not name the C library as NEEDED")
endif()

list(LENGTH exported count)
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${LIBRARY}:\n  ${text}")
endif()
message(STATUS "${LIBRARY}: ${count} exports as listed, SONAME ${SONAME}, needs only the C library")
