# Helpers shared by every folder of the tree.

# orv_add_library(<name> SOURCES ... [DEPS ...])
# One static library per source folder; the repository root is the include root, so a header
# is always included by its path from the root ("core/korb/crc16.h").
function(orv_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# Under ThreadSanitizer every test program carries the suppressions for Qt's own (uninstrumented)
# synchronisation; under AddressSanitizer those for fontconfig's pattern storage, which the leak
# checker cannot follow.
function(orv_add_tsan_suppressions name)
  if(ORV_TSAN)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/qt_tsan_suppressions.cpp)
  endif()
  if(ORV_ASAN)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/lsan_suppressions.cpp)
  endif()
endfunction()

# orv_add_test(<name> SOURCES ... [DEPS ...] [LABELS ...])
# One GoogleTest executable per tested folder; every test case becomes a CTest test.
function(orv_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  orv_add_tsan_suppressions(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  # The labels are set by a script CTest runs after the discovered tests are known: a list of
  # several labels does not survive the discovery's PROPERTIES (its ';' splits it into properties).
  # Tests labelled "db" may use the MariaDB test server, whose tables they drop and create: they
  # hold the same resource lock as the database suites.
  set(lock "")
  if("db" IN_LIST ARG_LABELS)
    set(lock " RESOURCE_LOCK orvalis_test_mysql")
  endif()
  set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(GENERATE OUTPUT "${labels_file}"
    CONTENT "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\"${lock})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
endfunction()
