# The library's sources and the flags it is compiled with, for the top
# project and for the fuzz build, which compiles the same sources with clang.
set(QELVO_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

# Every file of the library, from the exported layer down; each unit's header
# says what it offers. A new file is added here.
set(QELVO_LIBRARY_SOURCES
  # The exported functions and globals, each calling one unit below; the
  # public header; the exported names.
  src/qelvo_api.cpp include/qelvo.h src/qelvo.map
  # Building lists: appending records and checking them.
  src/qelvo_append.cpp src/qelvo_append.h
  # Lookup by name or identifier, reading and updating values; the edit step.
  src/qelvo_find.cpp src/qelvo_find.h
  src/qelvo_edit.cpp src/qelvo_edit.h
  # Deleting, copying and moving, merging.
  src/qelvo_delete.cpp src/qelvo_delete.h
  src/qelvo_copy.cpp src/qelvo_copy.h
  src/qelvo_merge.cpp src/qelvo_merge.h
  # The merge's table of the destination's names.
  src/qelvo_index.cpp src/qelvo_index.h
  # Printing a list for debugging.
  src/qelvo_print.cpp src/qelvo_print.h
  # The local database file: storing, loading, and the file steps of a store.
  src/qelvo_store.cpp src/qelvo_store.h
  src/qelvo_load.cpp src/qelvo_load.h
  src/qelvo_files.cpp src/qelvo_files.h
  # Reports: the catalogue, the gate and the two sinks.
  src/qelvo_diag.cpp src/qelvo_diag.h
  # What the units share: the list links, the three families, fixed-size
  # texts, the one allocator.
  src/qelvo_link.h src/qelvo_family.h src/qelvo_text.h src/qelvo_memory.h
  # The platform seams (heap, files, clock, process id, log) over the C library.
  src/qelvo_sys.cpp src/qelvo_sys.h
  # Checks at build time that the record layouts stay as released.
  src/qelvo_abi.cpp)
list(TRANSFORM QELVO_LIBRARY_SOURCES PREPEND ${QELVO_ROOT}/)
# The list stays the whole map: a file of src/ missing from it stops the
# configure rather than being left out of the build.
file(GLOB qelvo_src_files RELATIVE ${QELVO_ROOT} ${QELVO_ROOT}/src/*)
foreach(file IN LISTS qelvo_src_files)
  if(NOT ${QELVO_ROOT}/${file} IN_LIST QELVO_LIBRARY_SOURCES)
    message(FATAL_ERROR "${file} is missing from the list in cmake/qelvo_library.cmake")
  endif()
endforeach()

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
# nothing on the device reads, and no compiler version note (.comment;
# -fno-ident at the link too, where LTO compiles). Nor does it link the
# compiler's start files (crti/crtn, crtbeginS/crtendS): the library has no
# constructors or destructors, so they would bring only _init/_fini and the
# frame that registers and runs nothing (some 960 bytes on MIPS32). A static
# with a destructor would need their __dso_handle, and then fails to link.
set(QELVO_LTO_OPTIONS $<$<AND:$<CONFIG:MinSizeRel>,$<CXX_COMPILER_ID:GNU>>:-flto=auto;-ffat-lto-objects>)
set(QELVO_LIBRARY_LINK_OPTIONS $<$<AND:$<CONFIG:MinSizeRel>,$<CXX_COMPILER_ID:GNU>>:-flto=auto>)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^mips")
  list(APPEND QELVO_LIBRARY_OPTIONS -fno-ident)
  list(APPEND QELVO_LIBRARY_LINK_OPTIONS -Wl,--build-id=none -fno-ident -nostartfiles)
endif()
