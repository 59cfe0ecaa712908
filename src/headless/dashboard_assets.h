#pragma once
// The dashboard page served by the status endpoint: HTML, script and style built into the
// program (generated from the files in dashboard/), so the page needs nothing from elsewhere.
#include <span>
#include <string_view>

namespace tavrel {

struct DashboardAsset {
    std::string_view path;  // "/", "/dashboard.js", "/dashboard.css"
    std::string_view type;  // Content-Type
    std::string_view body;
};

std::span<const DashboardAsset> dashboardAssets();

}  // namespace tavrel
