tavrel_add_fuzzer(fuzz_csv SOURCES ${CMAKE_CURRENT_LIST_DIR}/csv_fuzz.cpp LIBS tavrel_settings)
