#pragma once
// A temporary settings folder and a temporary per-user configuration folder for each test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "settings/records.h"

namespace tavrel::test {

class SettingsFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrel-settings-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        folder = base_ / "program";
        std::filesystem::create_directory(folder);
        useConfig("config");
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(base_, ec);
    }

    // Switches the user's configuration folder (another key, as for another user).
    void useConfig(const std::string& name) {
        config = base_ / name;
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }

    std::filesystem::path file() const { return folder / "TavrelData.jh"; }

    std::string readFile() const {
        std::ifstream in(file(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void writeFile(const std::string& bytes) const {
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << bytes;
    }

    std::filesystem::path base_, folder, config;
};

}  // namespace tavrel::test
