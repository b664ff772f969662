# The library's sources and the flags it is compiled with, for the top
# project and for the fuzz build, which compiles the same sources with clang.
set(QELVO_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
file(GLOB QELVO_LIBRARY_SOURCES CONFIGURE_DEPENDS ${QELVO_ROOT}/src/*.cpp)

# Warnings are errors everywhere; the library gets a few more on top.
set(QELVO_WARNINGS -Wall -Wextra -Werror -Wshadow -Wformat=2 -Wundef -Wpointer-arith -Wcast-qual
                   -Wwrite-strings)

# No C++ runtime on the device: no exceptions, no RTTI, no guarded statics,
# and nothing that would pull in libstdc++ or libgcc_s. The tool and the Lua
# module are compiled so too.
set(QELVO_NO_CXX_RUNTIME -fno-exceptions -fno-rtti -fno-threadsafe-statics -ffunction-sections -fdata-sections)
set(QELVO_LIBRARY_OPTIONS
  ${QELVO_WARNINGS} -Wold-style-cast ${QELVO_NO_CXX_RUNTIME}
  -fno-semantic-interposition -fno-asynchronous-unwind-tables -fno-unwind-tables)

# The size-optimised build, the device's, is optimised across units as well
# (some 700 bytes less on MIPS32). Objects stay fat so that the static library
# also serves programs linked without LTO. GCC only: clang refuses fat objects.
# On MIPS the shared library, like the tool, has no build-id note, which
# nothing on the device reads.
set(QELVO_LTO_OPTIONS $<$<AND:$<CONFIG:MinSizeRel>,$<CXX_COMPILER_ID:GNU>>:-flto=auto;-ffat-lto-objects>)
set(QELVO_LIBRARY_LINK_OPTIONS $<$<AND:$<CONFIG:MinSizeRel>,$<CXX_COMPILER_ID:GNU>>:-flto=auto>)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^mips")
  list(APPEND QELVO_LIBRARY_LINK_OPTIONS -Wl,--build-id=none)
endif()
