#pragma once
// tavrel-headless proxies import|export|list|test: the proxy pool of a settings folder.
#include <cstdio>
#include <string>
#include <string_view>

namespace tavrel {

bool isProxyCommand(std::string_view word);

// argv[0] is "proxies". Exit status: 0 done (test: every proxy answered), 1 nothing changed (a
// bad or unreadable file, a folder in use) or some proxy failed its test, 2 bad command line.
int runProxyCommand(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

// Synopsis lines (indented to follow the runner's "usage:" line) and the options.
extern const char* const kProxiesUsage;
extern const char* const kProxiesOptions;

}  // namespace tavrel
