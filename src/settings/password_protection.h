#pragma once
// Protection of the account passwords in the settings file: encrypted and authenticated with a
// per-user secret key (libsodium secretbox) kept in the user's configuration folder, and stored
// as marked text. A value without the mark is a password in the clear.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel {

// The mark that starts every protected value.
inline constexpr std::u16string_view kProtectedPasswordMark = u"tavrel-protected:1:";

bool isProtectedPassword(std::u16string_view stored);

class PasswordProtector {
public:
    using Key = std::array<unsigned char, 32>;

    // The key of the current user (userConfigFolder()/password.key). With createKey, a missing key
    // file is created (folder 0700, file 0600); without, a missing key leaves the protector empty.
    // Keys are read once per folder and process.
    static PasswordProtector forCurrentUser(bool createKey);
    static PasswordProtector withKey(const Key& key) { return PasswordProtector(key); }

    bool hasKey() const { return key_.has_value(); }

    // Why forCurrentUser(createKey) has no key, naming the key file and the cause (no home folder,
    // a folder that cannot be written, a key file others can read, a damaged key file); empty
    // when there is a key. A key file that group or others can read is never used.
    static std::string keyProblem(bool createKey);

    // The stored text for a password; nothing without a key.
    std::optional<std::u16string> protect(std::u16string_view password) const;
    // The password in a protected value; nothing when the value is damaged, was protected with
    // another key, or there is no key.
    std::optional<std::u16string> open(std::u16string_view stored) const;

private:
    PasswordProtector() = default;
    explicit PasswordProtector(const Key& key) : key_(key) {}
    std::optional<Key> key_;
};

// Name of the key file inside the configuration folder.
std::filesystem::path passwordKeyFile(const std::filesystem::path& configFolder);

}  // namespace tavrel
