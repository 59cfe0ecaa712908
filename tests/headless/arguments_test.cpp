// The runner's command line.
#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

#include "headless/bulk_commands.h"
#include "headless/runner.h"
#include "runner_process.h"
#include "support/paths.h"

namespace tavrel::test {
namespace {

// Checks the runner's command line at three levels: parseRunnerArguments on tables of arguments
// and environment values, headlessUsage against the options the parser takes, and the built
// program by its exit status and two output streams. The tables call the parser directly with an
// argument list made up for each row. TAVREL_TIME_SCALE and TAVREL_CONNECT_TO belong to the whole
// process, so each parser test sets or clears the variables it depends on before it parses, and
// the tests must not run at the same time as threads of one process.
struct ArgumentsCase {
    std::vector<const char*> args;
    const char* environment;  // TAVREL_TIME_SCALE, or nullptr
    bool ok;
    const char* dir;  // nullptr: the executable's folder
    double scale;
};

TEST(RunnerArguments, Table) {
    // Without an argument the scale comes from the environment, and without either it is 1. An
    // argument beats the environment: "--time-scale 2" with "0.5" in the variable gives 2. The
    // bounds hold for both sources, as 1e-9 and 1e6 are refused from each. Refused rows carry a
    // scale of 0 only as a filler, since it is not compared.
    const ArgumentsCase cases[] = {
        {{}, nullptr, true, nullptr, 1},
        {{"--dir", "/srv/tavrel"}, nullptr, true, "/srv/tavrel", 1},
        {{"--time-scale", "0.01", "--dir", "d"}, nullptr, true, "d", 0.01},
        {{}, "0.5", true, nullptr, 0.5},
        {{"--time-scale", "2"}, "0.5", true, nullptr, 2},
        {{"--time-scale", "-1"}, nullptr, false, nullptr, 0},
        {{"--time-scale", "x"}, nullptr, false, nullptr, 0},
        {{"--time-scale"}, nullptr, false, nullptr, 0},
        {{"--dir"}, nullptr, false, nullptr, 0},
        {{"extra"}, nullptr, false, nullptr, 0},
        {{}, "fast", false, nullptr, 0},
        // A sane range only: far below, the timers spin; far above, a logout takes months.
        {{"--time-scale", "0.0001"}, nullptr, true, nullptr, 0.0001},
        {{"--time-scale", "100"}, nullptr, true, nullptr, 100},
        {{"--time-scale", "1e-9"}, nullptr, false, nullptr, 0},
        {{"--time-scale", "1e6"}, nullptr, false, nullptr, 0},
        {{"--time-scale", "nan"}, nullptr, false, nullptr, 0},
        {{}, "1e-9", false, nullptr, 0},
        {{}, "1e6", false, nullptr, 0},
        {{"--accept-damaged", "--dir", "d"}, nullptr, true, "d", 1},
    };
    for (const auto& c : cases) {
        // The variable outlives a row, so it has to be cleared as well as set; otherwise a row
        // without a value would be parsed with the "0.5" or "fast" of the row before it.
        if (c.environment)
            ::setenv("TAVREL_TIME_SCALE", c.environment, 1);
        else
            ::unsetenv("TAVREL_TIME_SCALE");
        // The first element stands for the program name, as in main, so an empty row is parsed
        // with a count of 1. No null pointer closes the list, which makes the count the only bound
        // the parser gets.
        std::vector<const char*> argv = {"tavrel-headless"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // New for each row, so an option set by one row cannot make a later one pass.
        RunnerOptions options;
        std::string error;
        const bool ok = parseRunnerArguments(static_cast<int>(argv.size()), argv.data(), options, error);
        const std::string label = c.args.empty() ? std::string("(none)") : c.args.front();
        EXPECT_EQ(ok, c.ok) << label;
        // For a refused line only the presence of a reason is checked. The options may be half
        // filled by then, so the row ends here.
        if (!ok) {
            EXPECT_FALSE(error.empty()) << label;
            continue;
        }
        // The default is the folder of the executable, not the current directory the test was
        // started from.
        EXPECT_EQ(options.dir, c.dir ? std::filesystem::path(c.dir) : executableFolder()) << label;
        // Allows the few units in the last place by which a number parsed from text may differ
        // from the literal.
        EXPECT_DOUBLE_EQ(options.timeScale, c.scale) << label;
    }
    ::unsetenv("TAVREL_TIME_SCALE");
}

TEST(RunnerArguments, FlagsAndTheConnectOverride) {
    ::unsetenv("TAVREL_TIME_SCALE");
    const char* saved = std::getenv("TAVREL_CONNECT_TO");
    // Copied at once, because the setenv and unsetenv calls below may invalidate the pointer
    // getenv gave. After that, `saved` only tells whether the variable was set.
    const std::string previous = saved ? saved : "";
    // Takes the arguments by value, so the program name is put in front of a copy and the callers
    // list only what a user would type.
    const auto parse = [](std::vector<const char*> args, RunnerOptions& options, std::string& error) {
        args.insert(args.begin(), "tavrel-headless");
        return parseRunnerArguments(static_cast<int>(args.size()), args.data(), options, error);
    };
    // Shared by the three calls below, so the check that connectTo is unset belongs to the first
    // one, before any call has filled it.
    RunnerOptions options;
    std::string error;
    ::unsetenv("TAVREL_CONNECT_TO");
    ASSERT_TRUE(parse({"--accept-damaged", "-h"}, options, error)) << error;
    EXPECT_TRUE(options.acceptDamaged);
    EXPECT_TRUE(options.help);
    EXPECT_FALSE(options.connectTo);

    ::setenv("TAVREL_CONNECT_TO", "127.0.0.1:8080", 1);
    ASSERT_TRUE(parse({}, options, error)) << error;
    // Fatal on failure, because the next line dereferences the optional.
    ASSERT_TRUE(options.connectTo);
    EXPECT_EQ(options.connectTo->authority(), "127.0.0.1:8080");

    // Named as what it is, not left to look like a server that is down.
    ::setenv("TAVREL_CONNECT_TO", "localhost", 1);
    // A host without a port makes the whole parse fail, although no argument was given. The
    // message therefore has to name the variable, or the user could not tell where the bad value
    // came from.
    EXPECT_FALSE(parse({}, options, error));
    EXPECT_NE(error.find("TAVREL_CONNECT_TO"), std::string::npos) << error;

    // Tests the pointer and not the text, so a variable that was set but empty is put back as set
    // and one that was absent is removed again.
    if (saved)
        ::setenv("TAVREL_CONNECT_TO", previous.c_str(), 1);
    else
        ::unsetenv("TAVREL_CONNECT_TO");
}

// Lines of the text that start with two blanks and the option: one line per option.
bool hasOptionLine(const std::string& text, const std::string& option) {
    std::istringstream lines(text);
    // The blank after the option keeps a longer name from matching: "--wait" is not found in a
    // line that starts with "  --wait-more". It also means that an option with no description
    // after it on its line does not count.
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("  " + option + " ")) return true;
    return false;
}

// Every option the parser takes is accepted and has its line in the whole usage.
TEST(HeadlessUsage, NamesEveryOptionTheParserTakes) {
    ::unsetenv("TAVREL_TIME_SCALE");
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
    // characters.
    char folder[] = "/tmp/tavrel-usage-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    // Must outlive the table below, whose rows hold pointers into this string.
    const std::string tokenFile = std::string(folder) + "/token";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the parser can read it.
    std::ofstream(tokenFile) << "0123456789abcdef0123\n";
    // A token file others can read is refused.
    std::filesystem::permissions(tokenFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Some options are given with others they go with: the row for "--status-allow-remote" also
    // has an address and a token file. The second field is the text looked up in the usage, so a
    // new option needs a row here and a line there.
    const struct {
        std::vector<const char*> args;
        const char* option;  // as the usage shows it
    } cases[] = {
        {{"--dir", "d"}, "--dir DIR"},
        {{"--time-scale", "0.5"}, "--time-scale F"},
        {{"--accept-damaged"}, "--accept-damaged"},
        {{"--walks-per-address"}, "--walks-per-address"},
        {{"--failover"}, "--failover"},
        {{"--status", "127.0.0.1:0"}, "--status ADDR:PORT"},
        {{"--status", "0.0.0.0:0", "--status-allow-remote", "--status-token-file", tokenFile.c_str()},
         "--status-allow-remote"},
        {{"--status", "127.0.0.1:0", "--status-token-file", tokenFile.c_str()}, "--status-token-file FILE"},
        {{"--shard", "1/3"}, "--shard K/N"},
        {{"--help"}, "-h, --help"},
    };
    const std::string usage = headlessUsage();
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"tavrel-headless"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunnerOptions options;
        std::string error;
        EXPECT_TRUE(parseRunnerArguments(static_cast<int>(argv.size()), argv.data(), options, error))
            << c.option << ": " << error;
        EXPECT_TRUE(hasOptionLine(usage, c.option)) << c.option << "\n" << usage;
        // Compared in every row, so the flag must be set by its own option and stay off for the
        // others. The string_view makes this a comparison of text, not of pointers.
        EXPECT_EQ(options.walksPerAddress, std::string_view(c.option) == "--walks-per-address") << c.option;
        EXPECT_EQ(options.failover, std::string_view(c.option) == "--failover") << c.option;
    }
    // The option texts of import and export are constants of their own, checked directly for the
    // same line shape.
    for (const char* option : {"--dir DIR", "--wait", "-h, --help"})
        EXPECT_TRUE(hasOptionLine(kImportOptions, option)) << option;
    for (const char* option : {"--dir DIR", "--with-passwords", "-h, --help"})
        EXPECT_TRUE(hasOptionLine(kExportOptions, option)) << option;
    // The synopsis names the commands and every runner option.
    const std::string synopsis = usage.substr(0, usage.find("\n\n"));
    // Looked up only in the part before the first empty line, so a mention further down does not
    // count. If the usage had no empty line, find would give npos and the whole text would be
    // searched.
    for (const char* part :
         {"[--walks-per-address]", "[--failover]", "[--status-allow-remote]", "[--status-token-file FILE]",
          "[--shard K/N]", "tavrel-headless import [--dir DIR]", "tavrel-headless export [--dir DIR]"})
        EXPECT_NE(synopsis.find(part), std::string::npos) << part << "\n" << synopsis;
    std::filesystem::remove_all(folder);
}

// The program as a user runs it: the usage asked for goes to stdout with status 0; a bad command
// line gets the reason and the usage on stderr, status 2.
TEST(HeadlessUsage, HelpAndBadOptionsOfEachCommand) {
    using namespace std::chrono_literals;
    // A status of 0 goes with texts on stdout and 2 with texts on stderr. The last check relies on
    // this pairing to pick the stream that must be empty.
    const struct {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> out;  // texts stdout must hold
        std::vector<std::string> err;  // texts stderr must hold
    } cases[] = {
        {{"--help"},
         0,
         {"usage: tavrel-headless [--dir DIR]", "  --shard K/N", "  --status-token-file FILE", "tavrel-headless import",
          "  --wait", "  --with-passwords"},
         {}},
        {{"-h"}, 0, {"usage: tavrel-headless [--dir DIR]"}, {}},
        {{"import", "--help"},
         0,
         {"usage: tavrel-headless import [--dir DIR] [--accept-damaged] [--wait] FILE", "  --wait"},
         {}},
        {{"export", "-h"},
         0,
         {"usage: tavrel-headless export [--dir DIR] [--accept-damaged] [--with-passwords] FILE", "  --with-passwords"},
         {}},
        {{"--bogus"}, 2, {}, {"unknown argument --bogus", "usage: tavrel-headless [--dir DIR]", "  --shard K/N"}},
        {{"--shard", "3/2"}, 2, {}, {"--shard needs K/N", "usage: tavrel-headless"}},
        {{"import", "--bogus", "a.csv"}, 2, {}, {"unknown argument --bogus", "usage: tavrel-headless import"}},
        {{"import"}, 2, {}, {"no CSV file given", "usage: tavrel-headless import"}},
        {{"export", "--wait", "a.csv"}, 2, {}, {"unknown argument --wait", "usage: tavrel-headless export"}},
    };
    for (const auto& c : cases) {
        const std::string label = ::testing::PrintToString(c.args);
        RunnerProcess runner(c.args);
        ASSERT_TRUE(runner.started()) << label;
        // The exit is awaited before the streams are read, so that the texts are looked for in the
        // finished output. The limit keeps a program that wrongly starts to run from hanging the
        // test.
        EXPECT_EQ(runner.waitExit(60s), c.status) << label << runner.errorText();
        std::string out;
        // Stays an empty string when nothing was printed, which the check for a silent stdout
        // needs.
        for (const auto& line : runner.lines()) out += line + "\n";
        const std::string err = runner.errorText();
        for (const auto& text : c.out)
            EXPECT_NE(out.find(text), std::string::npos) << label << ": " << text << "\n" << out;
        for (const auto& text : c.err)
            EXPECT_NE(err.find(text), std::string::npos) << label << ": " << text << "\n" << err;
        // Nothing else on the other stream.
        EXPECT_EQ(c.status == 0 ? err : out, "") << label;
    }
}

}  // namespace
}  // namespace tavrel::test
