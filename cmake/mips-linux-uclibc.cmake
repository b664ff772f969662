# Cross build for the device on uClibc-ng, the C library such devices ship:
# 32-bit MIPS big-endian Linux with Debian's mips-linux-gnu compilers and a
# uClibc-ng sysroot, such as scripts/uclibc-sysroot builds or the device's
# own (configurations of uClibc-ng differ in what they hold: build against
# the device's). Programs built here run through qemu-mips against it.
#   cmake -S . -B out/uclibc -DCMAKE_TOOLCHAIN_FILE=cmake/mips-linux-uclibc.cmake
#         -DQELVO_UCLIBC_ROOT=/var/cache/qelvo/uclibc-ng [-DQELVO_MIPS16=ON]
#
# The compilers are mips-linux-gnu's with the sysroot and a gcc driver file as
# arguments of the compiler itself, so that flags the caller gives
# (-DCMAKE_C_FLAGS=...) add to them and cannot drop them. The driver file
# (mips-linux-uclibc.gcc-driver) keeps glibc's headers and libraries out: the
# sysroot's headers and gcc's own only, the sysroot's start files and libc,
# and -muclibc makes /lib/ld-uClibc.so.0 the program loader.
if(NOT EXISTS "${QELVO_UCLIBC_ROOT}/usr/include/features.h" OR NOT EXISTS "${QELVO_UCLIBC_ROOT}/usr/lib/crt1.o")
  message(FATAL_ERROR "-DQELVO_UCLIBC_ROOT=DIR: a uClibc-ng sysroot (scripts/uclibc-sysroot builds one)")
endif()
set(QELVO_UCLIBC_ROOT "${QELVO_UCLIBC_ROOT}" CACHE PATH "The uClibc-ng sysroot")
# Configuration checks (try_compile) read this file again, with it.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QELVO_UCLIBC_ROOT)

set(QELVO_TARGET_SYSROOT "${QELVO_UCLIBC_ROOT}")
set(compiler_options --sysroot=${QELVO_TARGET_SYSROOT} -specs=${CMAKE_CURRENT_LIST_DIR}/mips-linux-uclibc.gcc-driver -muclibc)
set(CMAKE_C_COMPILER mips-linux-gnu-gcc ${compiler_options})
# The tool's C++ headers: the cross compiler's libstdc++ ones, adapted to
# uClibc-ng by a small compatibility header. The tool uses only their inline
# parts, so this costs neither a libstdc++ built for uClibc-ng nor a rewrite
# of the tool against C headers (more in libstdc++-headers.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/libstdc++-headers.cmake)
qelvo_libstdcxx_options(mips-linux-gnu-g++)
set(CMAKE_CXX_COMPILER mips-linux-gnu-g++ ${compiler_options} ${QELVO_LIBSTDCXX_OPTIONS})
unset(compiler_options)
# The g++ driver links libstdc++ and libm, which the sysroot need not hold;
# nothing of the project links as C++, so configuration checks build no
# program either.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

include(${CMAKE_CURRENT_LIST_DIR}/mips-linux-gnu.cmake)
