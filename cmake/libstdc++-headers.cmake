# For toolchain files whose C++ compiler sees a small C library's headers
# alone (-nostdinc in a gcc driver file): the options that give it back the
# compiler's own libstdc++ headers, in QELVO_LIBSTDCXX_OPTIONS.
#
# The tool and qelvo.hpp use a few of them (<string_view>, <optional>,
# <cstring>, ...), inline code only: nothing of libstdc++ is linked (the
# tool links as C, with -z defs). The headers are configured for glibc, so
# libstdc++-compat.h, read first, withdraws what the C library lacks. The
# other ways cost more: a libstdc++ built for each C library, or the tool's
# sources rewritten against C headers.
#   qelvo_libstdcxx_options(<C++ compiler>)
set(QELVO_LIBSTDCXX_COMPAT ${CMAKE_CURRENT_LIST_DIR}/libstdc++-compat.h)
function(qelvo_libstdcxx_options compiler)
  execute_process(COMMAND ${compiler} -xc++ -E -v /dev/null
                  OUTPUT_QUIET ERROR_VARIABLE search RESULT_VARIABLE rc)
  string(REGEX MATCH "#include <...> search starts here:\n(.*)End of search list" search "${search}")
  string(REGEX MATCHALL "[^ \n]+/c\\+\\+/[^ \n]+" dirs "${CMAKE_MATCH_1}")
  if(NOT rc EQUAL 0 OR NOT dirs)
    message(FATAL_ERROR "${compiler}: cannot find its C++ library headers")
  endif()
  set(options "")
  foreach(dir IN LISTS dirs)
    get_filename_component(dir "${dir}" REALPATH)
    list(APPEND options -isystem ${dir})
  endforeach()
  list(APPEND options -include ${QELVO_LIBSTDCXX_COMPAT})
  set(QELVO_LIBSTDCXX_OPTIONS ${options} PARENT_SCOPE)
endfunction()
