#include "settings/proxy_pool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "settings_fixture.h"

namespace tavrel::test {
namespace {

TEST(ProxyLine, ReadsEachSchemeAndTheCredentials) {
    struct Case {
        std::string_view line;
        ProxyEntry expected;
    };
    const Case cases[] = {
        {"http://10.0.0.1:8080", {ProxyScheme::Http, "10.0.0.1", 8080, "", ""}},
        {"  HTTP://Proxy.Example.COM:3128/ ", {ProxyScheme::Http, "proxy.example.com", 3128, "", ""}},
        {"socks5://127.0.0.1:1080", {ProxyScheme::Socks5, "127.0.0.1", 1080, "", ""}},
        {"socks5h://bob:secret@p1.example.net:1", {ProxyScheme::Socks5Hostname, "p1.example.net", 1, "bob", "secret"}},
        {"http://bob@[::1]:65535", {ProxyScheme::Http, "[::1]", 65535, "bob", ""}},
        // A password holding ":", "@", "," and "%", percent-encoded; a raw "," needs no escape.
        {"http://us%3Aer:p%3Aa%40s%2Cs%25:8@h:9", {ProxyScheme::Http, "h", 9, "us:er", "p:a@s,s%:8"}},
        {"socks5://u:a,b@h:9", {ProxyScheme::Socks5, "h", 9, "u", "a,b"}},
        {"http://%E5%BC%A0:%E5%AF%86@h:9", {ProxyScheme::Http, "h", 9, "张", "密"}},
        {"http://[2001:DB8::1]:3128", {ProxyScheme::Http, "[2001:db8::1]", 3128, "", ""}},
        {"http://[::ffff:10.0.0.1]:1", {ProxyScheme::Http, "[::ffff:10.0.0.1]", 1, "", ""}},
        {"socks5://proxy_1.example.net.:1", {ProxyScheme::Socks5, "proxy_1.example.net.", 1, "", ""}},
    };
    for (const Case& c : cases) {
        ProxyEntry proxy;
        std::string reason;
        ASSERT_TRUE(parseProxyLine(c.line, proxy, reason)) << c.line << ": " << reason;
        EXPECT_EQ(proxy, c.expected) << c.line;
        // What is written reads back the same.
        ProxyEntry again;
        ASSERT_TRUE(parseProxyLine(proxyUrl(proxy), again, reason)) << proxyUrl(proxy);
        EXPECT_EQ(again, proxy);
    }
}

TEST(ProxyLine, SaysWhyALineIsRefused) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"10.0.0.1:8080", "not a proxy URL"},
        {"ftp://10.0.0.1:21", "unknown scheme \"ftp\""},
        {"socks4://10.0.0.1:1080", "unknown scheme \"socks4\""},
        {"http://10.0.0.1", "missing port"},
        {"http://10.0.0.1:", "missing port"},
        {"http://10.0.0.1:0", "invalid port \"0\""},
        {"http://10.0.0.1:65536", "invalid port \"65536\""},
        {"http://10.0.0.1:80a", "invalid port (1 to 65535)"},
        {"http://:80", "no host"},
        {"http://bad host:80", "invalid host"},
        {"http://h/x:80", "invalid host"},
        {"http://u:p%4@h:80", "bad user name or password"},
        {"http://u:p%00@h:80", "bad user name or password"},
        {"http://:secret@h:80", "a password without a user name"},
        // Brackets hold an IPv6 address, not any hex digits; a name is made of whole labels.
        {"http://[abc]:80", "invalid host"},
        {"http://[::1:80", "invalid host"},
        {"http://[1.2.3.4]:80", "invalid host"},
        {"http://a..b:80", "invalid host"},
        {"http://.a:80", "invalid host"},
        {"http://-a.b:80", "invalid host"},
        {"http://a-.b:80", "invalid host"},
        {"http://a.b..:80", "invalid host"},
        // A user name is a name: nothing in it that does not show as itself.
        {"socks5://%E2%80%AEnimda@h:80", "the user name holds U+202E, a control or invisible character"},
        {"socks5://%C2%9B31m@h:80", "the user name holds U+009B, a control or invisible character"},
        {"socks5://ok%C2%ADname@h:80", "the user name holds U+00AD, a control or invisible character"},
        {"socks5://u:p%E2%80%8Bw@h:80", "the password holds a control or invisible character"},
        {"socks5//h:80", "not a proxy URL"},
    };
    for (const auto& [line, reason] : cases) {
        ProxyEntry proxy;
        std::string why;
        EXPECT_FALSE(parseProxyLine(line, proxy, why)) << line;
        EXPECT_NE(why.find(reason), std::string::npos) << line << " gave: " << why;
    }
}

TEST(ProxyLine, ARefusedLineNeverEchoesAPassword) {
    // Without the "@" the password stands where the host or the port should be.
    for (const std::string_view line : {"http://user:hunter2", "http://user:hunter2:80", "socks5://user:hunter2@"}) {
        ProxyEntry proxy;
        std::string why;
        EXPECT_FALSE(parseProxyLine(line, proxy, why)) << line;
        EXPECT_EQ(why.find("hunter2"), std::string::npos) << why;
    }
}

// The credentials before the scheme: the text before "://" is no scheme and is not repeated.
TEST(ProxyLine, CredentialsBeforeTheSchemeAreNotRepeated) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"alice:hunter2@socks5://proxy:1080",
         "not a proxy URL: user:password@ goes after the scheme (scheme://[user:password@]host:port)"},
        {"hunter2 socks5://proxy:1080", "not a proxy URL (scheme://[user:password@]host:port)"},
        {"hunter2hunter2hunter2://proxy:1080", "not a proxy URL (scheme://[user:password@]host:port)"},
        {"Gopher://proxy:70", "unknown scheme \"Gopher\" (http, socks5 or socks5h)"},
    };
    for (const auto& [line, reason] : cases) {
        ProxyEntry proxy;
        std::string why;
        EXPECT_FALSE(parseProxyLine(line, proxy, why)) << line;
        EXPECT_EQ(why, reason) << line;
    }
}

TEST(ProxyLine, ShowsNoPassword) {
    const ProxyEntry proxy{ProxyScheme::Socks5Hostname, "h", 9, "b@b", "top,secret"};
    EXPECT_EQ(proxyDisplay(proxy), "socks5h://b%40b@h:9");
    EXPECT_EQ(proxyUrl(proxy), "socks5h://b%40b:top%2Csecret@h:9");
}

TEST(ProxyList, NamesTheFirstBadLineAndKeepsNothing) {
    const std::pair<std::string_view, ProxyListError> cases[] = {
        {"http://a:1\n\n# note\nhttp://b:1\nnonsense\nftp://c:1\n", {5, "not a proxy URL"}},
        {"http://a:1\r\nsocks5://a:1\r\nhttp://A:1\r\n", {3, "duplicate of line 1"}},
        {"http://u:x@a:1\nhttp://u:y@a:1\n", {2, "duplicate of line 1"}},
        {"http://a:1\nhttp://a:1:2\n", {2, "invalid host"}},
    };
    for (const auto& [text, expected] : cases) {
        std::vector<ProxyEntry> proxies{{ProxyScheme::Http, "kept", 1, "", ""}};
        ProxyListError error;
        EXPECT_FALSE(parseProxyList(text, proxies, error)) << text;
        EXPECT_EQ(error.line, expected.line) << text;
        EXPECT_NE(error.reason.find(expected.reason), std::string::npos) << error.reason;
        ASSERT_EQ(proxies.size(), 1u);
        EXPECT_EQ(proxies[0].host, "kept");
    }
    // Lines as every file of ours is read: a byte order mark first, CR LF, blanks around a line.
    {
        std::vector<ProxyEntry> read;
        ProxyListError error;
        ASSERT_TRUE(parseProxyList("\xEF\xBB\xBFhttp://a:1\r\n \tsocks5://b:2 \r\n\r\n", read, error)) << error.reason;
        ASSERT_EQ(read.size(), 2u);
        EXPECT_EQ(read[0].host, "a");
        EXPECT_EQ(read[1].host, "b");
    }
    // A line longer than any proxy is refused, not taken whole.
    {
        std::vector<ProxyEntry> read;
        ProxyListError error;
        EXPECT_FALSE(
            parseProxyList("http://a:1\nhttp://u:" + std::string(kMaxProxyLineBytes, 'p') + "@h:1\n", read, error));
        EXPECT_EQ(error.line, 2u);
        EXPECT_EQ(error.reason, "longer than 4 KiB: no proxy line");
    }
    // Another user on the same proxy is another connection.
    std::vector<ProxyEntry> proxies;
    ProxyListError error;
    ASSERT_TRUE(parseProxyList("http://u:x@a:1\nhttp://v:x@a:1\nhttp://a:1", proxies, error)) << error.reason;
    EXPECT_EQ(proxies.size(), 3u);
}

using ProxyPoolFile = SettingsFolder;

TEST_F(ProxyPoolFile, KeepsThePasswordsProtectedAndReadsThemBack) {
    const std::vector<ProxyEntry> pool{
        {ProxyScheme::Http, "10.0.0.1", 8080, "", ""},
        {ProxyScheme::Socks5, "10.0.0.2", 1080, "alice", "se:cr@t,1"},
        {ProxyScheme::Socks5Hostname, "p.example.net", 1080, "bob", "hunter2"},
    };
    std::string error;
    ASSERT_TRUE(writeProxyPool(folder, pool, error)) << error;
    const std::filesystem::path file = folder / "TavrelProxies.txt";
    ASSERT_EQ(proxyPoolFile(folder), std::filesystem::canonical(file));
    std::ifstream in(file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_EQ(text.find("se%3Acr"), std::string::npos);
    EXPECT_NE(text.find("socks5h://bob:tavrel-protected"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::vector<ProxyEntry> read;
    ASSERT_TRUE(readProxyPool(folder, read, error)) << error;
    EXPECT_EQ(read, pool);

    // Another user's key cannot open them: the pool is refused, not used without passwords.
    useConfig("other");
    EXPECT_FALSE(readProxyPool(folder, read, error));
    EXPECT_NE(error.find("socks5://alice@10.0.0.2:1080"), std::string::npos) << error;
    EXPECT_EQ(error.find("se:cr"), std::string::npos);
}

TEST_F(ProxyPoolFile, MissingIsEmptyAndClearPasswordsAreTaken) {
    std::vector<ProxyEntry> read{{ProxyScheme::Http, "old", 1, "", ""}};
    std::string error;
    ASSERT_TRUE(readProxyPool(folder, read, error)) << error;
    EXPECT_TRUE(read.empty());
    std::ofstream(folder / "TavrelProxies.txt") << "# typed by hand\nhttp://u:p%2Cw@h:1\n";
    ASSERT_TRUE(readProxyPool(folder, read, error)) << error;
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].password, "p,w");
    std::ofstream(folder / "TavrelProxies.txt") << "http://h:1\nhttp://h:1\n";
    EXPECT_FALSE(readProxyPool(folder, read, error));
    EXPECT_NE(error.find("TavrelProxies.txt:2: duplicate"), std::string::npos) << error;
}

}  // namespace
}  // namespace tavrel::test
