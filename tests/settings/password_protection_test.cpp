#include "settings/password_protection.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "settings_fixture.h"

namespace tavrel::test {
namespace {

PasswordProtector::Key keyOf(unsigned char fill) {
    PasswordProtector::Key key;
    key.fill(fill);
    return key;
}

TEST(PasswordProtection, RoundTripsAndHidesThePassword) {
    const auto protector = PasswordProtector::withKey(keyOf(1));
    const std::u16string passwords[] = {u"", u"hunter2", u"密码🔑", std::u16string(1000, u'码'), u"\xD800lone"};
    for (const auto& password : passwords) {
        const auto stored = protector.protect(password);
        ASSERT_TRUE(stored);
        EXPECT_TRUE(isProtectedPassword(*stored));
        for (const char16_t c : *stored) EXPECT_LT(c, 0x80);
        if (!password.empty()) {
            EXPECT_EQ(stored->find(password), std::u16string::npos);
        }
        EXPECT_EQ(protector.open(*stored), password);
        // A fresh nonce every time.
        EXPECT_NE(protector.protect(password), stored);
    }
}

TEST(PasswordProtection, RefusesWhatItCannotAuthenticate) {
    const auto protector = PasswordProtector::withKey(keyOf(1));
    const std::u16string stored = *protector.protect(u"hunter2");
    std::u16string flipped = stored;
    flipped[stored.size() - 3] = flipped[stored.size() - 3] == u'A' ? u'B' : u'A';
    const std::u16string mark(kProtectedPasswordMark);
    const std::u16string cases[] = {
        flipped,    stored.substr(0, stored.size() - 4), mark, mark + u"AAAA", mark + u"not base64!", mark + u"密码",
        u"hunter2",
    };
    for (const auto& c : cases) EXPECT_EQ(protector.open(c), std::nullopt);
    EXPECT_EQ(PasswordProtector::withKey(keyOf(2)).open(stored), std::nullopt);
}

using UserKey = SettingsFolder;

TEST_F(UserKey, CreatedOnceOnlyWhenAskedAndSharedByThreads) {
    EXPECT_FALSE(PasswordProtector::forCurrentUser(false).hasKey());
    EXPECT_FALSE(std::filesystem::exists(config));

    std::vector<std::optional<std::u16string>> stored(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < stored.size(); ++i)
        threads.emplace_back([&stored, i] { stored[i] = PasswordProtector::forCurrentUser(true).protect(u"pw"); });
    for (auto& t : threads) t.join();
    const auto reader = PasswordProtector::forCurrentUser(false);
    for (const auto& s : stored) {
        ASSERT_TRUE(s);
        EXPECT_EQ(reader.open(*s), u"pw");
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config / "tavrel"), {}), 1);
}

}  // namespace
}  // namespace tavrel::test
