# Checks that each pattern of a test program's TSAN_CASES names at least one
# of its cases, so that a renamed case does not silently leave the
# ThreadSanitizer run.
#   cmake -DPROGRAM=<test program> -DCASES=<patterns joined with ':'> -P KavrelTsanCases.cmake
# Patterns are gtest filter patterns ('*' any text, '?' one character);
# negative ones (after a '-') are not checked.

execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed: ${status}")
endif()

# "suite." lines start a suite, indented lines name its cases; a comment
# (a parameter's value) may follow either after a '#'.
set(names "")
set(suite "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(STRIP "${line}" stripped)
  if(stripped STREQUAL "")
    continue()
  endif()
  if(line MATCHES "^[^ ]")
    set(suite "${stripped}")
  else()
    list(APPEND names "${suite}${stripped}")
  endif()
endforeach()

string(FIND "${CASES}" "-" negative)
if(negative GREATER_EQUAL 0)
  string(SUBSTRING "${CASES}" 0 ${negative} CASES)
endif()
string(REPLACE ":" ";" patterns "${CASES}")
set(unmatched "")
foreach(pattern IN LISTS patterns)
  string(REGEX REPLACE "([][.+^$(){}|\\\\])" "\\\\\\1" regex "${pattern}")
  string(REPLACE "*" ".*" regex "${regex}")
  string(REPLACE "?" "." regex "${regex}")
  set(found FALSE)
  foreach(name IN LISTS names)
    if(name MATCHES "^${regex}$")
      set(found TRUE)
      break()
    endif()
  endforeach()
  if(NOT found)
    list(APPEND unmatched "${pattern}")
  endif()
endforeach()
list(LENGTH names count)
if(unmatched)
  message(FATAL_ERROR "TSAN_CASES patterns naming none of the ${count} cases of ${PROGRAM}: ${unmatched}")
endif()
message(STATUS "every TSAN_CASES pattern names a case of ${PROGRAM} (${count} cases)")
