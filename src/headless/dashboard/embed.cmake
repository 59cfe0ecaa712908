# Writes OUT, a C++ file holding the dashboard's files (folder DIR) as string constants.
function(embed variable file)
  file(READ ${DIR}/${file} body)
  string(FIND "${body}" ")DASHBOARD\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} holds the raw string delimiter")
  endif()
  set(${variable} "${body}" PARENT_SCOPE)
endfunction()
embed(html index.html)
embed(js dashboard.js)
embed(css dashboard.css)
file(WRITE ${OUT}.tmp "// Generated from src/headless/dashboard by embed.cmake.
#include \"headless/dashboard_assets.h\"

namespace tavrel {

std::span<const DashboardAsset> dashboardAssets() {
    static constexpr DashboardAsset kAssets[] = {
        {\"/\", \"text/html; charset=utf-8\", R\"DASHBOARD(${html})DASHBOARD\"},
        {\"/dashboard.js\", \"text/javascript; charset=utf-8\", R\"DASHBOARD(${js})DASHBOARD\"},
        {\"/dashboard.css\", \"text/css; charset=utf-8\", R\"DASHBOARD(${css})DASHBOARD\"},
    };
    return kAssets;
}

}  // namespace tavrel
")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.tmp ${OUT})
file(REMOVE ${OUT}.tmp)
