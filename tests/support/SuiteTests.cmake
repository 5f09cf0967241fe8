# Run by CTest before it starts (a test folder's TEST_INCLUDE_FILES): lists a
# GoogleTest program's cases and makes one CTest test of each suite, or of
# each case for a program marked PER_CASE. A suite in one process spares the
# start and the sanitizers' leak check at exit that each case paid alone.
# The list is made again whenever the program, this file or the program's
# own include file (which names its waiting suites) is newer than it.
set(_tornell_suite_script "${CMAKE_CURRENT_LIST_FILE}")

# One test line of the list: a CTest test running the program's cases that
# the filter names, in a processor slot unless its suite, or the test itself
# when it is one case, is one that waits (TORNELL_PROCESSOR_SLOT in
# tests/CMakeLists.txt).
macro(_tornell_suite_test test filter test_cost suite)
  set(_slot "RESOURCE_GROUPS processors:1")
  list(FIND waiting "${suite}" _waits)
  list(FIND waiting "${test}" _case_waits)
  if(NOT _waits EQUAL -1 OR NOT _case_waits EQUAL -1)
    set(_slot "")
  endif()
  string(APPEND _body "add_test([=[${test}]=] \"${program}\" [=[--gtest_filter=${filter}]=])\n"
    "set_tests_properties([=[${test}]=] PROPERTIES TIMEOUT ${timeout} COST ${test_cost} SKIP_RETURN_CODE 77 ${_slot})\n")
endmacro()

# tornell_suite_tests(<program> <list file> <timeout> <cost> <per case: 0/1> <suites that wait>
#   <suites run a case at a time> <the program's --gtest_list_tests, written as it was built>)
function(tornell_suite_tests program list timeout cost per_case waiting split cases)
  get_filename_component(_name "${program}" NAME)
  if(NOT EXISTS "${program}")
    add_test("${_name}_NOT_BUILT" "${_name}_NOT_BUILT")
    return()
  endif()
  if(NOT EXISTS "${list}" OR "${program}" IS_NEWER_THAN "${list}" OR "${_tornell_suite_script}" IS_NEWER_THAN "${list}"
     OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${list}")
    if(EXISTS "${cases}" AND NOT "${program}" IS_NEWER_THAN "${cases}")
      file(READ "${cases}" _out)
    else()
      execute_process(COMMAND "${program}" --gtest_list_tests
        OUTPUT_VARIABLE _out RESULT_VARIABLE _result TIMEOUT 60)
      if(NOT _result EQUAL 0)
        message(FATAL_ERROR "${program} --gtest_list_tests failed (${_result}):\n${_out}")
      endif()
    endif()
    string(REPLACE ";" "\\;" _out "${_out}")
    string(REPLACE "\n" ";" _lines "${_out}")
    set(_suite "")
    set(_suites "")
    set(_body "")
    foreach(_line IN LISTS _lines)
      # A parameter's value names its case better than its index does.
      set(_value "")
      if(_line MATCHES "# GetParam\\(\\) = (.+)$")
        set(_value "${CMAKE_MATCH_1}")
      endif()
      string(REGEX REPLACE " *#.*" "" _line "${_line}")
      if(_line MATCHES "^([^ ].*)\\.$")
        set(_suite "${CMAKE_MATCH_1}")
      elseif(_line MATCHES "^  ([^ ]+)$" AND NOT _suite STREQUAL "")
        set(_case "${CMAKE_MATCH_1}")
        # Disabled cases are the children other tests start themselves.
        if(_case MATCHES "^DISABLED_" OR _suite MATCHES "^DISABLED_")
          continue()
        endif()
        list(FIND split "${_suite}" _splits)
        if(per_case OR NOT _splits EQUAL -1)
          set(_test "${_suite}.${_case}")
          if(NOT _value STREQUAL "" AND _case MATCHES "^(.*)/[0-9]+$")
            set(_test "${_suite}.${CMAKE_MATCH_1}/${_value}")
          endif()
          _tornell_suite_test("${_test}" "${_suite}.${_case}" ${cost} "${_suite}")
        else()
          # (CTest reads this file under its old policies: no IN_LIST.)
          list(FIND _suites "${_suite}" _index)
          if(_index EQUAL -1)
            list(LENGTH _suites _index)
            list(APPEND _suites "${_suite}")
            set(_cases_${_index} 0)
          endif()
          math(EXPR _cases_${_index} "${_cases_${_index}} + 1")
        endif()
      endif()
    endforeach()
    # A suite's number of cases stands for its length: long ones start first.
    set(_index 0)
    foreach(_suite IN LISTS _suites)
      math(EXPR _cost "${cost} + ${_cases_${_index}}")
      _tornell_suite_test("${_suite}" "${_suite}.*" ${_cost} "${_suite}")
      math(EXPR _index "${_index} + 1")
    endforeach()
    file(WRITE "${list}" "${_body}")
  endif()
  include("${list}")
endfunction()
