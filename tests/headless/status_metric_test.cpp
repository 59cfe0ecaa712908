// The age of the last answered exchange in /metrics: what an alert watches when every account
// still counts as online but the game has stopped answering.
#include <gtest/gtest.h>

#include "headless/status_report.h"

namespace tavrel::test {
namespace {

TEST(StatusMetrics, TheAgeOfTheLastAnsweredExchangeIsShownDuringARun) {
    StatusSnapshot s;
    s.lastSuccessAgeSeconds = 95.5;
    const std::string metrics = metricsText(s);
    EXPECT_NE(metrics.find("\n# TYPE tavrel_last_exchange_success_age_seconds gauge\n"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("\ntavrel_last_exchange_success_age_seconds 95.5\n"), std::string::npos) << metrics;
    s.lastSuccessAgeSeconds = -1;  // no run
    EXPECT_EQ(metricsText(s).find("tavrel_last_exchange_success_age_seconds"), std::string::npos);
}

}  // namespace
}  // namespace tavrel::test
