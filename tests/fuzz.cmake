# The key decoder's fuzzer. Its two sources are compiled in directly, so the rest of the core
# needs no fuzzer instrumentation.
add_executable(key_decoder_fuzz frame/key_decoder_fuzz.cpp
               ${PROJECT_SOURCE_DIR}/src/frame/key_decoder.cpp
               ${PROJECT_SOURCE_DIR}/src/frame/cp437.cpp)
target_include_directories(key_decoder_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_options(key_decoder_fuzz PRIVATE -fsanitize=fuzzer,address,undefined
                       -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
target_link_options(key_decoder_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)

# libFuzzer adds what it finds to its corpus folder and writes crash inputs beside it, so a
# brief run works on a fresh copy of the checked-in seeds inside the build tree.
set(key_decoder_seeds ${CMAKE_CURRENT_SOURCE_DIR}/frame/key_decoder_corpus)
set(key_decoder_work ${CMAKE_CURRENT_BINARY_DIR}/key_decoder_fuzz_work)
add_test(NAME key_decoder_fuzz_copy_seeds
         COMMAND ${CMAKE_COMMAND} -E copy_directory ${key_decoder_seeds} ${key_decoder_work}/corpus)
add_test(NAME key_decoder_fuzz_clean
         COMMAND ${CMAKE_COMMAND} -E rm -rf ${key_decoder_work})
set_tests_properties(key_decoder_fuzz_clean PROPERTIES FIXTURES_SETUP key_decoder_fuzz_work)
set_tests_properties(key_decoder_fuzz_copy_seeds PROPERTIES
                     FIXTURES_SETUP key_decoder_fuzz_work
                     DEPENDS key_decoder_fuzz_clean)
add_test(NAME key_decoder_fuzz
         COMMAND key_decoder_fuzz -runs=20000 -max_len=256 -max_total_time=60
                 -artifact_prefix=${key_decoder_work}/ ${key_decoder_work}/corpus
         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(key_decoder_fuzz PROPERTIES FIXTURES_REQUIRED key_decoder_fuzz_work
                     TIMEOUT 120)
