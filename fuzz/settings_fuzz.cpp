// The settings reader on arbitrary bytes: no crash, no leak, bounded memory; and whatever it
// reads must write and read back the same.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "settings/records.h"
#include "settings/settings_codec.h"

namespace {

const std::filesystem::path& scratchFolder() {
    // Never destroyed: the clean-up at exit still needs it.
    static const std::filesystem::path& folder = *[] {
        // Memory-backed when possible: rewriting a file on disk at every run costs a flush.
        std::error_code ec;
        const std::filesystem::path base =
            std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : std::filesystem::temp_directory_path();
        std::string pattern = (base / "tavrel-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        ::setenv("XDG_CONFIG_HOME", (std::filesystem::path(pattern) / "config").c_str(), 1);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratchFolder(), ec);
        });
        return new std::filesystem::path(pattern);
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavrel;
    const auto& folder = scratchFolder();
    {
        std::ofstream out(folder / "TavrelData.jh", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    CTavrelData root;
    root.settingsFolder = folder;
    root.loadSettings();

    if (const auto bytes = encodeSettings(root)) {
        CTavrelData again;
        decodeSettings(again, *bytes);
        if (!sameStoredSettings(root, again)) std::abort();
    }
    return 0;
}
