# The library on the build machine against musl, the small C library of the
# device class (Debian's musl-tools and musl-dev), so that a call only glibc
# offers fails the link (-Wl,-z,defs) before it reaches a device:
#   cmake -S . -B out/musl -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-linux-musl.cmake -DBUILD_TESTING=OFF
#
# The simplest way that works: the library includes no C++ library header and
# needs no C++ run time, so the host's g++ compiles it against musl's C
# headers alone, through the same specs file that musl-gcc gives gcc, and the
# link goes through musl-gcc (the library links as C), which brings musl's
# libc.so and start files. No separate musl cross compiler, no second copy of
# libstdc++. The C++ headers the host's g++ ships are configured for glibc,
# so tests and tools (which use them) do not build here: BUILD_TESTING is OFF
# unless asked for.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QELVO_MUSL_SPECS /usr/lib/x86_64-linux-musl/musl-gcc.specs)
if(NOT EXISTS ${QELVO_MUSL_SPECS})
  message(FATAL_ERROR "No ${QELVO_MUSL_SPECS}: install musl-tools and musl-dev")
endif()

find_program(CMAKE_C_COMPILER musl-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER x86_64-linux-gnu-g++ REQUIRED)
set(CMAKE_CXX_FLAGS_INIT "-specs ${QELVO_MUSL_SPECS}")
# Small C libraries lack the fortified variants (__memcpy_chk, ...).
string(APPEND CMAKE_C_FLAGS_INIT " -U_FORTIFY_SOURCE")
string(APPEND CMAKE_CXX_FLAGS_INIT " -U_FORTIFY_SOURCE")

set(BUILD_TESTING OFF CACHE BOOL "Build the tests")
