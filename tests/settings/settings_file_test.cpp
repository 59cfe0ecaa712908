#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "sample_root.h"
#include "settings/archive.h"
#include "settings/password_protection.h"
#include "settings/settings_codec.h"
#include "settings_fixture.h"
#include "support/utf.h"

namespace tavrel::test {
namespace {

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (const int b : list) s += static_cast<char>(b);
    return s;
}

std::string utf16le(std::u16string_view text) {
    ArchiveWriter w;
    w.writeString(text);
    return std::string(w.bytes().substr(w.bytes().size() - 2 * text.size()));
}

std::string encode(const CTavrelData& root) {
    auto b = encodeSettings(root);
    EXPECT_TRUE(b.has_value());
    return b.value_or("");
}

using SettingsFile = SettingsFolder;

TEST_F(SettingsFile, DefaultFileIsExactly210Bytes) {
    CTavrelData root;
    root.settingsFolder = folder;
    root.saveSettings();
    const std::string E = bytes({0xFF, 0xFE, 0xFF, 0x00});  // empty string
    const std::string Z = bytes({0xFF, 0xFE, 0xFF, 0x01, 0x30, 0x00});  // "0"
    const std::string I = bytes({0, 0, 0, 0}), C = bytes({0, 0});
    const std::string expected = E + E + I + I + I + I + E + E + E + E + E + E + E + E + E +  // CParameter
                                 E + E + Z + E + I + E + E + E + E + I + I + Z + E + I + I + E + E + Z + E + E + Z + E +
                                 I + E + E +  // CFlowerPig
                                 I + I + I + I + C + C +  //
                                 I + E + C +  // CProxySetting
                                 I + I + bytes({7, 0, 0, 0});  // counts, nextTaskId
    ASSERT_EQ(expected.size(), 210u);
    EXPECT_EQ(readFile(), expected);
    // No password, no key.
    EXPECT_FALSE(std::filesystem::exists(config));

    CTavrelData loaded;
    fillSample(loaded);
    loaded.settingsFolder = folder;
    loaded.loadSettings();
    EXPECT_TRUE(sameStoredSettings(loaded, CTavrelData()));
}

TEST_F(SettingsFile, MissingFileLeavesTheDefaults) {
    CTavrelData root;
    root.settingsFolder = folder / "nowhere";
    root.loadSettings();
    EXPECT_TRUE(sameStoredSettings(root, CTavrelData()));
}

TEST_F(SettingsFile, EightBitStringsAreReadInCodePage936) {
    std::string file = encode(CTavrelData());
    // loginPage as 8-bit 中文.
    file.replace(0, 4, bytes({0x04, 0xD6, 0xD0, 0xCE, 0xC4}));
    // One account: name 张三 and password abc as 8-bit strings, room 客栈 with a 16-bit length.
    ArchiveWriter rest;
    for (const std::int32_t flag : {1, 0, 0}) rest.writeInt32(flag);
    for (int list = 0; list < 4; ++list) rest.writeCount(0);
    const std::string account =
        bytes({0x04, 0xD5, 0xC5, 0xC8, 0xFD, 0x03, 'a', 'b', 'c', 0xFF, 0x04, 0x00, 0xBF, 0xCD, 0xD5, 0xBB, 0x00}) +
        std::string(rest.bytes());
    file.replace(file.size() - 12, 4, bytes({1, 0, 0, 0}) + account);
    writeFile(file);
    CTavrelData root;
    root.settingsFolder = folder;
    root.loadSettings();
    EXPECT_EQ(root.parameter.loginPage, u"中文");
    ASSERT_EQ(root.accounts.size(), 1u);
    EXPECT_EQ(root.accounts[0].name, u"张三");
    EXPECT_EQ(root.accounts[0].password, u"abc");
    EXPECT_EQ(root.accounts[0].room, u"客栈");
    EXPECT_EQ(root.accounts[0].customGarden, 1);
    EXPECT_EQ(root.nextTaskId, 7);
}

TEST_F(SettingsFile, PopulatedRootRoundTripsWithoutPasswordsInClear) {
    CTavrelData root;
    fillSample(root);
    root.accounts.push_back(CAcc{.name = u"plain", .password = u"hunter2"});
    root.settingsFolder = folder;
    root.saveSettings();
    const std::string file = readFile();
    for (const CAcc& a : root.accounts) {
        EXPECT_EQ(file.find(utf16le(a.password)), std::string::npos);
        EXPECT_EQ(file.find(toUtf8(a.password)), std::string::npos);
    }
    EXPECT_NE(file.find(utf16le(kProtectedPasswordMark)), std::string::npos);

    CTavrelData loaded;
    loaded.settingsFolder = folder;
    loaded.loadSettings();
    EXPECT_TRUE(sameStoredSettings(loaded, root));
    EXPECT_EQ(loaded.accounts[1].password, u"密码🔑侠客B");
}

TEST_F(SettingsFile, PlainPasswordIsReadAndProtectedAtTheNextWrite) {
    CTavrelData root;
    root.accounts.emplace_back();
    root.accounts[0].name = u"a";
    root.accounts[0].unopenedPassword = u"hunter2";  // written as stored: an old file's clear password
    writeFile(encode(root));
    ASSERT_NE(readFile().find(utf16le(u"hunter2")), std::string::npos);

    CTavrelData loaded;
    loaded.settingsFolder = folder;
    loaded.loadSettings();
    ASSERT_EQ(loaded.accounts.size(), 1u);
    EXPECT_EQ(loaded.accounts[0].password, u"hunter2");
    EXPECT_EQ(loaded.accounts[0].unopenedPassword, u"");
    loaded.saveSettings();
    EXPECT_EQ(readFile().find(utf16le(u"hunter2")), std::string::npos);
}

TEST_F(SettingsFile, PasswordThatCannotBeOpenedIsKeptAsStored) {
    CTavrelData root;
    fillSample(root);
    root.accounts[2].unopenedPassword = u"tavrel-protected:1:damaged!";
    root.accounts[2].password.clear();
    root.settingsFolder = folder;
    root.saveSettings();
    const std::string written = readFile();

    useConfig("other-user");  // no key here: as after losing it or on another user's account
    CTavrelData other;
    other.settingsFolder = folder;
    other.loadSettings();
    ASSERT_EQ(other.accounts.size(), 3u);
    for (const CAcc& a : other.accounts) {
        EXPECT_EQ(a.password, u"");
        EXPECT_TRUE(isProtectedPassword(a.unopenedPassword));
    }
    other.saveSettings();
    EXPECT_EQ(readFile(), written);

    useConfig("config");
    CTavrelData back;
    back.settingsFolder = folder;
    back.loadSettings();
    EXPECT_TRUE(sameStoredSettings(back, root));
}

TEST_F(SettingsFile, KeyFileIsPrivateAndKept) {
    CTavrelData root;
    fillSample(root, 1);
    root.settingsFolder = folder;
    root.saveSettings();
    const auto keyFile = passwordKeyFile(config / "tavrel");
    struct stat st {};
    ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    ASSERT_EQ(::stat((config / "tavrel").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::ifstream in(keyFile, std::ios::binary);
    const std::string key{std::istreambuf_iterator<char>(in), {}};
    root.saveSettings();
    std::ifstream again(keyFile, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), key);
}

std::vector<std::filesystem::path> entries(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> list;
    for (const auto& e : std::filesystem::directory_iterator(dir)) list.push_back(e.path().filename());
    return list;
}

TEST_F(SettingsFile, FailedSavesLeaveThePreviousFile) {
    writeFile("previous");
    CTavrelData root;
    fillSample(root, 1);
    root.settingsFolder = folder;
    // A damaged key: the password cannot be protected, so nothing is written.
    std::filesystem::create_directories(config / "tavrel");
    std::ofstream(passwordKeyFile(config / "tavrel")) << "short";
    root.saveSettings();
    EXPECT_EQ(readFile(), "previous");

    // The target cannot be replaced: the temporary file is cleaned up.
    root.accounts.clear();
    std::filesystem::remove(file());
    std::filesystem::create_directories(file() / "inside");
    root.saveSettings();
    EXPECT_EQ(entries(folder), std::vector<std::filesystem::path>{"TavrelData.jh"});
    EXPECT_TRUE(std::filesystem::is_directory(file()));

    root.settingsFolder = folder / "missing";
    root.saveSettings();
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));

    std::filesystem::remove_all(file());
    root.settingsFolder = folder;
    root.saveSettings();
    root.saveSettings();
    // The first of the two is kept as the previous good file.
    auto left = entries(folder);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::filesystem::path>{"TavrelData.jh", "TavrelData.jh.prev"}));
    EXPECT_EQ(readFile().size(), encode(root).size());
}

TEST_F(SettingsFile, TaskIdsAreNeverReused) {
    CTavrelData root;
    root.settingsFolder = folder;
    for (int i = 0; i < 2; ++i)
        root.tasks.push_back(
            CTask{.name = u"任务", .roundInterval = u"1", .nodes = {CNode{}}, .id = root.nextTaskId++});
    root.saveSettings();
    root.tasks.clear();
    root.saveSettings();

    CTavrelData restarted;
    restarted.settingsFolder = folder;
    restarted.loadSettings();
    EXPECT_TRUE(restarted.tasks.empty());
    EXPECT_EQ(restarted.nextTaskId, 9);
}

// Calls f with an accessor for each stored field before the accounts, in file order.
template <typename F>
void forEachHeaderField(F&& f) {
    // clang-format off
    f([](auto& r) -> auto& { return r.parameter.loginPage; });        f([](auto& r) -> auto& { return r.parameter.chatRoomPage; });
    f([](auto& r) -> auto& { return r.parameter.selfRescueEnabled; }); f([](auto& r) -> auto& { return r.parameter.reviveEnabled; });
    f([](auto& r) -> auto& { return r.parameter.salaryEnabled; });    f([](auto& r) -> auto& { return r.parameter.afterLoginCommandEnabled; });
    f([](auto& r) -> auto& { return r.parameter.selfRescuePage; });   f([](auto& r) -> auto& { return r.parameter.revivePage; });
    f([](auto& r) -> auto& { return r.parameter.salaryPage; });       f([](auto& r) -> auto& { return r.parameter.afterLoginCommand; });
    f([](auto& r) -> auto& { return r.parameter.icePage; });          f([](auto& r) -> auto& { return r.parameter.minePage; });
    f([](auto& r) -> auto& { return r.parameter.woodPage; });         f([](auto& r) -> auto& { return r.parameter.ironPage; });
    f([](auto& r) -> auto& { return r.parameter.browserPath; });
    f([](auto& r) -> auto& { return r.flowerPig.gardenPage; });       f([](auto& r) -> auto& { return r.flowerPig.pigFarmPage; });
    f([](auto& r) -> auto& { return r.flowerPig.plotCount; });        f([](auto& r) -> auto& { return r.flowerPig.checkInterval; });
    f([](auto& r) -> auto& { return r.flowerPig.useCards; });         f([](auto& r) -> auto& { return r.flowerPig.flowerCardName; });
    f([](auto& r) -> auto& { return r.flowerPig.flowerCardCount; });  f([](auto& r) -> auto& { return r.flowerPig.pigCardName; });
    f([](auto& r) -> auto& { return r.flowerPig.pigCardCount; });     f([](auto& r) -> auto& { return r.flowerPig.exchangeGoldCard; });
    f([](auto& r) -> auto& { return r.flowerPig.exchangeMode; });     f([](auto& r) -> auto& { return r.flowerPig.coinsPerGoldCard; });
    f([](auto& r) -> auto& { return r.flowerPig.exchangePage; });     f([](auto& r) -> auto& { return r.flowerPig.buySeeds; });
    f([](auto& r) -> auto& { return r.flowerPig.buyMode; });          f([](auto& r) -> auto& { return r.flowerPig.seedPrice; });
    f([](auto& r) -> auto& { return r.flowerPig.seedCardName; });     f([](auto& r) -> auto& { return r.flowerPig.seedsPerCard; });
    f([](auto& r) -> auto& { return r.flowerPig.pigletPrice; });      f([](auto& r) -> auto& { return r.flowerPig.pigletCardName; });
    f([](auto& r) -> auto& { return r.flowerPig.pigletsPerCard; });   f([](auto& r) -> auto& { return r.flowerPig.cardShopPage; });
    f([](auto& r) -> auto& { return r.flowerPig.pawnEnabled; });      f([](auto& r) -> auto& { return r.flowerPig.pawnPage; });
    f([](auto& r) -> auto& { return r.flowerPig.herbFarmPage; });     f([](auto& r) -> auto& { return r.flowerPig.refreshSeeds; });
    f([](auto& r) -> auto& { return r.flowerPig.refreshPiglets; });   f([](auto& r) -> auto& { return r.flowerPig.refreshHerbSeeds; });
    f([](auto& r) -> auto& { return r.flowerPig.harvestMode; });      f([](auto& r) -> auto& { return r.flowerPig.exchangeTypes; });
    f([](auto& r) -> auto& { return r.flowerPig.pawnItems; });
    f([](auto& r) -> auto& { return r.proxySetting.useProxy; });      f([](auto& r) -> auto& { return r.proxySetting.accountsPerIp; });
    f([](auto& r) -> auto& { return r.proxySetting.proxies; });
    // clang-format on
}

// Number of leading header fields holding the original's values; fails unless every later field
// holds its default (a value is never half taken, and the order is the file's).
int headerFieldsRead(const CTavrelData& read, const CTavrelData& original) {
    const CTavrelData defaults;
    int index = 0, lastOriginal = -1;
    bool defaultSeen = false;
    forEachHeaderField([&](auto field) {
        const bool isOriginal = field(read) == field(original);
        const bool isDefault = field(read) == field(defaults);
        EXPECT_TRUE(isOriginal || isDefault) << "field " << index;
        if (isOriginal && !isDefault) {
            EXPECT_FALSE(defaultSeen) << "field " << index << " read after an unread one";
            lastOriginal = index;
        }
        if (!isOriginal) defaultSeen = true;
        ++index;
    });
    return lastOriginal + 1;
}

TEST_F(SettingsFile, TruncatedFileKeepsWhatWasReadCompletely) {
    CTavrelData root;
    fillSample(root, 3);
    const std::string full = encode(root);

    // Where each account and task ends, from the sizes of their encodings.
    CTavrelData part;
    fillSample(part, 0);
    part.tasks.clear();
    const std::size_t empty = encode(part).size();
    const std::size_t header = empty - 12;
    std::vector<std::size_t> accountEnds, taskEnds;
    std::size_t end = header + 4;
    for (const CAcc& a : root.accounts) {
        part.accounts = {a};
        accountEnds.push_back(end += encode(part).size() - empty);
    }
    part.accounts.clear();
    end += 4;
    for (const CTask& t : root.tasks) {
        part.tasks = {t};
        taskEnds.push_back(end += encode(part).size() - empty);
    }
    ASSERT_EQ(end + 4, full.size());

    int previousFields = 0;
    for (std::size_t length = 0; length <= full.size(); ++length) {
        SCOPED_TRACE(length);
        CTavrelData read;
        decodeSettings(read, std::string_view(full).substr(0, length));
        const int fields = headerFieldsRead(read, root);
        EXPECT_GE(fields, previousFields);
        previousFields = fields;
        if (length >= header) {
            EXPECT_TRUE(read.parameter == root.parameter && read.flowerPig == root.flowerPig &&
                        read.proxySetting == root.proxySetting);
        }
        const auto complete = [&](const std::vector<std::size_t>& ends) {
            return static_cast<std::size_t>(
                std::count_if(ends.begin(), ends.end(), [&](auto e) { return e <= length; }));
        };
        ASSERT_EQ(read.accounts.size(), complete(accountEnds));
        for (std::size_t i = 0; i < read.accounts.size(); ++i)
            EXPECT_TRUE(sameStoredFields(read.accounts[i], root.accounts[i]));
        const bool tasksReached = length >= accountEnds.back() + 4;
        ASSERT_EQ(read.tasks.size(), tasksReached ? complete(taskEnds) : 0u);
        for (std::size_t i = 0; i < read.tasks.size(); ++i) EXPECT_EQ(read.tasks[i], root.tasks[i]);
        EXPECT_EQ(read.nextTaskId, length == full.size() ? 11 : 7);
    }

    // The same through a file: one ending inside the third account.
    writeFile(full.substr(0, accountEnds[1] + 10));
    CTavrelData loaded;
    loaded.settingsFolder = folder;
    loaded.loadSettings();
    EXPECT_EQ(loaded.accounts.size(), 2u);
    EXPECT_TRUE(loaded.tasks.empty());
    EXPECT_EQ(loaded.nextTaskId, 7);
}

TEST_F(SettingsFile, DamagedLengthsAndCountsEndReading) {
    CTavrelData root;
    fillSample(root, 1);
    root.flowerPig.exchangeTypes.clear();
    root.flowerPig.pawnItems.clear();
    root.proxySetting.proxies.clear();
    root.tasks.clear();
    const std::string withAccount = encode(root);
    const CAcc account = root.accounts[0];
    root.accounts.clear();
    const std::string bare = encode(root);
    const std::string header = bare.substr(0, bare.size() - 12);
    const std::string accountBytes = withAccount.substr(header.size() + 4, withAccount.size() - bare.size());
    const auto ints = [](std::initializer_list<std::int32_t> values) {
        ArchiveWriter w;
        for (const auto v : values) w.writeInt32(v);
        return w.take();
    };
    ArchiveWriter task;
    task.writeInt32(7);
    task.writeString(u"任务");
    task.writeString(u"5");
    task.writeInt32(0x7FFFFFFF);  // nodes announced, one present
    task.writeInt32(1);
    for (int i = 0; i < 4; ++i) task.writeString(u"x");
    task.writeInt32(0);
    // exchangeTypes' count sits before pawnItems' count and the proxy setting (Int32, "", Count).
    const std::size_t exchangeTypesAt = header.size() - 2 - 2 - 10;

    const struct {
        const char* what;
        std::string file;
        bool headerRead;
        std::size_t accounts;
        std::int32_t nextTaskId;
    } cases[] = {
        {"string length 0x7FFFFFFF",
         bytes({0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}) +
             bare.substr(4),
         false, 0, 7},
        {"string length 0xFFFFFFFE",
         bytes({0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF}) + bare.substr(4), false, 0, 7},
        {"list count 0xFFFFFFFF",
         bare.substr(0, exchangeTypesAt) + bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}) +
             bare.substr(exchangeTypesAt + 2),
         false, 0, 7},
        {"account count 0x7FFFFFFF", header + ints({0x7FFFFFFF}) + accountBytes + ints({0, 12}), true, 1, 7},
        {"negative account count", header + ints({-5, 0, 12}), true, 0, 12},
        {"task count 0x7FFFFFFF", header + ints({0, 0x7FFFFFFF}), true, 0, 7},
        {"node count 0x7FFFFFFF", header + ints({0, 1}) + std::string(task.bytes()), true, 0, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(c.file);
        CTavrelData read;
        read.settingsFolder = folder;
        read.loadSettings();
        EXPECT_EQ(read.parameter == root.parameter && read.flowerPig == root.flowerPig &&
                      read.proxySetting == root.proxySetting,
                  c.headerRead);
        ASSERT_EQ(read.accounts.size(), c.accounts);
        if (c.accounts) {
            EXPECT_TRUE(sameStoredFields(read.accounts[0], account));
        }
        EXPECT_TRUE(read.tasks.empty());
        EXPECT_EQ(read.nextTaskId, c.nextTaskId);
    }
}

}  // namespace
}  // namespace tavrel::test
