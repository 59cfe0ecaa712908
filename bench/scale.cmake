# tavrel-bench-scale: the headless runner at N accounts with every job on against tavrel-sim in its
# own process (threads, memory, CPU, request rate, farm passes within their interval), and the
# simulator alone under keep-alive load. scripts/bench-scale runs it.
if(TARGET tavrel-sim AND TARGET tavrel-headless AND TARGET tavrel_settings)
  add_executable(tavrel-bench-scale ${CMAKE_CURRENT_LIST_DIR}/scale/scale_bench.cpp)
  target_compile_definitions(tavrel-bench-scale PRIVATE TAVREL_SIM_PATH="$<TARGET_FILE:tavrel-sim>" TAVREL_RUNNER_PATH="$<TARGET_FILE:tavrel-headless>")
  target_link_libraries(tavrel-bench-scale PRIVATE tavrel_common tavrel_asio tavrel_settings tavrel_support Threads::Threads)
  add_dependencies(tavrel-bench-scale tavrel-sim tavrel-headless)
endif()
