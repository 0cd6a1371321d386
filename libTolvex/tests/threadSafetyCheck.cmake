# Runs the cases of threadSafety_test.cpp through the compiler's thread-safety
# analysis: case 0 must compile, cases 1..LAST_CASE (5) must each be refused
# by it.
# Arguments: -DCOMPILER=... -DSOURCE=... -DINCLUDE_DIR=...
# -DLAST_CASE=... when the source has another number of cases.
if(NOT DEFINED LAST_CASE)
    set(LAST_CASE 5)
endif()
foreach(case RANGE 0 ${LAST_CASE})
    execute_process(
        COMMAND ${COMPILER} -std=c++20 -fsyntax-only -Wthread-safety -Werror
                -I${INCLUDE_DIR} -DCASE=${case} ${SOURCE}
        RESULT_VARIABLE result
        ERROR_VARIABLE output)
    if(case EQUAL 0)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "case 0 (every lock held) was refused:\n${output}")
        endif()
    elseif(result EQUAL 0)
        message(FATAL_ERROR "case ${case} (a lock not held) compiled: the analysis does not see the lock")
    elseif(NOT output MATCHES "-Wthread-safety")
        message(FATAL_ERROR "case ${case} failed for another reason than the analysis:\n${output}")
    else()
        message(STATUS "case ${case} refused as it should be")
    endif()
endforeach()
