# The library on the build machine against musl, the small C library of the
# device class (Debian's musl-tools and musl-dev), so that a call only glibc
# offers fails the link (-Wl,-z,defs) before it reaches a device:
#   cmake -S . -B out/musl -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-linux-musl.cmake -DBUILD_TESTING=OFF
#
# The simplest way that works: the host's g++ compiles against musl's C
# headers alone, through the same driver file that musl-gcc gives gcc, and the
# links go through musl-gcc (the library and the tool link as C), which
# brings musl's libc.so and start files. No separate musl cross compiler, no
# second copy of libstdc++. The driver file is an argument of the compiler
# itself, so that flags the caller gives (-DCMAKE_CXX_FLAGS=...) add to it and
# cannot drop it. The tool's few C++ headers are the host's libstdc++ ones,
# adapted to musl by a small compatibility header: the tool uses only their
# inline parts, so no libstdc++ built for musl (more in
# libstdc++-headers.cmake). The tests, which need the whole C++ library, do
# not build here: BUILD_TESTING is OFF unless asked for.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QELVO_MUSL_DRIVER_FILE /usr/lib/x86_64-linux-musl/musl-gcc.specs)
if(NOT EXISTS ${QELVO_MUSL_DRIVER_FILE})
  message(FATAL_ERROR "No ${QELVO_MUSL_DRIVER_FILE}: install musl-tools and musl-dev")
endif()

find_program(CMAKE_C_COMPILER musl-gcc REQUIRED)
find_program(QELVO_HOST_CXX x86_64-linux-gnu-g++ REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/libstdc++-headers.cmake)
qelvo_libstdcxx_options(${QELVO_HOST_CXX})
set(CMAKE_CXX_COMPILER ${QELVO_HOST_CXX} -specs ${QELVO_MUSL_DRIVER_FILE} ${QELVO_LIBSTDCXX_OPTIONS})
# Small C libraries lack the fortified variants (__memcpy_chk, ...).
set(CMAKE_C_FLAGS_INIT -U_FORTIFY_SOURCE)
set(CMAKE_CXX_FLAGS_INIT -U_FORTIFY_SOURCE)

set(BUILD_TESTING OFF CACHE BOOL "Build the tests")
