# Run after a test program is built: lists its tests and writes one CTest test per test suite, which
# runs the suite's tests in one process (--gtest_filter=Suite.*). A process per suite rather than per
# test: the sanitizer builds pay their run time's start and the leak check's scan once a suite.
# Variables: PROGRAM (path), NAME (prefix of the tests' names), OUTPUT (the file CTest includes),
# WORKING_DIRECTORY, TIMEOUT (CTest's bound of one suite, seconds), ENVIRONMENT (;-list), LIST_VARIABLE.
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIRECTORY}"
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}):\n${listing}${errors}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line ${lines})
  # A suite's line starts in the first column and ends with a dot, before any "# TypeParam" comment.
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    if(NOT suite MATCHES "^DISABLED_|/DISABLED_")
      list(APPEND suites "${suite}")
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES suites)

set(content "")
set(names "")
foreach(suite ${suites})
  set(name "${NAME}.${suite}")
  string(APPEND content
    "add_test([==[${name}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]"
    " TIMEOUT ${TIMEOUT} ENVIRONMENT [==[${ENVIRONMENT}]==])\n")
  list(APPEND names "[==[${name}]==]")
endforeach()
list(JOIN names " " names)
string(APPEND content "set(${LIST_VARIABLE} ${names})\n")
file(WRITE "${OUTPUT}" "${content}")
