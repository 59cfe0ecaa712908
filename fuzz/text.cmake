# Text tools: the pattern engine against its model, tag stripping against the literal algorithm,
# and GBK decoding of arbitrary bytes.
tavrel_add_fuzzer(fuzz_pattern SOURCES ${CMAKE_CURRENT_LIST_DIR}/pattern_fuzz.cpp LIBS tavrel_text)
target_include_directories(fuzz_pattern PRIVATE ${CMAKE_SOURCE_DIR}/tests/text)
tavrel_add_fuzzer(fuzz_striptags SOURCES ${CMAKE_CURRENT_LIST_DIR}/striptags_fuzz.cpp LIBS tavrel_text)
target_include_directories(fuzz_striptags PRIVATE ${CMAKE_SOURCE_DIR}/tests/text)
tavrel_add_fuzzer(fuzz_gbk SOURCES ${CMAKE_CURRENT_LIST_DIR}/gbk_fuzz.cpp LIBS tavrel_codec)
