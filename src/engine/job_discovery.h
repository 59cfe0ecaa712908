#pragma once
// Discovery of the job pages the workers talk to, once per engine run, run by the login pass
// after its first verified login.
#include <array>

#include "settings/records.h"

namespace tavrel {

// Flags in the order 采冰, 采矿, 伐木, 炼铁, 种花, 养猪, 种药: 1 when some account chose the job.
using JobFlags = std::array<int, 7>;

void discoverJobPages(CTavrelData& root, const JobFlags& anyTaskFlags);

}  // namespace tavrel
