# The fuzzers of the two units that read outside input: the key decoder and the terminfo
# reader. Their sources are compiled in directly, so the rest of the core needs no fuzzer
# instrumentation.
add_executable(key_decoder_fuzz frame/key_decoder_fuzz.cpp
               ${PROJECT_SOURCE_DIR}/src/frame/key_decoder.cpp
               ${PROJECT_SOURCE_DIR}/src/frame/cp437.cpp)
add_executable(terminfo_fuzz frame/terminfo_fuzz.cpp ${PROJECT_SOURCE_DIR}/src/frame/terminfo.cpp)
foreach(fuzzer key_decoder_fuzz terminfo_fuzz)
    target_include_directories(${fuzzer} PRIVATE ${PROJECT_SOURCE_DIR}/src)
    target_compile_options(${fuzzer} PRIVATE -fsanitize=fuzzer,address,undefined
                           -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${fuzzer} PRIVATE -fsanitize=fuzzer,address,undefined)
endforeach()

# fuzz_briefly NAME SEEDS MAX_LEN RUNS: a short run of the fuzzer NAME, RUNS inputs of up
# to MAX_LEN bytes. libFuzzer adds what it finds to its corpus folder and writes crash inputs
# beside it, so the run works on a fresh copy of the checked-in seeds in SEEDS inside the
# build tree.
function(fuzz_briefly name seeds max_len runs)
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_work)
    add_test(NAME ${name}_copy_seeds
             COMMAND ${CMAKE_COMMAND} -E copy_directory ${seeds} ${work}/corpus)
    add_test(NAME ${name}_clean COMMAND ${CMAKE_COMMAND} -E rm -rf ${work})
    set_tests_properties(${name}_clean PROPERTIES FIXTURES_SETUP ${name}_work)
    set_tests_properties(${name}_copy_seeds PROPERTIES
                         FIXTURES_SETUP ${name}_work
                         DEPENDS ${name}_clean)
    add_test(NAME ${name}
             COMMAND ${name} -runs=${runs} -max_len=${max_len} -max_total_time=60
                     -artifact_prefix=${work}/ ${work}/corpus
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED ${name}_work TIMEOUT 120)
endfunction()
fuzz_briefly(key_decoder_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/frame/key_decoder_corpus 256 20000)
# The reader is quick: many more runs in a few seconds.
fuzz_briefly(terminfo_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/frame/terminfo_corpus 1024 500000)
