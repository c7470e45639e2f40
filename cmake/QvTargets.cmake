# Helpers shared by every source tree: a library from a folder with include/, src/ and tests/, its
# test program, the test helpers it shares among its tests, and fuzz targets.

# A tree's private include folder is its src/ (and, for its tests, tests/): files in the subfolders
# ("rooms") of either include a file of another room by the room's name, "grabber/QvGrabberInternal.h",
# and one of their own room by its bare name. tools/check-includes keeps to that.

# QV_TEST_PROGRAMS: the test programs (GoogleTest programs and fuzz targets) that a build makes and
# runs; empty for all. The thread-sanitizer build names those of threaded code. The others are still
# defined, so that build files can refer to them, but stay out of `all` and of CTest.
set(QV_TEST_PROGRAMS "" CACHE STRING "Test programs to build and run; empty for all")

# qv_test_program(<program> <wanted>): sets <wanted> to whether this build runs the program's tests,
# and leaves the program out of `all` when it does not. A test program's own code is the harness, not
# the code under test (that is in the libraries, built as the build type says), and it is not optimised
# in any build: at -O0 it compiles in 0.7 of the time -O1 takes in the release build and 0.4 in the
# sanitizer builds, while the libraries under test keep their own optimisation.
function(qv_test_program program wanted)
  # Fortification needs optimisation: glibc warns without it.
  target_compile_options(${program} PRIVATE $<$<CONFIG:Release,asan,tsan>:-O0> $<$<CONFIG:Release>:-U_FORTIFY_SOURCE>)
  if(NOT QV_TEST_PROGRAMS OR program IN_LIST QV_TEST_PROGRAMS)
    set(${wanted} TRUE PARENT_SCOPE)
  else()
    set_target_properties(${program} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    set_property(GLOBAL APPEND PROPERTY QV_LEFT_OUT_TEST_PROGRAMS ${program})
    set(${wanted} FALSE PARENT_SCOPE)
  endif()
endfunction()

# qv_optimised_test_sources(<files>...): test code that does a test's heavy computing, such as a model
# run for every pixel of every case, compiled at the build type's own optimisation instead of -O0: at
# -O0, and more so under a sanitizer, such a model costs more processor time than the code it checks.
# Call it in the folder that defines the test program; each file is compiled alone.
function(qv_optimised_test_sources)
  set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "$<$<CONFIG:Release>:-O2>;$<$<CONFIG:asan,tsan>:-O1>")
endfunction()

# Every public header of the kit libraries compiles on its own, with nothing included before it. The
# unity batches hide a header's missing include behind the one a file before it made, so each header
# gets a unit of its own (CMake's interface header sets, verified by the target
# <library>_verify_interface_header_sets). The user-interface libraries' headers are left out: each
# parses Qt's, at three times the cost of a kit header. On in the plain build; the sanitizer builds
# leave it out, the headers being the same there.
option(QV_HEADER_CHECK "Compile every public header of the kit libraries alone" ON)

# qv_check_headers(<target> <include folders>...): the headers of the folders are <target>'s public
# header set, each compiled alone as part of the build when QV_HEADER_CHECK is on.
function(qv_check_headers target)
  if(NOT QV_HEADER_CHECK)
    return()
  endif()
  set(headers "")
  foreach(folder ${ARGN})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${folder}/*.h)
    list(APPEND headers ${found})
  endforeach()
  if(headers)
    target_sources(${target} PUBLIC FILE_SET HEADERS BASE_DIRS ${ARGN} FILES ${headers})
    set_target_properties(${target} PROPERTIES VERIFY_INTERFACE_HEADER_SETS ON)
  endif()
endfunction()

# qv_add_library(<target> [DEPENDS <targets>...] [TYPE SHARED|STATIC|OBJECT])
#   Sources: src/*.cpp of the current folder and its rooms. Public headers: include/. Shared unless
#   TYPE says otherwise (the receive engine is an object library linked into several deliverables).
function(qv_add_library target)
  cmake_parse_arguments(ARG "" "TYPE" "DEPENDS" ${ARGN})
  if(NOT ARG_TYPE)
    set(ARG_TYPE SHARED)
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${target} ${ARG_TYPE} ${srcs})
  target_include_directories(${target}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPENDS} Threads::Threads ${CMAKE_DL_LIBS})
  qv_check_headers(${target} ${CMAKE_CURRENT_SOURCE_DIR}/include)
  if(ARG_TYPE STREQUAL "SHARED")
    set_target_properties(${target} PROPERTIES DEBUG_POSTFIX "_Dbg")
  endif()
endfunction()

# qv_add_data_files(<target>)
#   Copies the files of the current folder's data/ into Binaries whenever <target> is built, so that
#   the library finds its XML files next to itself in the build tree.
function(qv_add_data_files target)
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/data/*)
  set(outputs "")
  foreach(file ${files})
    get_filename_component(name ${file} NAME)
    add_custom_command(OUTPUT ${QV_BINARIES_DIR}/${name}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${file} ${QV_BINARIES_DIR}/${name}
      DEPENDS ${file} VERBATIM)
    list(APPEND outputs ${QV_BINARIES_DIR}/${name})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY QV_DATA_FILES ${files})
  add_custom_target(${target}_data ALL DEPENDS ${outputs})
  add_dependencies(${target} ${target}_data)
endfunction()

# qv_add_test_support(<target> [LIBS <libs>...])
#   The helpers that several tests of the current folder share (tests/support/*.cpp), compiled once into
#   a static library; its headers are found by name. It sees the tree's private headers.
function(qv_add_test_support target)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests/support ${PROJECT_SOURCE_DIR}/tests/common
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_LIBS} GTest::gtest)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release,asan,tsan>:-O0> $<$<CONFIG:Release>:-U_FORTIFY_SOURCE>)
endfunction()

# qv_add_test_program(<program> SOURCES <files>... [UI] [LIBS <libs>...] [INCLUDES <folders>...]
#                     [DEFINITIONS <definitions>...] [DEPENDS <targets>...] [ENVIRONMENT <var>=<value>...]
#                     [WANTED <variable>])
#   One GoogleTest program from the files given and the tests' common main, which finds the helpers of
#   tests/common by name, sees the binaries folder (QV_BINARIES_DIR) and links GoogleTest and LIBS.
#   DEPENDS: what its tests run or load, built before it. Its test suites run as CTest tests with the
#   environment given; UI: the tests of a user-interface library (QV_UI_TEST_ENVIRONMENT), linked with
#   Qt's test library. WANTED: set to whether this build runs the program's tests (qv_test_program).
function(qv_add_test_program program)
  cmake_parse_arguments(ARG "UI" "WANTED" "SOURCES;LIBS;INCLUDES;DEFINITIONS;DEPENDS;ENVIRONMENT" ${ARGN})
  add_executable(${program} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/common/test_main.cpp)
  target_include_directories(${program} PRIVATE ${ARG_INCLUDES} ${PROJECT_SOURCE_DIR}/tests/common)
  target_link_libraries(${program} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
  target_compile_definitions(${program} PRIVATE QV_BINARIES_DIR="${QV_BINARIES_DIR}" ${ARG_DEFINITIONS})
  if(ARG_DEPENDS)
    add_dependencies(${program} ${ARG_DEPENDS})
  endif()
  if(ARG_UI)
    # Input at coordinates: mouse, wheel and keys through QTest.
    target_link_libraries(${program} PRIVATE Qt6::Test)
    list(APPEND ARG_ENVIRONMENT ${QV_UI_TEST_ENVIRONMENT})
  endif()
  qv_test_program(${program} wanted)
  if(wanted)
    qv_discover_tests(${program} ${ARG_ENVIRONMENT})
  endif()
  if(ARG_WANTED)
    set(${ARG_WANTED} ${wanted} PARENT_SCOPE)
  endif()
endfunction()

# qv_add_tests(<target> [LIBS <extra libs>...] [UI])
#   One GoogleTest program, <target>_tests (qv_add_test_program), from tests/*.cpp of the current folder
#   and its rooms (not tests/support, which qv_add_test_support compiles, nor tests/clang, programs a
#   library builds with clang); tests/*.c files (flat interfaces used from C) join it, compiled as C.
#   An object library is not linked into its test program: the program gets its code from the
#   deliverable that carries it, given in LIBS. UI: the tests of a user-interface library. The programs
#   run from the build tree with Binaries as their library folder.
function(qv_add_tests target)
  cmake_parse_arguments(ARG "UI" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.c)
  list(FILTER srcs EXCLUDE REGEX "/tests/(support|clang)/")
  if(NOT srcs)
    return()
  endif()
  # The C files stand for outside programs, each with its own file-local helpers: compiled alone.
  set(c_srcs ${srcs})
  list(FILTER c_srcs INCLUDE REGEX "\\.c$")
  if(c_srcs)
    set_source_files_properties(${c_srcs} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "OBJECT_LIBRARY")
    list(PREPEND ARG_LIBS ${target})
  endif()
  set(ui "")
  if(ARG_UI)
    set(ui UI)
  endif()
  qv_add_test_program(${target}_tests ${ui} SOURCES ${srcs}
    INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests LIBS ${ARG_LIBS}
    DEFINITIONS QV_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  if(type STREQUAL "OBJECT_LIBRARY")
    target_include_directories(${target}_tests PRIVATE
      $<TARGET_PROPERTY:${target},INTERFACE_INCLUDE_DIRECTORIES>)
  endif()
endfunction()

# What every test of the user interface runs with: Qt draws into memory, with no display, and the
# leak checker leaves alone what fontconfig, under Qt, keeps for the life of the process.
set(QV_UI_TEST_ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen"
  "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/ui-leaks.supp")

# Bounds of the tests' run time, generous for the sanitizer builds on a loaded two-core machine: a test
# that hangs fails with its name (QV_TEST_TIMEOUT, the watchdog of tests/common/test_main.cpp) instead of
# holding the run; CTest's bound of a whole suite (QV_SUITE_TIMEOUT) is the last resort. Tests added with
# add_test get the Makefile's `ctest --timeout`.
if(CMAKE_BUILD_TYPE MATCHES "^(asan|tsan)$")
  set(QV_TEST_TIMEOUT 300 CACHE STRING "Seconds one GoogleTest test may run")
  set(QV_SUITE_TIMEOUT 1500 CACHE STRING "Seconds one test suite's process may run")
else()
  set(QV_TEST_TIMEOUT 120 CACHE STRING "Seconds one GoogleTest test may run")
  set(QV_SUITE_TIMEOUT 900 CACHE STRING "Seconds one test suite's process may run")
endif()

# qv_discover_tests(<program> [<variable>=<value>...]): once <program> is built, one CTest test per
# test suite of it, named <program without _tests>.<suite>, run in the program's build folder with QV_TEST,
# the installation root, the watchdog's bound and the variables given (cmake/QvTestSuites.cmake).
function(qv_discover_tests program)
  set(environment QV_TEST=1 ORVEXGIGE_ROOT=${CMAKE_BINARY_DIR} QV_TEST_TIMEOUT=${QV_TEST_TIMEOUT} ${ARGN})
  string(REGEX REPLACE "_tests$" "" name ${program})
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${program}_suites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${program}_include.cmake)
  add_custom_command(TARGET ${program} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> -DNAME=${name} -DOUTPUT=${output}
            -DWORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR} -DTIMEOUT=${QV_SUITE_TIMEOUT}
            "-DENVIRONMENT=${environment}" -DLIST_VARIABLE=${program}_TESTS
            -P ${PROJECT_SOURCE_DIR}/cmake/QvTestSuites.cmake
    BYPRODUCTS ${output} VERBATIM)
  file(WRITE ${include_file}
       "if(EXISTS \"${output}\")\n"
       "  include(\"${output}\")\n"
       "else()\n"
       "  add_test(${program}_NOT_BUILT ${program}_NOT_BUILT)\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# qv_add_ui_library(<target> DEPENDS <kit library> [OBJECTS <object libraries>...])
#   The Qt face of a kit library, in <folder>/ui/ beside it: sources src/*.cpp of the current folder and
#   its rooms, public headers include/, moc run on what needs it. Only these libraries may link Qt:
#   the kit library stays free of it (the Qt-free test checks Binaries for that). OBJECTS are compiled
#   in (the platform's user-interface layer into the first of them).
function(qv_add_ui_library target)
  cmake_parse_arguments(ARG "" "" "DEPENDS;OBJECTS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/src/*.h ${CMAKE_CURRENT_SOURCE_DIR}/include/*.h)
  add_library(${target} SHARED ${srcs})
  target_include_directories(${target}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPENDS} ${ARG_OBJECTS} Qt6::Widgets)
  set_target_properties(${target} PROPERTIES AUTOMOC ON DEBUG_POSTFIX "_Dbg"
    LIBRARY_OUTPUT_DIRECTORY ${QV_BINARIES_DIR})
  set_property(GLOBAL APPEND PROPERTY QV_UI_LIBRARIES ${target})
  qv_ui_only_when_needed(${target})
endfunction()

# qv_ui_only_when_needed(<target>): a build that names its test programs (the thread-sanitizer build)
# makes a user-interface target only when one of them needs it, which saves compiling against Qt.
function(qv_ui_only_when_needed target)
  if(QV_TEST_PROGRAMS)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endfunction()

# qv_add_qt_free_test(): a test that fails when a library in Binaries that qv_add_ui_library did not
# make needs Qt, or needs one of the libraries it made. Called once, after every library is defined.
function(qv_add_qt_free_test)
  get_property(ui GLOBAL PROPERTY QV_UI_LIBRARIES)
  set(names "")
  foreach(target ${ui})
    # The file the check globs (a library's link name) and the name other libraries need (its soname).
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      list(APPEND names "$<TARGET_LINKER_FILE_NAME:${target}>" "$<TARGET_SONAME_FILE_NAME:${target}>")
    else()
      list(APPEND names "$<TARGET_FILE_NAME:${target}>")
    endif()
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/ui_libraries_$<CONFIG>.txt CONTENT "$<JOIN:${names},\n>\n")
  add_test(NAME QtFree.KitLibraries
    COMMAND ${CMAKE_COMMAND} -DBINARIES=${QV_BINARIES_DIR}
            -DUI_LIST=${CMAKE_BINARY_DIR}/ui_libraries_$<CONFIG>.txt
            -P ${PROJECT_SOURCE_DIR}/cmake/QtFreeCheck.cmake)
endfunction()

# Fuzz targets for the parsers that meet outside input. A target's source defines
# LLVMFuzzerTestOneInput. With -DQV_FUZZ=ON and clang it becomes a libFuzzer program and the kit is
# built with coverage for it; otherwise it is linked with our small driver (tests/common/fuzz_main.cpp),
# which feeds it every file of its corpus. Either way the corpus runs as a CTest test, so `make test`
# and `make asan-test` replay it.
option(QV_FUZZ "Build the fuzz targets as libFuzzer programs (clang only)" OFF)
if(QV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QV_FUZZ needs clang (configure with CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# qv_add_fuzz_target(<name> SOURCES <files>... CORPUS <folders>... [LIBS <libs>...])
function(qv_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;CORPUS;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  # The fuzz targets' shared helpers (fuzz_words.h).
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
  if(QV_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    # -runs=0: replay the corpus only, without mutating.
    set(command ${name} -runs=0 ${ARG_CORPUS})
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common/fuzz_main.cpp)
    set(command ${name} ${ARG_CORPUS})
  endif()
  qv_test_program(${name} wanted)
  if(wanted)
    add_test(NAME ${name}.corpus COMMAND ${command})
    set_tests_properties(${name}.corpus PROPERTIES ENVIRONMENT "QV_TEST=1" TIMEOUT 300)
  endif()
endfunction()

# qv_register_component(<module target>): qv-regsvr registers the module's classes into the build
# tree's Config, so that they can be created by ProgID from the build, once the module or qv-regsvr
# changed: a build that changed neither registers nothing and says nothing. Its mark lies beside the
# registry, so that a clean-up that removed the registry's folder has the next build register again.
# A build without the tools registers nothing.
function(qv_register_component target)
  if(NOT TARGET qv-regsvr)
    return()
  endif()
  set(registered ${CMAKE_BINARY_DIR}/Config/Classes/.registered-${target})
  add_custom_command(OUTPUT ${registered}
    COMMAND ${CMAKE_COMMAND} -E env ORVEXGIGE_ROOT=${CMAKE_BINARY_DIR}
            $<TARGET_FILE:qv-regsvr> $<TARGET_FILE_NAME:${target}>
    COMMAND ${CMAKE_COMMAND} -E touch ${registered}
    DEPENDS ${target} qv-regsvr
    COMMENT "Registering the classes of ${target}"
    VERBATIM)
  add_custom_target(${target}_registration ALL DEPENDS ${registered})
  add_dependencies(${target}_registration ${target} qv-regsvr)
  set_property(GLOBAL APPEND PROPERTY QV_COMPONENTS ${target})
endfunction()
