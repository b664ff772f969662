# Cross build for the device: 32-bit MIPS big-endian Linux with Debian's
# mips-linux-gnu toolchain (g++-mips-linux-gnu); programs built here run
# through qemu-mips (qemu-user) against the target's C library.
#   cmake -S . -B out/mips -DCMAKE_TOOLCHAIN_FILE=cmake/mips-linux-gnu.cmake [-DQELVO_MIPS16=ON]
# cmake/mips-linux-uclibc.cmake reads this file after choosing another C
# library: its sysroot and compilers.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(QELVO_TARGET_TRIPLE mips-linux-gnu)
if(NOT QELVO_TARGET_SYSROOT)
  set(QELVO_TARGET_SYSROOT /usr/${QELVO_TARGET_TRIPLE})
  set(CMAKE_C_COMPILER ${QELVO_TARGET_TRIPLE}-gcc)
  set(CMAKE_CXX_COMPILER ${QELVO_TARGET_TRIPLE}-g++)
endif()

# Small C libraries lack the fortified variants (__memcpy_chk, ...).
set(CMAKE_C_FLAGS_INIT -U_FORTIFY_SOURCE)
set(CMAKE_CXX_FLAGS_INIT -U_FORTIFY_SOURCE)

# MIPS16e, the compressed instruction set that packages for flash are
# commonly built with; interlinking lets it call the C library's MIPS32
# code. Everything is built so, tests included. Read at the first configure
# of a build directory, like the other initial flags.
set(QELVO_MIPS16 OFF CACHE BOOL "Compile for MIPS16e (-mips16 -minterlink-mips16)")
if(QELVO_MIPS16)
  string(APPEND CMAKE_C_FLAGS_INIT " -mips16 -minterlink-mips16")
  string(APPEND CMAKE_CXX_FLAGS_INIT " -mips16 -minterlink-mips16")
endif()

# The target's binutils, so that checks of the built ELF files (exports,
# NEEDED entries, sizes) read MIPS objects rather than fail on them.
foreach(tool ar ranlib strip readelf objdump nm)
  string(TOUPPER ${tool} upper)
  find_program(CMAKE_${upper} ${QELVO_TARGET_TRIPLE}-${tool} REQUIRED)
endforeach()

find_program(QELVO_QEMU qemu-mips REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QELVO_QEMU} -L ${QELVO_TARGET_SYSROOT})

# Headers, libraries and packages come from the target's tree (plus any
# staging root the caller adds to CMAKE_FIND_ROOT_PATH); programs from the
# build machine.
list(APPEND CMAKE_FIND_ROOT_PATH ${QELVO_TARGET_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
