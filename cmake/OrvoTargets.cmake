# One static library per source folder: every .cpp directly in the folder
# belongs to it, so adding a file never needs an edit here.
#
#   orvo_library(<target> [CORE] [DEPS <targets...>] [PCH <headers...>])
# CORE marks a library that must never include wx.
function(orvo_library target)
  cmake_parse_arguments(ARG "CORE" "" "DEPS;PCH" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _src)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    set_target_properties(${target} PROPERTIES ORVO_CORE "${ARG_CORE}")
    return()
  endif()
  add_library(${target} STATIC ${_src})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  # Core libraries never reach wx or the OCCT viewer (cmake/LibraryGraph.cmake).
  set_target_properties(${target} PROPERTIES ORVO_CORE "${ARG_CORE}")
  if(ARG_CORE)
    # Core headers refuse wx inside a core library (see their guards).
    target_compile_definitions(${target} PRIVATE ORVO_CORE_BUILD)
  endif()
  if(ORVO_PCH AND ARG_PCH)
    target_precompile_headers(${target} PRIVATE ${ARG_PCH})
  endif()
endfunction()

# One GoogleTest executable per library; every .cpp in the test folder.
#   orvo_tests(<target> DEPS <targets...> [PCH <headers...>] [SERIAL] [TIMEOUT <s>])
# SERIAL: the tests send real keys and clicks to the shared X display, so
# they run with no other test beside them.
# TIMEOUT: each test's limit in seconds, for tests that drive windows, the
# real program or the fake controller, so that one stuck test ends long
# before the suite's own limit (times ORVO_SANITIZER_TIMEOUT_FACTOR).
function(orvo_tests target)
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT" "DEPS;PCH" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _src)
    return()
  endif()
  add_executable(${target} ${_src})
  # Test files keep small file-local fixtures of the same names, so a unity
  # build leaves the test programs unbatched.
  set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
  target_compile_options(${target} PRIVATE ${ORVO_SANITIZER_TEST_OPTIONS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} orvo_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  if(ORVO_PCH AND ARG_PCH)
    target_precompile_headers(${target} PRIVATE ${ARG_PCH})
  endif()
  set(_properties)
  if(ARG_SERIAL)
    list(APPEND _properties RUN_SERIAL TRUE)
  endif()
  if(ARG_TIMEOUT)
    math(EXPR _timeout "${ARG_TIMEOUT} * ${ORVO_SANITIZER_TIMEOUT_FACTOR}")
    list(APPEND _properties TIMEOUT ${_timeout})
  endif()
  # Listing the tests of a large binary takes seconds on a busy machine (and
  # far longer under a sanitizer); past the default limit of 5 s every test of
  # the binary would be "not run". A parameterised test is named by its
  # index or its given name, never by its printed value: a case of pointers
  # printed as bytes gave a new name at every listing.
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 600 NO_PRETTY_VALUES
    PROPERTIES ${_properties})
  # The environment of every test. gtest_discover_tests flattens a list
  # given in its PROPERTIES (each value after the first became a property of
  # its own), so the list is set on the discovered tests by a file that
  # CTest reads after the one that defines them. OpenMP threads must not
  # spin-wait: tests run side by side (ctest -j).
  set(_environment "ORVO_SOURCE_DIR=${PROJECT_SOURCE_DIR}" "ORVO_PYTHON=/usr/bin/python3"
      "OMP_WAIT_POLICY=PASSIVE" ${ORVO_SANITIZER_TEST_ENVIRONMENT})
  set(_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_environment.cmake)
  file(WRITE ${_file}
    "if(${target}_TESTS)\n"
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES ENVIRONMENT [==[${_environment}]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_file})
endfunction()

set(ORVO_OCCT_PCH
  <Standard_Failure.hxx> <TopoDS_Shape.hxx> <TopoDS.hxx> <gp_Trsf.hxx> <gp_Pnt.hxx>
  <Bnd_Box.hxx> <BRep_Tool.hxx> <TopExp_Explorer.hxx> <BRepBuilderAPI_Transform.hxx>
  <Poly_Triangulation.hxx>)
set(ORVO_WX_PCH <wx/wx.h>)

# A fuzz target for a reader of untrusted bytes: SOURCES define
# LLVMFuzzerTestOneInput; CORPUS is the committed folder of inputs.
#   orvo_fuzzer(<name> SOURCES <files...> DEPS <targets...> CORPUS <dir>)
# With ORVO_FUZZ (a clang build, see tools/fuzz.sh) it builds the libFuzzer
# program fuzz_<name>; otherwise it builds a replayer that feeds every corpus
# file through the target once, registered as the test fuzz_corpus_<name>.
# The target orvo_fuzzers builds every one of them (the check of the build
# options builds it in the fuzz configuration).
function(orvo_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  if(NOT TARGET orvo_fuzzers)
    add_custom_target(orvo_fuzzers)
  endif()
  if(ORVO_FUZZ)
    add_executable(fuzz_${name} ${ARG_SOURCES})
    target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
    add_dependencies(orvo_fuzzers fuzz_${name})
  else()
    add_executable(fuzz_${name}_replay ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fuzz/FuzzReplayMain.cpp)
    target_link_libraries(fuzz_${name}_replay PRIVATE ${ARG_DEPS})
    set_target_properties(fuzz_${name}_replay PROPERTIES UNITY_BUILD OFF)
    add_dependencies(orvo_fuzzers fuzz_${name}_replay)
    add_test(NAME fuzz_corpus_${name} COMMAND fuzz_${name}_replay ${ARG_CORPUS})
    set(_environment "OMP_WAIT_POLICY=PASSIVE" ${ORVO_SANITIZER_TEST_ENVIRONMENT})
    set_tests_properties(fuzz_corpus_${name} PROPERTIES ENVIRONMENT "${_environment}")
  endif()
endfunction()

# A target that builds every timing program: the executables of the `bench`
# folders and those built from a `bench/` subfolder of a test folder. They
# are left out of the default build, so without this a change that breaks
# one goes unnoticed; ./test.sh builds it.
#   orvo_bench_target(<name>)   (call once, after every add_subdirectory)
function(orvo_bench_target name)
  set(_benches)
  set(_dirs ${PROJECT_SOURCE_DIR})
  while(_dirs)
    list(POP_FRONT _dirs _dir)
    get_property(_sub DIRECTORY ${_dir} PROPERTY SUBDIRECTORIES)
    list(APPEND _dirs ${_sub})
    get_property(_targets DIRECTORY ${_dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_t IN LISTS _targets)
      get_target_property(_type ${_t} TYPE)
      if(NOT _type STREQUAL "EXECUTABLE")
        continue()
      endif()
      get_target_property(_sources ${_t} SOURCES)
      if(_dir MATCHES "/bench$" OR _sources MATCHES "(^|;)bench/")
        list(APPEND _benches ${_t})
        target_compile_options(${_t} PRIVATE ${ORVO_SANITIZER_TEST_OPTIONS})
      endif()
    endforeach()
  endwhile()
  add_custom_target(${name})
  if(_benches)
    add_dependencies(${name} ${_benches})
  endif()
endfunction()

# A target that builds the program's own code: every library, shared library
# and program outside tests/ and the timing programs. The check of the build
# options (tools/check_build_options.sh --product) builds only this target.
#   orvo_product_target(<name>)   (call once, after every add_subdirectory)
function(orvo_product_target name)
  set(_product)
  set(_dirs ${PROJECT_SOURCE_DIR})
  while(_dirs)
    list(POP_FRONT _dirs _dir)
    get_property(_sub DIRECTORY ${_dir} PROPERTY SUBDIRECTORIES)
    list(APPEND _dirs ${_sub})
    if(_dir MATCHES "^${PROJECT_SOURCE_DIR}/tests(/|$)" OR _dir MATCHES "/bench$")
      continue()
    endif()
    get_property(_targets DIRECTORY ${_dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_t IN LISTS _targets)
      get_target_property(_type ${_t} TYPE)
      if(_type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|EXECUTABLE)$")
        list(APPEND _product ${_t})
      endif()
    endforeach()
  endwhile()
  add_custom_target(${name})
  add_dependencies(${name} ${_product})
endfunction()
