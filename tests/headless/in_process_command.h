#pragma once
// What the command tests share: a tavrel-headless command run inside the test process with its two
// streams collected, and files read and written whole.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace tavrel::test {

inline std::string readPath(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void writePath(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

struct Outcome {
    int status;
    std::string out, err;
};

// `command(argc, argv, out, err)` over args (args[0] the command word).
template <typename Command>
Outcome runInProcess(Command command, const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Outcome o{command(static_cast<int>(argv.size()), argv.data(), out, err), {}, {}};
    for (auto [file, text] : {std::pair{out, &o.out}, std::pair{err, &o.err}}) {
        std::rewind(file);
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text->append(buffer, n);
        std::fclose(file);
    }
    return o;
}

}  // namespace tavrel::test
