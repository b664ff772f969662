# Line and branch coverage of the library: gcc's --coverage for everything
# built (library, tests, tools), unoptimised so that lines map to code, and a
# `coverage` target that runs the tests and reports on src/ with gcovr.
#   cmake -S . -B out/coverage -DQELVO_COVERAGE=ON -DBUILD_TESTING=ON
#   cmake --build out/coverage --target coverage     (or: scripts/coverage)
option(QELVO_COVERAGE "Build with gcc coverage instrumentation and add the coverage target" OFF)

if(QELVO_COVERAGE)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    message(FATAL_ERROR "QELVO_COVERAGE needs gcc (gcov data for gcovr)")
  endif()
  add_compile_options(--coverage -O0 -fno-inline)
  add_link_options(--coverage)

  find_program(QELVO_GCOVR gcovr)
  set(QELVO_COVERAGE_JOBS 8 CACHE STRING "Tests the coverage target runs at once")
  if(QELVO_GCOVR)
    set(QELVO_COVERAGE_HTML ${CMAKE_BINARY_DIR}/coverage-html)
    # A program whose data cannot be written (a test that runs the tool under
    # `ulimit -f 1`) has libgcov say so on its standard error, which the test
    # reads: libgcov's messages go to a file of their own.
    add_custom_target(coverage
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${QELVO_COVERAGE_HTML}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${QELVO_COVERAGE_HTML}
      COMMAND find ${CMAKE_BINARY_DIR} -name "*.gcda" -delete
      COMMAND ${CMAKE_COMMAND} -E env GCOV_ERROR_FILE=${CMAKE_BINARY_DIR}/gcov-errors.log
              ${CMAKE_CTEST_COMMAND} --test-dir ${CMAKE_BINARY_DIR} -j ${QELVO_COVERAGE_JOBS} --output-on-failure
      COMMAND ${QELVO_GCOVR} --root ${PROJECT_SOURCE_DIR} --filter ${PROJECT_SOURCE_DIR}/src/
              --object-directory ${CMAKE_BINARY_DIR} --exclude-unreachable-branches
              --print-summary --txt --html-details ${QELVO_COVERAGE_HTML}/index.html
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      USES_TERMINAL VERBATIM
      COMMENT "Running the tests and reporting the coverage of src/")
  endif()
endif()
