/*
 * Counts the entries of /proc/self/fd, less the one the listing itself opens; a failed listing
 * gives 0.
 */
#include "support/descriptors.h"

#ifdef __linux__
#include <dirent.h>
#endif

namespace tavrel {

int openDescriptorCount() {
    int n = 0;
#ifdef __linux__
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++n;
        closedir(dir);
        --n;  // the listing's own descriptor
    }
#endif
    return n > 0 ? n : 0;
}

}  // namespace tavrel
