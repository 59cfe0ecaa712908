/*
 * Encrypts passwords for storage and opens them again, using libsodium's secretbox under a random
 * key kept in a file in the user's configuration folder. A protector gets its key through
 * userKey(), which reads the key file, creates it if allowed, and caches the key for the process
 * behind a mutex. protect() joins nonce, authentication tag and ciphertext, encodes them as Base64
 * and puts the mark in front; open() undoes these steps and yields nothing when one fails.
 */
#include "settings/password_protection.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "support/paths.h"

namespace tavrel {
namespace {

bool sodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Of these, missing (ENOENT alone) is the one state that lets userKey() create a key.
enum class KeyFile { read, missing, unusable };

std::string octalMode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Reads the key; `why` says what is wrong with a file that is there but cannot serve as the key.
KeyFile readKeyFile(const std::filesystem::path& file, PasswordProtector::Key& key, std::string& why) {
    // O_NONBLOCK keeps the open from hanging on a named pipe, and O_NOFOLLOW makes a symbolic link
    // fail with ELOOP. The checks below use fstat on the open descriptor, so they judge the very
    // file that is read.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return KeyFile::missing;
        why = errno == ELOOP ? std::string("it is a symbolic link") : std::strerror(errno);
        return KeyFile::unusable;
    }
    struct stat st {};
    bool ok = false;
    if (::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        why = "it is not a regular file";
    } else if ((st.st_mode & 077) != 0) {
        // As with ssh keys: a key others can read protects nothing.
        why = "others can read or change it (mode " + octalMode(st.st_mode) + "); make it private with chmod 600";
    } else if (st.st_size != static_cast<off_t>(key.size())) {
        why = "it holds " + std::to_string(st.st_size) + " bytes instead of " + std::to_string(key.size());
    } else {
        ok = true;
    }
    std::size_t got = 0;
    while (ok && got < key.size()) {
        const ssize_t n = ::read(fd, key.data() + got, key.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A read of 0 bytes here means the file shrank after fstat. The key may then be partly
            // filled, so it counts only together with KeyFile::read.
            why = n < 0 ? std::strerror(errno) : "it is shorter than it says";
            ok = false;
        } else {
            got += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    return ok ? KeyFile::read : KeyFile::unusable;
}

bool writeAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Creates the key file without ever exposing a partly written one: the key goes into a private
// temporary file that is then linked to the final name (which fails if another process won).
bool createKeyFile(const std::filesystem::path& folder, const std::filesystem::path& file, std::string& why) {
    std::error_code ec;
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        why = "cannot create the folder " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    // The temporary file must lie in the same folder, because link() cannot cross file systems.
    // mkstemp() replaces the Xs in place, hence the writable string.
    std::string temp = (folder / "password.key.XXXXXX").string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        why = "cannot create a file in " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    PasswordProtector::Key key{};
    randombytes_buf(key.data(), key.size());
    // The order matters: private mode, then the key, then fsync, all before the link makes the
    // file visible under its final name.
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, key.data(), key.size()) && ::fsync(fd) == 0;
    sodium_memzero(key.data(), key.size());
    ok = ::close(fd) == 0 && ok;
    if (!ok) why = "cannot write " + temp + ": " + std::strerror(errno);
    // EEXIST means another process linked its key first; that counts as success, and the caller
    // reads the winner's key.
    if (ok && ::link(temp.c_str(), file.c_str()) != 0 && errno != EEXIST) {
        why = "cannot create " + file.string() + ": " + std::strerror(errno);
        ok = false;
    }
    ::unlink(temp.c_str());
    // The key must outlast a crash at least as surely as the settings it protects.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return ok;
}

std::optional<PasswordProtector::Key> userKey(bool createKey, std::string* problem = nullptr) {
    // Only a usable key is cached: after a failure the next call looks at the file again, while
    // after a success later changes to the file go unnoticed. The lock is held through reading and
    // creating, so threads do not do that work twice.
    static std::mutex mutex;
    static std::map<std::filesystem::path, PasswordProtector::Key> cache;
    const std::filesystem::path folder = userConfigFolder();
    if (folder.empty()) {
        if (problem)
            *problem =
                "no home folder to keep the password key in (HOME and XDG_CONFIG_HOME are unset and the "
                "password database has no home for this user)";
        return std::nullopt;
    }
    std::lock_guard lock(mutex);
    if (const auto it = cache.find(folder); it != cache.end()) return it->second;
    const std::filesystem::path file = passwordKeyFile(folder);
    PasswordProtector::Key key{};
    std::string why;
    KeyFile state = readKeyFile(file, key, why);
    if (state == KeyFile::missing && createKey && createKeyFile(folder, file, why)) state = readKeyFile(file, key, why);
    // A damaged key file is left alone: replacing it would not bring back what it protected.
    if (state != KeyFile::read) {
        if (problem)
            *problem = "the password key " + file.string() + " cannot be used: " +
                       (state == KeyFile::missing && why.empty() ? std::string("it does not exist") : why);
        return std::nullopt;
    }
    cache.emplace(folder, key);
    return key;
}

// Nonces never repeat under a key: a random prefix per thread and process, then a counter. This
// spares one system call per password when thousands are protected at once.
void nextNonce(unsigned char* nonce) {
    // 16 bytes of prefix and 8 of counter fill the nonce exactly.
    static_assert(crypto_secretbox_NONCEBYTES == 24);
    thread_local struct {
        unsigned char prefix[16];
        std::uint64_t counter = 0;
        bool ready = false;
    } stream;
    if (!stream.ready) {
        randombytes_buf(stream.prefix, sizeof stream.prefix);
        stream.ready = true;
    }
    const std::uint64_t counter = stream.counter++;
    std::memcpy(nonce, stream.prefix, sizeof stream.prefix);
    std::memcpy(nonce + sizeof stream.prefix, &counter, sizeof counter);
}

// Low byte first whatever the machine's byte order, as open() expects: U+4E2D becomes 2D 4E.
std::string utf16Bytes(std::u16string_view text) {
    std::string bytes;
    bytes.reserve(2 * text.size());
    for (const char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

}  // namespace

// Looks at the prefix only; open() may still fail on such a value.
bool isProtectedPassword(std::u16string_view stored) { return stored.starts_with(kProtectedPasswordMark); }

std::filesystem::path passwordKeyFile(const std::filesystem::path& configFolder) {
    return configFolder / "password.key";
}

// A failure gives a protector built without a key, for which protect() and open() return nothing;
// keyProblem() tells the reason.
PasswordProtector PasswordProtector::forCurrentUser(bool createKey) {
    if (!sodiumReady()) return PasswordProtector();
    if (auto key = userKey(createKey)) return PasswordProtector(*key);
    return PasswordProtector();
}

std::string PasswordProtector::keyProblem(bool createKey) {
    if (!sodiumReady()) return "the encryption library could not be started";
    std::string problem;
    return userKey(createKey, &problem) ? std::string() : problem;
}

std::optional<std::u16string> PasswordProtector::protect(std::u16string_view password) const {
    if (!key_ || !sodiumReady()) return std::nullopt;
    const std::string plain = utf16Bytes(password);
    // Eight characters are 16 bytes; with 24 of nonce and 16 of tag the box holds 56, which Base64
    // turns into 76 characters. Protecting the same password again gives a different text, because
    // the nonce changes.
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    unsigned char* nonce = box.data();
    nextNonce(nonce);
    if (crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                              reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                              key_->data()) != 0)
        return std::nullopt;
    std::string text(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts the closing zero, which must not end up in the stored text.
    text.resize(text.find('\0'));
    std::u16string stored(kProtectedPasswordMark);
    stored.reserve(stored.size() + text.size());
    for (const char c : text) stored += static_cast<char16_t>(c);
    return stored;
}

std::optional<std::u16string> PasswordProtector::open(std::u16string_view stored) const {
    if (!key_ || !isProtectedPassword(stored) || !sodiumReady()) return std::nullopt;
    std::string text;
    text.reserve(stored.size() - kProtectedPasswordMark.size());
    for (const char16_t c : stored.substr(kProtectedPasswordMark.size())) {
        // Without this check the cast would cut U+0141 down to 0x41 and accept it as the letter A.
        if (c >= 0x80) return std::nullopt;
        text += static_cast<char>(c);
    }
    std::vector<unsigned char> box(text.size());
    std::size_t boxSize = 0;
    const char* end = nullptr;
    // Since end is asked for, the decoder does not itself fail on characters left over after the
    // Base64; the comparison with the text's end does that.
    if (sodium_base642bin(box.data(), box.size(), text.data(), text.size(), nullptr, &boxSize, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    constexpr std::size_t kOverhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // The first test keeps the subtraction from wrapping below zero; an odd remainder cannot be
    // whole UTF-16 units. 56 bytes leave 16, or eight characters; an empty password leaves 0.
    if (boxSize < kOverhead || (boxSize - kOverhead) % 2 != 0) return std::nullopt;
    std::vector<unsigned char> plain(boxSize - kOverhead);
    // The tag is verified before any text comes out, so damage or another key fails here instead
    // of giving a wrong password.
    if (crypto_secretbox_open_easy(plain.data(), box.data() + crypto_secretbox_NONCEBYTES,
                                   boxSize - crypto_secretbox_NONCEBYTES, box.data(), key_->data()) != 0)
        return std::nullopt;
    std::u16string password(plain.size() / 2, u'\0');
    for (std::size_t i = 0; i < password.size(); ++i)
        password[i] = static_cast<char16_t>(plain[2 * i] | (plain[2 * i + 1] << 8));
    sodium_memzero(plain.data(), plain.size());
    return password;
}

}  // namespace tavrel
