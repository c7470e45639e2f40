# Helpers shared by every deliverable: a shared library from a folder with include/, src/ and tests/,
# platform stand-in modules compiled into a library, and a test program per library.

# QV_TEST_PROGRAMS: the test programs (GoogleTest programs and fuzz targets) that a build makes and
# runs; empty for all. The thread-sanitizer build names those of threaded code. The others are still
# defined, so that build files can refer to them, but stay out of `all` and of CTest.
set(QV_TEST_PROGRAMS "" CACHE STRING "Test programs to build and run; empty for all")

# qv_test_program(<program> <wanted>): sets <wanted> to whether this build runs the program's tests,
# and leaves the program out of `all` when it does not. A test program's own code is the harness, not
# the code under test (that is in the libraries, built as the build type says): in the release build
# it is compiled with -O1, which takes a third less time than -O3.
function(qv_test_program program wanted)
  target_compile_options(${program} PRIVATE $<$<CONFIG:Release>:-O1>)
  if(NOT QV_TEST_PROGRAMS OR program IN_LIST QV_TEST_PROGRAMS)
    set(${wanted} TRUE PARENT_SCOPE)
  else()
    set_target_properties(${program} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    set_property(GLOBAL APPEND PROPERTY QV_LEFT_OUT_TEST_PROGRAMS ${program})
    set(${wanted} FALSE PARENT_SCOPE)
  endif()
endfunction()

# qv_add_library(<target> [DEPENDS <targets>...])
#   Sources: src/*.cpp of the current folder. Public headers: include/.
function(qv_add_library target)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${target} SHARED ${srcs})
  target_include_directories(${target}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPENDS} Threads::Threads ${CMAKE_DL_LIBS})
  set_target_properties(${target} PROPERTIES DEBUG_POSTFIX "_Dbg")
endfunction()

# qv_add_sources(<target> <folder>)
#   Compiles <folder>/src/*.cpp into <target> and publishes <folder>/include; used for the platform
#   stand-ins and for the receive engine, which are one source tree linked into several deliverables.
function(qv_add_sources target folder)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${folder}/src/*.cpp)
  target_sources(${target} PRIVATE ${srcs})
  target_include_directories(${target} PUBLIC ${folder}/include PRIVATE ${folder}/src)
  set_property(TARGET ${target} APPEND PROPERTY QV_TEST_FOLDERS ${folder}/tests)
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
  add_custom_target(${target}_data ALL DEPENDS ${outputs})
  add_dependencies(${target} ${target}_data)
endfunction()

# qv_add_tests(<target> [LIBS <extra libs>...])
#   One GoogleTest program, <target>_tests, from tests/*.cpp of the library and of every folder added
#   with qv_add_sources; tests/*.c files (flat interfaces used from C) join it, compiled as C.
#   The programs run from the build tree with Binaries as their library folder.
function(qv_add_tests target)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  get_property(folders TARGET ${target} PROPERTY QV_TEST_FOLDERS)
  set(srcs "")
  foreach(folder ${CMAKE_CURRENT_SOURCE_DIR}/tests ${folders})
    file(GLOB_RECURSE s CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.c)
    list(APPEND srcs ${s})
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_executable(${target}_tests ${srcs} ${PROJECT_SOURCE_DIR}/tests/common/test_main.cpp)
  target_include_directories(${target}_tests PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tests/common)
  foreach(folder ${folders})
    get_filename_component(parent ${folder} DIRECTORY)
    target_include_directories(${target}_tests PRIVATE ${parent}/src)
  endforeach()
  target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_LIBS} GTest::gtest GTest::gmock)
  target_compile_definitions(${target}_tests PRIVATE
    QV_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
    QV_BINARIES_DIR="${QV_BINARIES_DIR}")
  qv_test_program(${target}_tests wanted)
  if(wanted)
    gtest_discover_tests(${target}_tests
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "QV_TEST=1;ORVEXGIGE_ROOT=${CMAKE_BINARY_DIR}")
  endif()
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
