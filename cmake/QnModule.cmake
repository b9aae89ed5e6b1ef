# qn_add_module(<Deliverable> [TEST_ONLY] SOURCES <files...>)
#   One plug-in module: a shared library named after its deliverable (no "lib" prefix)
#   with the common plug-in layer compiled in, exporting only REALPluginMain.
#   TEST_ONLY modules are built for the tests and left out of the suite.
# qn_add_tests(<name> SOURCES <files...> MODULES <deliverables...> [SOAK_SECONDS_PER_SEED <n>])
#   A GoogleTest executable linked against the host emulator and the test fixture,
#   built after the modules it loads and run by ctest. SOAK_SECONDS_PER_SEED (default 4) is
#   what each further seed of a soak run adds to its time limit.

set(QN_MODULE_OUTPUT_DIR "${CMAKE_BINARY_DIR}/modules")
set_property(GLOBAL PROPERTY QN_MODULES "")
if(NOT TARGET qn_modules)
  add_custom_target(qn_modules)
endif()

function(qn_add_module name)
  cmake_parse_arguments(ARG "TEST_ONLY" "" "SOURCES" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES} ${QN_SOURCE_DIR}/common/plugin.cpp)
  target_include_directories(${name} PRIVATE ${QN_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY "${QN_MODULE_OUTPUT_DIR}"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  # Records are built with designated initializers; the fields they leave out are zero.
  target_compile_options(${name} PRIVATE -fno-exceptions -fno-rtti -Wno-missing-field-initializers)
  if(QN_FAULT_INJECTION)
    target_compile_definitions(${name} PRIVATE QN_FAULT_INJECTION=1)
  endif()
  if(QN_BUILD_BENCH AND NOT WIN32)
    target_compile_definitions(${name} PRIVATE QN_BENCH_HEAP=1)  # see QnBenchHeapRealloc in plugin.cpp
  endif()
  if(WIN32)
    set(QN_RC_NAME ${name})
    configure_file(${QN_SOURCE_DIR}/cmake/version.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${name}_version.rc @ONLY)
    target_sources(${name} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${name}_version.rc)
  endif()
  if(NOT WIN32 AND NOT APPLE)
    target_link_options(${name} PRIVATE
      "-Wl,--version-script=${QN_SOURCE_DIR}/cmake/module.map" "-Wl,--no-undefined")
  endif()
  # The module's sources, for builds made outside CMake (the macOS bundles: cmake/macos).
  set(sources "")
  foreach(src IN LISTS ARG_SOURCES)
    get_filename_component(src "${src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND sources "${src}")
  endforeach()
  list(JOIN sources " " sources)
  if(ARG_TEST_ONLY)
    set(kind test)
  else()
    set(kind suite)
  endif()
  set_property(GLOBAL APPEND_STRING PROPERTY QN_MODULE_MANIFEST "${name} ${kind} ${sources}\n")
  if(NOT ARG_TEST_ONLY)
    set_property(GLOBAL APPEND PROPERTY QN_MODULES ${name})
    add_dependencies(qn_modules ${name})
  endif()
endfunction()

function(qn_add_tests name)
  if(NOT QN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SOAK_SECONDS_PER_SEED" "SOURCES;MODULES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # The folder's own headers by bare name, everything else root-relative ("common/plugin.h").
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${QN_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE qn_test_support)
  if(ARG_MODULES)
    add_dependencies(${name} ${ARG_MODULES})
  else()
    add_dependencies(${name} qn_modules)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  # A soak run adds QN_SOAK_SEEDS seeds to every randomized test. Most programs take up to
  # about a second per seed alone, so the default allows four on a loaded machine; a program
  # whose seeds cost more names its own allowance, about four times what one seed takes alone.
  if(NOT DEFINED ARG_SOAK_SECONDS_PER_SEED)
    set(ARG_SOAK_SECONDS_PER_SEED 4)
  endif()
  math(EXPR timeout "600 + ${ARG_SOAK_SECONDS_PER_SEED} * ${QN_SOAK_SEEDS}")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout})
endfunction()
