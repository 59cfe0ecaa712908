// The engine starts only on a libcurl that looks host names up without blocking its loop.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include "net/curl_session.h"

namespace tavrel::test {
namespace {

TEST(NameLookup, OnlyAnAsynchronousResolverPasses) {
    struct Case {
        int features;
        bool passes;
    };
    for (const Case& c : {Case{0, false}, Case{CURL_VERSION_IPV6 | CURL_VERSION_LIBZ | CURL_VERSION_SSL, false},
                          Case{CURL_VERSION_ASYNCHDNS, true},
                          Case{CURL_VERSION_ASYNCHDNS | CURL_VERSION_IPV6 | CURL_VERSION_LARGEFILE, true},
                          Case{~CURL_VERSION_ASYNCHDNS, false}})
        EXPECT_EQ(resolvesWithoutBlocking(c.features), c.passes) << std::hex << c.features;
}

// The build's own libcurl: the suite says so at once if it would refuse every start.
TEST(NameLookup, ThisLibcurlResolvesWithoutBlocking) { EXPECT_TRUE(curlResolvesWithoutBlocking()); }

}  // namespace
}  // namespace tavrel::test
