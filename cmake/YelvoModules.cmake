# Helpers shared by every module's CMakeLists.txt.

# Adds every immediate subdirectory of DIR that has a CMakeLists.txt.
function(yelvo_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# yelvo_add_module(<name> [DEPS <targets>...] [EXCLUDE <files>...])
# One static library per module from every .cc file in the current folder
# (recursively). Headers are included as "<module>/<file>.h".
function(yelvo_add_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE;SOURCES" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  foreach(ex ${ARG_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(NOT srcs AND NOT ARG_SOURCES)
    # A module without sources yet is a header-only interface.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} Threads::Threads)
    return()
  endif()
  add_library(${name} STATIC ${srcs} ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
endfunction()

# yelvo_sanitizer_defaults(<executable>)
# Compiles the sanitizer build's default settings (sanitizer_defaults.cc)
# into an executable. A test binary with settings of its own (a *_sanitizer_
# options.cc among its sources) includes these in them instead.
function(yelvo_sanitizer_defaults target)
  if(NOT YELVO_SANITIZE)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "_sanitizer_options\\.cc$")
  if(NOT sources)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/sanitizer_defaults.cc)
  endif()
endfunction()

# yelvo_add_test(<name> [DEPS <targets>...] [SOURCES <files>...]
#                 [TIMEOUT <seconds>] [LABEL <label>])
# One GoogleTest binary; without SOURCES, every *_test.cc in the folder.
# Each test case becomes its own CTest test so ctest -j runs them in parallel.
# CTest labels by suite name: suites with "Cluster" in their name are
# `cluster`, suites ending in "Process" or "ProcessTest" (they start the real
# programs) are `process`, every other suite gets LABEL (default `unit`).
function(yelvo_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;LABEL" "DEPS;SOURCES" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  endif()
  if(NOT ARG_SOURCES)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  yelvo_sanitizer_defaults(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    YELVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    YELVO_BINARY_DIR="${PROJECT_BINARY_DIR}"
    YELVO_FLATC="${FLATC_EXECUTABLE}")
  set(cluster_suites "*Cluster*.*")
  set(process_suites "*Process.*:*ProcessTest.*")
  foreach(part cluster process other)
    if(part STREQUAL "cluster")
      set(filter "${cluster_suites}")
      set(label cluster)
    elseif(part STREQUAL "process")
      set(filter "${process_suites}-${cluster_suites}")
      set(label process)
    else()
      set(filter "-${cluster_suites}:${process_suites}")
      set(label ${ARG_LABEL})
    endif()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      TEST_FILTER "${filter}"
      PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS ${label}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endforeach()
endfunction()

# yelvo_add_bench(<name> SOURCES <files>... [DEPS <targets>...])
function(yelvo_add_bench name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  yelvo_sanitizer_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  if(TARGET benchmark::benchmark)
    target_link_libraries(${name} PRIVATE benchmark::benchmark)
  endif()
endfunction()

# yelvo_add_program(<name> SOURCES <files>... DEPS <targets>...)
# Server programs link jemalloc except under the sanitizers.
function(yelvo_add_program name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  yelvo_sanitizer_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  if(NOT YELVO_SANITIZE AND NOT YELVO_TSAN)
    target_link_libraries(${name} PRIVATE ${JEMALLOC_LIBRARY})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
endfunction()

# yelvo_protobuf_generate(<target> <proto files>... [OUT_DIR <dir>]
#                         [IMPORT_DIR <dir>] [INCLUDE PUBLIC|PRIVATE]
#                         [SRCS_VAR <var>])
# Runs protoc --cpp_out at build time for each .proto file and compiles the
# generated .pb.cc into <target>. OUT_DIR defaults to
# ${CMAKE_CURRENT_BINARY_DIR}/proto, IMPORT_DIR (protoc -I) to the current
# source folder. INCLUDE adds OUT_DIR to the target's include path with that
# scope (headers then included as "<name>.pb.h"); SRCS_VAR receives the list
# of generated .pb.cc files in the caller's scope.
function(yelvo_protobuf_generate target)
  cmake_parse_arguments(ARG "" "OUT_DIR;IMPORT_DIR;INCLUDE;SRCS_VAR" "" ${ARGN})
  set(protos ${ARG_UNPARSED_ARGUMENTS})
  if(NOT protos)
    message(FATAL_ERROR "yelvo_protobuf_generate(${target}): no .proto files")
  endif()
  if(NOT ARG_OUT_DIR)
    set(ARG_OUT_DIR ${CMAKE_CURRENT_BINARY_DIR}/proto)
  endif()
  if(NOT ARG_IMPORT_DIR)
    set(ARG_IMPORT_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(MAKE_DIRECTORY ${ARG_OUT_DIR})
  set(srcs)
  foreach(proto ${protos})
    get_filename_component(proto ${proto} ABSOLUTE)
    get_filename_component(name ${proto} NAME_WE)
    add_custom_command(
      OUTPUT ${ARG_OUT_DIR}/${name}.pb.cc ${ARG_OUT_DIR}/${name}.pb.h
      COMMAND protobuf::protoc --cpp_out=${ARG_OUT_DIR} -I ${ARG_IMPORT_DIR} ${proto}
      DEPENDS ${proto} protobuf::protoc
      COMMENT "protoc ${name}.proto"
      VERBATIM)
    list(APPEND srcs ${ARG_OUT_DIR}/${name}.pb.cc)
  endforeach()
  target_sources(${target} PRIVATE ${srcs})
  if(ARG_INCLUDE)
    target_include_directories(${target} ${ARG_INCLUDE} ${ARG_OUT_DIR})
  endif()
  if(ARG_SRCS_VAR)
    set(${ARG_SRCS_VAR} ${srcs} PARENT_SCOPE)
  endif()
endfunction()

# Compiles the Java authorizer `source` and packs it as the built-in jar of
# an installation at `install_dir` (<install_dir>/lib/yelvo-auth.jar); the
# jar's path goes to `out_var`.
function(yelvo_add_auth_jar out_var source install_dir)
  get_filename_component(_name "${install_dir}" NAME)
  set(_classes "${CMAKE_CURRENT_BINARY_DIR}/classes-${_name}")
  set(_jar "${install_dir}/lib/yelvo-auth.jar")
  add_custom_command(
    OUTPUT ${_jar}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_classes} ${install_dir}/lib
    COMMAND ${Java_JAVAC_EXECUTABLE} --release 17 -d ${_classes} ${source}
    COMMAND ${YELVO_JAVA_HOME}/bin/jar cf ${_jar} -C ${_classes} .
    DEPENDS ${source}
    COMMENT "authorizer jar (${_name})"
    VERBATIM)
  set(${out_var} ${_jar} PARENT_SCOPE)
endfunction()
