// Loading and saving a large settings file: 10,000 accounts with three 25-entry layouts and five
// task ids each, and 1,000 tasks of five nodes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "settings/account_csv.h"
#include "settings/records.h"
#include "settings/settings_codec.h"

namespace tavrel {
namespace {

// Times saving, loading, encoding and decoding one large settings object, and merging CSV rows
// into accounts. The first four share the object from largeRoot, which is filled and written to
// disk once, on first use, so loading finds a file whichever benchmark runs first. Filling it also
// creates a temporary folder, points XDG_CONFIG_HOME inside it and registers its removal at exit.
// The import builds its own accounts and CSV text in memory and uses neither the object nor the
// folder.
std::filesystem::path scratchFolder() {
    // Never destroyed: the clean-up at exit still needs it.
    static const std::filesystem::path& folder = *[] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrel-bench-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so from here on pattern holds the name of the
        // folder it created.
        if (!::mkdtemp(pattern.data())) std::abort();
        ::setenv("XDG_CONFIG_HOME", (std::filesystem::path(pattern) / "config").c_str(), 1);
        // By the time this runs the static is set, so the call only returns the stored path. The
        // error_code overload matters: an exception leaving an exit handler would end the process
        // through std::terminate.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratchFolder(), ec);
        });
        return new std::filesystem::path(pattern);
    }();
    return folder;
}

// The digits are ASCII, so each char widens directly to one UTF-16 unit. An empty prefix gives the
// bare number, as the layouts need.
Text numbered(std::u16string_view prefix, int n) {
    Text text(prefix);
    for (const char c : std::to_string(n)) text += static_cast<char16_t>(c);
    return text;
}

void fillLarge(CTavrelData& root) {
    root.settingsFolder = scratchFolder();
    root.parameter.loginPage = u"http://jh.example.cn/login.asp";
    root.flowerPig.exchangeTypes = {u"牡丹", u"玫瑰"};
    root.proxySetting.proxies = {u"10.0.0.1:8080"};
    for (int t = 0; t < 1000; ++t) {
        std::vector<CNode> nodes;
        for (int n = 0; n < 5; ++n)
            nodes.push_back(CNode{.content = numbered(u"http://jh.example.cn/chat/页面", n),
                                  .interval = u"5",
                                  .count = u"3",
                                  .type = n % 2,
                                  .target = u"大家"});
        // Ids run from 7 to 1006, which is why nextTaskId is 1007 below.
        root.tasks.push_back(
            CTask{.name = numbered(u"任务", t), .roundInterval = u"30", .nodes = std::move(nodes), .id = 7 + t});
    }
    root.nextTaskId = 1007;
    TextList layout;
    // Gives 1 to 9 in turn; the 25th entry (i = 24) is 7.
    for (int i = 0; i < 25; ++i) layout.push_back(numbered(u"", i % 9 + 1));
    root.accounts.reserve(10000);
    for (int a = 0; a < 10000; ++a) {
        // The last two ids stay within the tasks made above and differ within an account: a = 999
        // gets 1006 and 8, a = 1000 gets 7 and 9.
        CAcc& acc = root.accounts.emplace_back(CAcc{.name = numbered(u"侠客", a),
                                                    .password = numbered(u"密码pw", a),
                                                    .room = u"江湖客栈",
                                                    .taskIds = {0, 4, 5, 7 + a % 1000, 8 + a % 999},
                                                    .customGarden = 1,
                                                    .gardenLayout = layout,
                                                    .customPigFarm = 1,
                                                    .pigFarmLayout = layout,
                                                    .customHerbFarm = 1,
                                                    .herbFarmLayout = layout});
        // Needs the finished task list, so the tasks are filled before the accounts.
        acc.summary = buildSummary(acc, root.tasks);
    }
}

const CTavrelData& largeRoot() {
    static const CTavrelData* root = [] {
        auto* r = new CTavrelData;
        fillLarge(*r);
        r->saveSettings();
        return r;
    }();
    return *root;
}

void BM_SaveSettings(benchmark::State& state) {
    const CTavrelData& root = largeRoot();
    for (auto _ : state) root.saveSettings();
    // Read after the loop, so it is the size of the file the last save left.
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(root.settingsFile()));
}
BENCHMARK(BM_SaveSettings)->Unit(benchmark::kMillisecond);

void BM_LoadSettings(benchmark::State& state) {
    const CTavrelData& source = largeRoot();
    for (auto _ : state) {
        // On the heap so that the delete can fall in the paused part; construction is still timed.
        auto* root = new CTavrelData;
        root->settingsFolder = source.settingsFolder;
        root->loadSettings();
        benchmark::DoNotOptimize(root->accounts.data());
        state.PauseTiming();
        // Without this check a load that stopped early would pass for a fast one.
        if (root->accounts.size() != 10000 || root->tasks.size() != 1000) state.SkipWithError("incomplete load");
        delete root;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadSettings)->Unit(benchmark::kMillisecond);

// The same without the disk: the encoding and the password protection alone.
void BM_EncodeSettings(benchmark::State& state) {
    const CTavrelData& root = largeRoot();
    for (auto _ : state) benchmark::DoNotOptimize(encodeSettings(root));
}
BENCHMARK(BM_EncodeSettings)->Unit(benchmark::kMillisecond);

void BM_DecodeSettings(benchmark::State& state) {
    const std::string bytes = *encodeSettings(largeRoot());
    for (auto _ : state) {
        auto* root = new CTavrelData;
        decodeSettings(*root, bytes);
        benchmark::DoNotOptimize(root->accounts.data());
        state.PauseTiming();
        delete root;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DecodeSettings)->Unit(benchmark::kMillisecond);

// An import of N CSV rows into settings that already hold N/2 of the names (half the rows update,
// half add): reading the rows and merging them, as `import` does before it writes.
void BM_ImportRows(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    std::string csv = "name,password,room,tasks\n";
    for (int i = 0; i < rows; ++i) csv += "hero" + std::to_string(i) + ",pw" + std::to_string(i) + ",江湖客栈,0;4\n";
    std::vector<CAcc> existing;
    // Every second name: for 25000 rows, hero0, hero2 and so on make 12500 accounts to update,
    // leaving 12500 to add.
    for (int i = 0; i < rows; i += 2) existing.push_back(CAcc{.name = numbered(u"hero", i), .password = u"old"});
    for (auto _ : state) {
        state.PauseTiming();
        auto* root = new CTavrelData;
        // A fresh copy for each pass, because the merge changes the accounts: on a reused root the
        // second pass would find every name present and add none.
        root->accounts = existing;
        state.ResumeTiming();
        std::vector<CsvProblem> problems;
        const auto read = readAccountCsv(csv, root->tasks, problems);
        const ImportCount count = mergeAccounts(*root, read);
        state.PauseTiming();
        if (!problems.empty() || count.added + count.updated != rows) state.SkipWithError("import failed");
        delete root;
        // problems and read are destroyed after this, so freeing the parsed rows counts towards
        // the time.
        state.ResumeTiming();
    }
    state.counters["rows"] = rows;
}
// Each size doubles the one before, so a cost linear in the rows shows as a doubling time.
BENCHMARK(BM_ImportRows)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavrel
