/*
 * Decides whether a program may work with a settings folder, and says on err why not. The load's
 * outcome is judged first, then a damaged file is copied aside, and the passwords are checked
 * last. The runner's variant adds the demand for at least one account. The folder lock is a
 * separate step that reads no settings, and its result lives in the caller's SettingsLock.
 */
#include "headless/settings_check.h"

#include <string>

#include "settings/password_protection.h"
#include "support/control_text.h"
#include "support/utf.h"

namespace tavrel {
namespace {

// Names every account whose password does not open. False when no key can be used at all: every
// login would fail, and a save could not protect a password typed again.
bool checkPasswords(const CTavrelData& root, const SettingsCheck& check, std::FILE* err) {
    const char* prefix = check.prefix;
    const auto unopened = accountsWithUnopenedPasswords(root.accounts);
    if (unopened.empty()) return true;
    const std::string problem = PasswordProtector::keyProblem(false);
    // The key is looked at only after some password failed to open. With no usable key a single
    // line gives the count, as naming every account would repeat one cause.
    if (!problem.empty()) {
        std::fprintf(err, "%s%s%zu of %zu passwords cannot be opened: %s\n", prefix,
                     check.needPasswords ? (std::string(check.refusal) + ": ").c_str() : "", unopened.size(),
                     root.accounts.size(), problem.c_str());
        return !check.needPasswords;
    }
    for (const std::size_t i : unopened)
        std::fprintf(err,
                     "%sthe password of account %s cannot be opened (damaged, or protected with another key); "
                     "that account does not log in until its password is given again%s\n",
                     prefix, toUtf8(escapeControlCharacters(root.accounts[i].name)).c_str(),
                     std::filesystem::exists(root.settingsFile().string() + ".prev")
                         ? (" (" + root.settingsFile().string() + ".prev holds the previous good file)").c_str()
                         : "");
    return true;
}

}  // namespace

bool loadCheckedSettings(CTavrelData& root, const SettingsCheck& check, std::FILE* err) {
    const SettingsLoad load = root.loadSettings();
    const char* prefix = check.prefix;
    // Returns before the password check: nothing was read, so root stays as loadSettings left it.
    if (load.outcome == SettingsLoad::Outcome::missing && check.missingIsNew) return true;
    // Only complete and damaged go on from here; any other outcome is refused, acceptDamaged or
    // not.
    if (load.outcome != SettingsLoad::Outcome::complete && load.outcome != SettingsLoad::Outcome::damaged) {
        std::fprintf(err, "%s%s: %s\n", prefix, check.refusal, describeLoad(load, root.settingsFile()).c_str());
        return false;
    }
    if (load.damaged()) {
        std::fprintf(err, "%s%s\n", prefix, describeLoad(load, root.settingsFile()).c_str());
        if (!check.acceptDamaged) {
            std::fprintf(err,
                         "%s%s, so that the file is not written over; give --accept-damaged to work on what was "
                         "read (the original is kept as a copy)\n",
                         prefix, check.refusal);
            return false;
        }
        std::string reason;
        // The copy has to exist before true is returned, since the caller may then write over the
        // original. An empty path means that it failed, and reason says why.
        const auto copy = keepDamagedCopy(root.settingsFile(), reason);
        if (copy.empty()) {
            std::fprintf(err, "%s%s: no copy of the damaged file could be kept: %s\n", prefix, check.refusal,
                         reason.c_str());
            return false;
        }
        std::fprintf(err, "%sthe original file is kept as %s\n", prefix, copy.c_str());
    }
    return checkPasswords(root, check, err);
}

bool loadRunnerSettings(CTavrelData& root, bool acceptDamaged, std::FILE* err) {
    if (!loadCheckedSettings(root, SettingsCheck{.acceptDamaged = acceptDamaged}, err)) return false;
    if (root.accounts.empty()) {
        std::fprintf(err, "tavrel-headless: the settings in %s hold no accounts\n", root.settingsFile().c_str());
        return false;
    }
    return true;
}

bool lockRunnerFolder(const std::filesystem::path& folder, SettingsLock& lock, std::FILE* err, bool sharded) {
    std::error_code ec;
    // With ec the test does not throw: a folder that cannot be examined is refused like one that
    // is absent.
    if (!std::filesystem::is_directory(folder, ec)) {
        std::fprintf(err, "tavrel-headless: not started: no folder %s\n", folder.c_str());
        return false;
    }
    std::string problem;
    // Wait::no makes a taken lock an immediate refusal. Shards share the lock with each other,
    // while an exclusive holder keeps them out.
    lock = SettingsLock::take(folder, SettingsLock::Wait::no, problem,
                              sharded ? SettingsLock::Mode::shared : SettingsLock::Mode::exclusive);
    if (lock.held()) return true;
    // Only a shard may go on without the lock, and only for an unwritable folder; a lock held by
    // another program still refuses it.
    if (sharded && lock.unwritableFolder()) {
        std::fprintf(err, "tavrel-headless: %s; the shard runs without the folder lock\n", problem.c_str());
        return true;
    }
    std::fprintf(err, "tavrel-headless: not started: %s\n", problem.c_str());
    return false;
}

}  // namespace tavrel
