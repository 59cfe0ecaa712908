# Descriptors and channels of many exchanges in flight at once, against the in-process simulator.
if(TARGET tavrel_simlib)
  tavrel_add_bench(bench_in_flight SOURCES ${CMAKE_CURRENT_LIST_DIR}/in_flight_bench.cpp
                   LIBS tavrel_engine tavrel_net tavrel_simlib)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/in_flight_bench.cpp PROPERTIES COMPILE_OPTIONS "${TAVREL_COROUTINE_OPTIONS}")
endif()
