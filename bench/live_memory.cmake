# Live changes at scale through the runner's fleet: memory kept per change and after removing
# what was added, and the time of one change in a large fleet.
if(TARGET tavrel-sim AND TARGET tavrel_headless_host)
  tavrel_add_bench(bench_live_memory SOURCES ${CMAKE_CURRENT_LIST_DIR}/live_memory_bench.cpp LIBS tavrel_headless_host)
  target_compile_definitions(bench_live_memory PRIVATE TAVREL_SIM_PATH="$<TARGET_FILE:tavrel-sim>")
  add_dependencies(bench_live_memory tavrel-sim)
endif()
