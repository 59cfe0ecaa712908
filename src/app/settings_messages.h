#pragma once
// What the window tells the user about its settings file: why it could not be read, where a
// damaged one was kept, and that a save at the end failed.
#include <QString>

#include <string>

#include "settings/records.h"
#include "settings/settings_lock.h"

class QWidget;

namespace tavrel {

// Call right after loadSettings, before anything can write the file: keeps a damaged file beside
// itself, then shows a message for every outcome but a complete read or a missing file (the first
// start). Also writes the message to stderr.
void reportSettingsLoad(QWidget* parent, const CTavrelData& root, const SettingsLoad& load);

// False, after a message, when the lock is not held: another program holds it, or its lock file
// cannot be opened.
bool reportSettingsLock(const SettingsLock& lock, const std::string& problem);

// Shows and prints why the settings could not be written.
void reportSettingsSave(QWidget* parent, const SettingsSave& save);

}  // namespace tavrel
