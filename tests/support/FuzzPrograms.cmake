# The fuzz programs' build folder (SARNVALE_FUZZ): the library compiled once
# with clang and the fuzzer's coverage, AddressSanitizer and UBSan, and the
# programs the test tree lists in TORNELL_FUZZ_LIST, each linking it.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "The fuzz programs need clang++ (CMAKE_CXX_COMPILER)")
endif()
if(NOT TORNELL_FUZZ_LIST OR NOT TORNELL_FUZZ_OUTPUT)
  message(FATAL_ERROR "TORNELL_FUZZ_LIST and TORNELL_FUZZ_OUTPUT name the programs and where they go")
endif()
# Line tables are enough for a finding's stack trace.
add_compile_options(-O1 -gline-tables-only -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
add_link_options(-fsanitize=address,undefined)
add_subdirectory(${CMAKE_SOURCE_DIR}/netlib ${CMAKE_BINARY_DIR}/netlib)

# A source that this clang cannot compile (processor-feature builtins it does
# not know) is compiled by g++ without instrumentation and linked into every
# program in place of its library copy.
find_program(TORNELL_GXX g++)
get_target_property(_library_sources tornell SOURCES)
set(TORNELL_FUZZ_FALLBACK "")
foreach(_source IN LISTS _library_sources)
  file(STRINGS ${_source} _cpu_builtins REGEX "__builtin_cpu_(supports|is)")
  if(NOT _cpu_builtins)
    continue()
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only -I${TORNELL_BUILD_INCLUDE} ${_source}
    RESULT_VARIABLE _clang_result OUTPUT_QUIET ERROR_QUIET)
  if(_clang_result EQUAL 0)
    continue()
  endif()
  if(NOT TORNELL_GXX)
    message(FATAL_ERROR "clang cannot compile ${_source} and there is no g++ to fall back on")
  endif()
  file(RELATIVE_PATH _relative ${CMAKE_SOURCE_DIR}/netlib ${_source})
  string(REPLACE "/" "_" _object ${_relative})
  set(_object ${CMAKE_BINARY_DIR}/fallback/${_object}.o)
  add_custom_command(OUTPUT ${_object}
    COMMAND ${TORNELL_GXX} -std=c++20 -O1 -g1 -fPIC -I${TORNELL_BUILD_INCLUDE} -MD -MF ${_object}.d
      -c ${_source} -o ${_object}
    DEPENDS ${_source} DEPFILE ${_object}.d
    COMMENT "Building ${_relative} with g++ (fallback)" VERBATIM)
  set_source_files_properties(${_source} DIRECTORY ${CMAKE_SOURCE_DIR}/netlib PROPERTIES HEADER_FILE_ONLY ON)
  list(APPEND TORNELL_FUZZ_FALLBACK ${_object})
endforeach()

# tornell_fuzz_program(<name> SOURCES <files> [INCLUDES <folders>] [LIBS <libraries>])
function(tornell_fuzz_program name)
  cmake_parse_arguments(P "" "" "SOURCES;INCLUDES;LIBS" ${ARGN})
  if(TARGET ${name})
    message(FATAL_ERROR "Two fuzz tests name the program ${name}")
  endif()
  add_executable(${name} ${P_SOURCES} ${TORNELL_FUZZ_FALLBACK})
  target_include_directories(${name} PRIVATE ${P_INCLUDES})
  target_link_libraries(${name} PRIVATE tornell ${P_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TORNELL_FUZZ_OUTPUT})
endfunction()
include(${TORNELL_FUZZ_LIST})
