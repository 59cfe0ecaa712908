#include "headless/settings_check.h"

#include <string>

namespace tavrel {

bool loadRunnerSettings(CTavrelData& root, bool acceptDamaged, std::FILE* err) {
    const SettingsLoad load = root.loadSettings();
    const std::string file = root.settingsFile().string();
    if (load.outcome != SettingsLoad::Outcome::complete && load.outcome != SettingsLoad::Outcome::damaged) {
        std::fprintf(err, "tavrel-headless: %s\n", describeLoad(load, root.settingsFile()).c_str());
        return false;
    }
    if (load.damaged()) {
        std::fprintf(err, "tavrel-headless: %s\n", describeLoad(load, root.settingsFile()).c_str());
        if (!acceptDamaged) {
            std::fprintf(err,
                         "tavrel-headless: not started, so that the file is not written over; start with "
                         "--accept-damaged to run on what was read (the original is kept as a copy)\n");
            return false;
        }
        std::string reason;
        const auto copy = keepDamagedCopy(root.settingsFile(), reason);
        if (copy.empty()) {
            std::fprintf(err, "tavrel-headless: not started: no copy of the damaged file could be kept: %s\n",
                         reason.c_str());
            return false;
        }
        std::fprintf(err, "tavrel-headless: the original file is kept as %s\n", copy.c_str());
    }
    if (root.accounts.empty()) {
        std::fprintf(err, "tavrel-headless: the settings in %s hold no accounts\n", file.c_str());
        return false;
    }
    return true;
}

}  // namespace tavrel
