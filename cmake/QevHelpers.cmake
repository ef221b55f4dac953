# Helpers shared by the folders' CMakeLists.

# qev_include_rule(<area> [USES <area>...]): one row of the include table, the areas whose
# headers the files under <area>/ may include besides its own. qev_area adds its area's row; the
# programs, which are not qev_area libraries, add theirs in tools/include-direction/. Once every
# folder has been read, the rows are written to ${QEV_INCLUDE_TABLE}, the one table the test
# include_direction (tools/include-direction/check.sh) checks the tree against.
set(QEV_INCLUDE_TABLE ${PROJECT_BINARY_DIR}/include-table.txt)
function(qev_include_rule area)
  cmake_parse_arguments(A "" "" "USES" ${ARGN})
  list(JOIN A_USES " " uses)
  set_property(GLOBAL APPEND PROPERTY QEV_INCLUDE_ROWS "${area} ${uses}")
endfunction()
function(qev_write_include_table)
  get_property(rows GLOBAL PROPERTY QEV_INCLUDE_ROWS)
  set(text "# <area> <areas it may include>, from the build's qev_area and qev_include_rule calls.\n")
  foreach(row IN LISTS rows)
    string(STRIP "${row}" row)
    string(APPEND text "${row}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${QEV_INCLUDE_TABLE} CONTENT "${text}" @ONLY)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL qev_write_include_table)

# qev_area(<area> [USES <area>...]): the OBJECT library qev_<area> from every .cpp/.c file of the
# current folder (recursively), with the project root on the include path. USES names the areas
# this one may build on (the floor plan: core and hardware use the foundation; storage uses
# foundation, core and hardware; raid and adapters use those and storage); the edges are usage
# requirements only (each area's objects go into libqev once), and they are the area's row of the
# include table (qev_include_rule), so a file that includes an area its own does not use fails
# the test include_direction.
function(qev_area area)
  cmake_parse_arguments(A "" "" "USES" ${ARGN})
  qev_include_rule(${area} USES ${A_USES})
  set(uses)
  foreach(dep IN LISTS A_USES)
    list(APPEND uses qev_${dep})
  endforeach()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT srcs)
    # An area without sources yet: an empty target, so libqev and the tests can name it.
    add_library(qev_${area} INTERFACE)
    target_include_directories(qev_${area} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(qev_${area} INTERFACE ${uses})
    return()
  endif()
  add_library(qev_${area} OBJECT ${srcs})
  target_include_directories(qev_${area} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(qev_${area} PUBLIC PkgConfig::JSONCPP Threads::Threads ${CMAKE_DL_LIBS})
  target_link_libraries(qev_${area} PUBLIC ${uses})
endfunction()

# The cases that check the sample rows of the data files themselves (data/: the rows the product
# build replaces with the maker's) are in GoogleTest suites whose names end in "SampleRows". They
# carry the CTest label "sample-data", so that a build with the maker's rows leaves them out
# (ctest -LE sample-data; tools/maker-data-check.sh). Every other case holds with any rows.
set(QEV_SAMPLE_ROWS_CASES "*SampleRows.*")

# qev_discover_tests(<target> [PROPERTIES <name> <value>...]): the executable's GoogleTest cases as
# CTest tests, listed when ctest runs (so a case added needs no new configure), with the given
# test properties; the cases of the *SampleRows suites also get the label "sample-data" (the
# properties must not set LABELS themselves).
function(qev_discover_tests target)
  cmake_parse_arguments(D "" "" "PROPERTIES" ${ARGN})
  if("LABELS" IN_LIST D_PROPERTIES)
    message(FATAL_ERROR "qev_discover_tests(${target}): LABELS would hide the sample-data label")
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       TEST_FILTER "-${QEV_SAMPLE_ROWS_CASES}" PROPERTIES ${D_PROPERTIES})
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       TEST_FILTER "${QEV_SAMPLE_ROWS_CASES}"
                       PROPERTIES LABELS sample-data ${D_PROPERTIES})
endfunction()

# qev_test(<source> LIBS <area...> [EXTRA <libs...>]): one GoogleTest executable per test file,
# linked with the object libraries of the named areas (their objects, not libqev, so a broken
# area never stops the tests of another). The build folder is on its include path for the
# generated tables (tests/support/built_tables.h).
function(qev_test src)
  cmake_parse_arguments(T "" "" "LIBS;EXTRA" ${ARGN})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  foreach(area IN LISTS T_LIBS)
    target_link_libraries(${name} PRIVATE qev_${area})
  endforeach()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests
                                             ${PROJECT_BINARY_DIR})
  target_link_libraries(${name} PRIVATE ${T_EXTRA} GTest::gmock GTest::gtest_main)
  qev_discover_tests(${name} PROPERTIES ENVIRONMENT "QEV_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# qev_fuzzer(<name> LIBS <area...>): the harness fuzz/<area>/<name>_fuzz.cpp with its seed corpus
# fuzz/<area>/corpus/<name>/, called from fuzz/<area>/CMakeLists.txt. It always builds the replay
# test fuzz_replay.qev_<name>_fuzz, which feeds every file of the corpus to LLVMFuzzerTestOneInput
# so the corpus runs with the ordinary tests, and, when the compiler is clang and QEV_FUZZ is on,
# the libFuzzer target qev_<name>_fuzz. A harness or corpus off that plan stops the configuration.
function(qev_fuzzer name)
  cmake_parse_arguments(F "" "" "LIBS" ${ARGN})
  set(src ${CMAKE_CURRENT_SOURCE_DIR}/${name}_fuzz.cpp)
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  if(NOT EXISTS ${src} OR NOT IS_DIRECTORY ${corpus})
    message(FATAL_ERROR "qev_fuzzer(${name}): needs ${src} and the folder ${corpus}/")
  endif()
  set(target qev_${name}_fuzz)
  add_executable(${target}_replay ${src} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
  foreach(area IN LISTS F_LIBS)
    target_link_libraries(${target}_replay PRIVATE qev_${area})
  endforeach()
  target_include_directories(${target}_replay PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME fuzz_replay.${target} COMMAND ${target}_replay ${corpus})
  if(QEV_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(${target} ${src})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    foreach(area IN LISTS F_LIBS)
      target_link_libraries(${target} PRIVATE qev_${area})
    endforeach()
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  endif()
endfunction()

find_package(GTest REQUIRED)
include(GoogleTest)
option(QEV_FUZZ "Build libFuzzer targets (clang only)" OFF)
if(QEV_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Coverage instrumentation for the code under test; the harnesses add the fuzzer runtime.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# qev_add_children(): add every direct sub-folder of the current folder that has a CMakeLists.txt.
function(qev_add_children)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child IN LISTS children)
    if(EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
