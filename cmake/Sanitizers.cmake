# SANITIZE=address: AddressSanitizer + UndefinedBehaviorSanitizer.
# SANITIZE=thread:  ThreadSanitizer.
# SANITIZE=fuzzer:  ASan+UBSan with libFuzzer's coverage (clang only); the
#                   fuzz targets link the fuzzer itself (fuzz/ of each tool).
if(SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(SANITIZE STREQUAL "fuzzer")
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "SANITIZE=fuzzer needs clang (CMAKE_CXX_COMPILER=clang++)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(NOT SANITIZE STREQUAL "")
    message(FATAL_ERROR "SANITIZE must be empty, 'address', 'thread' or 'fuzzer', not '${SANITIZE}'")
endif()

# The sanitizers' reports need file and line, not variables: line tables only
# (after the build type's -g, so this level wins) keep these builds quicker
# and smaller.
if(NOT SANITIZE STREQUAL "")
    add_compile_options(-g1)
endif()
