# Fails when a C++ source of the project differs from its clang-format form.
find_program(CLANG_FORMAT clang-format REQUIRED)
file(GLOB_RECURSE sources
     "${SOURCE_DIR}/libTolvex/*.cpp" "${SOURCE_DIR}/libTolvex/*.h"
     "${SOURCE_DIR}/sockbench/*.cpp" "${SOURCE_DIR}/sockbench/*.h")
set(bad "")
foreach(f IN LISTS sources)
    execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${f}
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT rc EQUAL 0)
        list(APPEND bad ${f})
    endif()
endforeach()
if(bad)
    string(REPLACE ";" "\n  " badtext "${bad}")
    message(FATAL_ERROR "not clang-format clean:\n  ${badtext}")
endif()
