# The first login pass over 1,000 accounts against the simulator in its own process: engine
# overhead against the sum of its exchanges' times, and resident memory per online account.
if(TARGET tavrel-sim)
  tavrel_add_bench(bench_engine SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_bench.cpp LIBS tavrel_engine)
  target_compile_definitions(bench_engine PRIVATE TAVREL_SIM_PATH="$<TARGET_FILE:tavrel-sim>")
  add_dependencies(bench_engine tavrel-sim)
endif()
