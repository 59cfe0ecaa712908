# Exchange throughput against the in-process game simulator, beside a bare libcurl loop.
if(TARGET tavrel_simlib)
  tavrel_add_bench(bench_net SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_bench.cpp LIBS tavrel_net tavrel_simlib CURL::libcurl)
endif()
# Peak memory of the answer path against the body size.
if(TARGET tavrel_simlib)
  tavrel_add_bench(bench_answer_memory SOURCES ${CMAKE_CURRENT_LIST_DIR}/answer_memory_bench.cpp LIBS tavrel_net tavrel_simlib)
endif()
