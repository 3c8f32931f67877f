# Shared helpers: every source folder is one library made of the .cpp files it
# holds (globbed, so adding a file needs no CMake edit), and every test folder
# is one GoogleTest binary.

add_library(quillet_warnings INTERFACE)
target_compile_options(quillet_warnings INTERFACE -Wall -Wextra -Wpedantic
  $<$<BOOL:${QUILLET_WERROR}>:-Werror>)

# quillet_library(NAME DIR [DEPS target...])
# Creates quillet_<NAME> from DIR/*.cpp; an interface target while the folder
# has no sources yet, so dependents can link it either way.
function(quillet_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  set(target quillet_${name})
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE quillet_warnings)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# quillet_test_binary(NAME DIR LABEL [DEPS target...])
# One GoogleTest binary from DIR/*.cpp, registered with CTest test by test.
function(quillet_test_binary name dir label)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main quillet_warnings)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${label} ENVIRONMENT "QUILLET_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp"
    DISCOVERY_TIMEOUT 60)
  # The sanitizer run builds only the binaries it runs (see quillet_label_target).
  set_property(GLOBAL APPEND PROPERTY QUILLET_TESTS_${label} ${name})
endfunction()

# quillet_label_target(TARGET LABEL...)
# A target that builds every test binary of the given labels and nothing
# else, so a run of those labels alone (the sanitizer build in scripts/test)
# does not compile the other binaries and programs.
function(quillet_label_target target)
  add_custom_target(${target})
  foreach(label ${ARGN})
    get_property(binaries GLOBAL PROPERTY QUILLET_TESTS_${label})
    if(binaries)
      add_dependencies(${target} ${binaries})
    endif()
  endforeach()
endfunction()
