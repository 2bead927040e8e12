# kb_warnings: the warning set every target of ours links.
add_library(kb_warnings INTERFACE)
target_compile_options(kb_warnings INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers
                       $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>)
if(KB_WERROR)
  target_compile_options(kb_warnings INTERFACE -Werror)
endif()

# kb_add_module(NAME SOURCES... [DEPS ...]) : one static library per module.
function(kb_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${KB_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE kb_warnings ${ARG_PRIVATE_DEPS})
endfunction()

# kb_add_test(NAME SOURCES... DEPS ...): one GoogleTest binary, its cases registered with CTest.
function(kb_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} kb_warnings GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE KB_ASSETS_DIR="${KB_ASSETS_DIR}" KB_SOURCE_DIR="${KB_SOURCE_DIR}")
  # The test's environment: the binary is started through `cmake -E env`, for
  # the discovery run and for every case alike. (A list handed to
  # gtest_discover_tests' PROPERTIES loses every entry but the first.)
  if(ARG_ENV)
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${ARG_ENV})
  endif()
  # Every case carries its folder under tests/ as a CTest label (`./run-tests -L traffic`).
  kb_test_label(label)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${label})
endfunction()

# kb_test_label(OUT): the label of the tests registered from the current folder,
# the first folder of its path under tests/ (tests/traffic -> traffic); a folder
# outside tests/ is labelled by its own top folder (fuzz/ -> fuzz).
function(kb_test_label out)
  file(RELATIVE_PATH rel ${KB_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "^tests/" "" rel "${rel}")
  string(REGEX REPLACE "/.*$" "" rel "${rel}")
  set(${out} ${rel} PARENT_SCOPE)
endfunction()
