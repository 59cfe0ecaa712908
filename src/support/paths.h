#pragma once
#include <filesystem>

namespace tavrel {

// Folder of the running program (settings file and log folder live beside it).
std::filesystem::path executableFolder();

// Per-user configuration folder: $XDG_CONFIG_HOME/tavrel or ~/.config/tavrel (not created), with
// the home from $HOME or else the password database; empty when neither gives one.
std::filesystem::path userConfigFolder();

}  // namespace tavrel
