# /accounts.json and /metrics for many accounts: build time and size, with and without gzip.
if(TARGET tavrel_headless_host)
  tavrel_add_bench(bench_status SOURCES ${CMAKE_CURRENT_LIST_DIR}/status_bench.cpp LIBS tavrel_headless_host)
endif()
