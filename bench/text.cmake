# Pattern scans against std::regex, the PCRE2 interpreter and its JIT, and tag stripping on large pages.
# PCRE2 is only a yardstick here: its cases are left out when the library is missing.
tavrel_add_bench(bench_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_pattern_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_strip_bench.cpp LIBS tavrel_text)
# The literal tag-stripping reference is shared with the tests.
target_include_directories(bench_text PRIVATE ${CMAKE_SOURCE_DIR}/tests)
pkg_check_modules(PCRE2_16 QUIET IMPORTED_TARGET libpcre2-16)
if(PCRE2_16_FOUND)
  target_link_libraries(bench_text PRIVATE PkgConfig::PCRE2_16)
  target_compile_definitions(bench_text PRIVATE TAVREL_BENCH_PCRE2 PCRE2_CODE_UNIT_WIDTH=16)
endif()
