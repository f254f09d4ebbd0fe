# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# cmake -DROOT=<tree> -DEXPECTED=<text> -P expect_include_offence.cmake
# Passes only when check_includes.cmake refuses ROOT and names the offence EXPECTED among its findings, so
# that a check failing for another reason (a typo in it, a missing tree) does not pass for a refusal.
if(NOT ROOT OR NOT EXPECTED)
    message(FATAL_ERROR "ROOT and EXPECTED must be given")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${ROOT} -P ${CMAKE_CURRENT_LIST_DIR}/check_includes.cmake
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
    message(FATAL_ERROR "the include check accepted ${ROOT}:\n${output}")
endif()
string(FIND "${output}" "${EXPECTED}" found)
if(found EQUAL -1)
    message(FATAL_ERROR "the include check failed without naming \"${EXPECTED}\":\n${output}")
endif()
message(STATUS "refused as expected: ${EXPECTED}")
