#pragma once
// The runner's options for servers: the status endpoint, its access rule, and shards.
#include <filesystem>
#include <string>

namespace tavrel {

struct ServerOptions {
    // --status ADDRESS:PORT (empty: no endpoint). Loopback only unless allowRemote.
    std::string statusHost;
    int statusPort = 0;
    bool allowRemote = false;
    std::filesystem::path tokenFile;
    std::string token;  // read from tokenFile by checkServerOptions
    // --status-read-token-file: a second token that may read but never change anything.
    std::filesystem::path readTokenFile;
    std::string readToken;
    // --shard K/N: only the accounts whose index i has i mod N = K.
    int shardIndex = 0;
    int shardCount = 1;

    bool statusEnabled() const { return !statusHost.empty(); }
    bool sharded() const { return shardCount > 1; }
};

// When argv[i] is one of the options above, takes it (and its value, advancing i) and returns 1;
// -1 with a reason when its value is bad; 0 when it is not one of them.
int parseServerArgument(int argc, const char* const* argv, int& i, ServerOptions& options, std::string& error);

// After all arguments: the address rule, and the token read from its file.
bool checkServerOptions(ServerOptions& options, std::string& error);

// 127.0.0.0/8, ::1, ::ffff:127.0.0.0/104 and localhost.
bool isLoopbackAddress(const std::string& host);

// The token: the first line of a regular file of at most kTokenFileLimit bytes that only its
// owner can read, at least 16 characters without blanks. False with a reason otherwise.
bool readTokenFile(const std::filesystem::path& file, std::string& token, std::string& error);
inline constexpr std::size_t kTokenFileLimit = 4096;

extern const char* const kServerUsage;

}  // namespace tavrel
