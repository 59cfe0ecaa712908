# Farm passes of many accounts with the seed refresh on, against tavrel-sim in its own process.
if(TARGET tavrel-sim)
  tavrel_add_bench(bench_farm SOURCES ${CMAKE_CURRENT_LIST_DIR}/farm_bench.cpp LIBS tavrel_wiring)
  target_compile_definitions(bench_farm PRIVATE TAVREL_SIM_PATH="$<TARGET_FILE:tavrel-sim>")
  add_dependencies(bench_farm tavrel-sim)
endif()
