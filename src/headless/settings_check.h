#pragma once
// The runner's reading of the settings file: says what was found, refuses what it cannot run on,
// and keeps a damaged file before anything writes over it.
#include <cstdio>

#include "settings/records.h"

namespace tavrel {

// Loads root's settings file. False, after a line on err, when there is nothing to run: no file,
// one that cannot be read, an empty one, one without accounts, or a damaged one without
// acceptDamaged. A damaged file that is accepted is first copied beside itself; when that copy
// cannot be made the runner does not start either.
bool loadRunnerSettings(CTavrelData& root, bool acceptDamaged, std::FILE* err);

}  // namespace tavrel
