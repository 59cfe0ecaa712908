// stripTags on large pages with many distinct tags (ids, links, styles that never repeat), and the
// literal algorithm on small ones for scale.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "text/pattern.h"
#include "text/strip_reference.h"

namespace {

std::u16string num(long v) {
    const std::string a = std::to_string(v);
    return std::u16string(a.begin(), a.end());
}

// A page of `units` UTF-16 code units, CR LF between rows.
std::u16string bigPage(std::size_t units) {
    std::u16string p = u"<html><head><title>排行榜</title></head><body><table border=\"1\">\r\n";
    for (long i = 0; p.size() < units; ++i) {
        p += u"<tr id=\"row" + num(i) + u"\"><td class=\"c" + num(i % 17) + u"\">" + num(i) +
             u"</td><td><a href=\"user.asp?id=" + num(i * 31 + 7) + u"\" title=\"玩家" + num(i) + u"\">玩家 " + num(i) +
             u"</a></td><td style=\"width:" + num(40 + i % 200) + u"px\">经验 " + num(i * 13) +
             u"</td><td><img src=\"img/f" + num(i % 50) + u".gif\" alt=\"\"></td></tr>\r\n";
        if (i % 500 == 0) p += u"<script>for(k=0;k<n;k++){s+=\"<b>\"+k+\"</b>\";}</script>\r\n";
    }
    p.resize(units);
    return p;
}

void BM_StripTags(benchmark::State& state) {
    const std::u16string page = bigPage(static_cast<std::size_t>(state.range(0)));
    std::size_t left = 0;
    std::u16string text;
    text.reserve(page.size());
    for (auto _ : state) {
        text.assign(page);  // a memcpy into a buffer that is already there, measured with the rest
        tavrel::stripTags(text);
        left = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["left"] = static_cast<double>(left);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * 2);
}

// The algorithm as first described, for scale only.
void literalStrip(std::u16string& t) { t = tavrel::testing::referenceStripTags(std::move(t)); }

void BM_StripTagsLiteral(benchmark::State& state) {
    const std::u16string page = bigPage(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::u16string text = page;
        literalStrip(text);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * 2);
}

double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

// Sizes in UTF-16 code units: 1 Mi and 2 Mi units (2 and 4 MB of memory, 1-2 MB of GBK page).
BENCHMARK(BM_StripTags)->Arg(1 << 20)->Arg(2 << 20)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);
BENCHMARK(BM_StripTagsLiteral)
    ->Arg(1 << 14)
    ->Arg(1 << 15)
    ->Arg(1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", minimum);
