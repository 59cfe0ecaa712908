# A dashboard's minute at 10,000 accounts: bytes and the server thread's CPU with the live view
# (WebSocket) and with 3 s polling; with Chromium, the page's own main-thread time too.
if(TARGET tavrel_headless_host AND TARGET tavrel_beast AND TARGET tavrel_browser)
  tavrel_add_bench(bench_live SOURCES ${CMAKE_CURRENT_LIST_DIR}/live_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/tcp_bytes.cpp
                   LIBS tavrel_headless_host tavrel_beast tavrel_browser)
endif()
