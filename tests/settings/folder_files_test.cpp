// The files of our own beside the settings file (the proxy pool, the runner choices): whatever
// stands at their names, a read ends at once with a reason on one line, and a write never goes
// through a link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "settings/proxy_pool.h"
#include "settings/run_choices.h"
#include "settings/text_lines.h"
#include "settings_fixture.h"

namespace tavrel::test {
namespace {

namespace fs = std::filesystem;

TEST(TextLines, TakeAByteOrderMarkCrLfAndBlanks) {
    const auto lines = textLines("\xEF\xBB\xBF first \r\n\r\n\tsecond\t\nthird");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].text, "first");
    EXPECT_EQ(lines[1].text, "");
    EXPECT_EQ(lines[2].text, "second");
    EXPECT_EQ(lines[3].text, "third");
    EXPECT_EQ(lines[3].number, 4u);
    // Only a mark at the very start is one.
    EXPECT_EQ(textLines("a\n\xEF\xBB\xBF"
                        "b")[1]
                  .text,
              "\xEF\xBB\xBF"
              "b");
}

using FilesBesideSettings = SettingsFolder;

TEST_F(FilesBesideSettings, WhatIsNoRegularFileIsRefusedAtOnceWithItsReason) {
    struct Reader {
        const char* name;
        std::function<bool(std::string&)> read;
    };
    const Reader readers[] = {
        {"TavrelProxies.txt",
         [&](std::string& error) {
             std::vector<ProxyEntry> pool;
             return readProxyPool(folder, pool, error);
         }},
        {"TavrelChoices.txt",
         [&](std::string& error) {
             RunChoices choices;
             return readRunChoices(folder, choices, error);
         }},
    };
    struct Kind {
        const char* label;
        std::function<void(const fs::path&)> make;
        std::string reason;
    };
    const Kind kinds[] = {
        {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
         "it is a FIFO, not a regular file"},
        {"a folder", [](const fs::path& f) { fs::create_directory(f); }, "it is a folder, not a regular file"},
        {"a link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
         "it is a symbolic link, which is not followed (the file must be a regular file)"},
        {"a link to a good file",
         [&](const fs::path& f) {
             std::ofstream(base_ / "elsewhere") << "# nothing\n";
             fs::create_symlink(base_ / "elsewhere", f);
         },
         "it is a symbolic link, which is not followed (the file must be a regular file)"},
        // Sparse: no disk is used for it.
        {"a huge file",
         [](const fs::path& f) {
             std::ofstream(f) << "x";
             fs::resize_file(f, std::uintmax_t{65} << 20);
         },
         "it is larger than "},
    };
    for (const Reader& reader : readers) {
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(std::string(reader.name) + " as " + kind.label);
            const fs::path file = folder / reader.name;
            fs::remove_all(file);
            fs::remove_all(base_ / "elsewhere");
            kind.make(file);
            std::string error;
            EXPECT_FALSE(reader.read(error));
            EXPECT_EQ(error.rfind("cannot read " + file.string() + ": " + kind.reason, 0), 0u) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        }
        fs::remove_all(folder / reader.name);
    }
}

// A link planted at one of our names never leads a write elsewhere: the pool, written whole,
// replaces the link; the choices, which keep the keys of the file they replace, read it first and
// so refuse it. What the link led to stays as it was.
TEST_F(FilesBesideSettings, AWriteNeverGoesThroughALink) {
    const fs::path target = base_ / "shadow";
    const std::string secret = "root:$6$salt$hash:19000:0:99999:7:::\n";
    std::ofstream(target) << secret;
    ::chmod(target.c_str(), 0640);
    const fs::path pool = folder / "TavrelProxies.txt";
    const fs::path choices = folder / "TavrelChoices.txt";
    fs::create_symlink(target, pool);
    fs::create_symlink(target, choices);

    std::string error;
    ASSERT_TRUE(writeProxyPool(folder, {{ProxyScheme::Http, "10.0.0.1", 8080, "", ""}}, error)) << error;
    struct stat st {};
    ASSERT_EQ(::lstat(pool.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_FALSE(writeRunChoices(folder, {.failover = true}, error));
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_symlink(choices));

    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), secret);
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

}  // namespace
}  // namespace tavrel::test
