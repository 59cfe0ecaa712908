tavrel_add_bench(bench_settings SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_bench.cpp LIBS tavrel_settings)
