// Pattern scans on a realistic farm page and on URLs and a header block: this engine, std::regex,
// the PCRE2 interpreter and PCRE2's JIT, each with the pattern in its own syntax.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "text/pattern.h"

#ifdef TAVREL_BENCH_PCRE2
#include <pcre2.h>
#endif

namespace {

std::u16string num(int v) {
    std::u16string s;
    const std::string a = std::to_string(v);
    return std::u16string(a.begin(), a.end());
}

// A farm page of about 100 KB as the game sends it (line breaks already removed): a styled table
// per plot, links, Chinese text, the script calls for the plots and the seed name list.
const std::u16string& farmPage() {
    static const std::u16string page = [] {
        std::u16string p =
            u"<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
            u"<title>江湖花园</title><style>td{font-size:12px;padding:2px}a{color:#0000FF}</style>"
            u"<script language=\"javascript\">function pick(id){parent.document.forms[0].actid.value=id;"
            u"parent.document.forms[0].submit();}</script></head><body bgcolor=\"#FFF8E0\">";
        std::u16string script = u"<script>parent.gs(" + num(37) + u");";
        int plot = 0;
        while (p.size() < 96000) {
            const int i = plot++;
            p +=
                u"<table width=\"98%\" border=\"0\" cellpadding=\"2\" cellspacing=\"1\"><tr><td class=\"plot\" id=\"p" +
                num(i) + u"\"><a href=\"javascript:pick(" + num(i) + u")\" title=\"第" + num(i) + u"块地\">第" +
                num(i) + u"块地</a></td><td>状态：生长中，还需" + num(i % 60) +
                u"分钟成熟。浇水、施肥可以加快生长。</td><td><form action=\"flower/act.asp\" method=\"post\">"
                u"<input type=\"hidden\" name=\"actid\" value=\"" +
                num(i) + u"\"><input type=\"hidden\" name=\"flowerid\" value=\"" + num(i % 9) +
                u"\"><input type=\"submit\" value=\"收获\"></form></td></tr></table>"
                u"<p style=\"margin:0px\">提示：每天最多收获" +
                num(20 + i % 5) + u"次，请合理安排时间。</p>";
            if (i < 400)
                script +=
                    u"parent.go(" + num(i) + u"," + num(i % 9) + u"," + num(i % 3) + u"," + num(i * 7 % 120) + u");";
        }
        p += script;
        p += u"var chua=new Array(";
        const char16_t* names[] = {u"牡丹", u"玫瑰", u"百合", u"郁金香", u"康乃馨", u"茉莉", u"兰花", u"菊花"};
        for (int i = 0; i < 40; ++i) {
            p += u"\"";
            p += names[i % 8];
            p += num(i) + u"\",";
        }
        p += u"\"水仙\");parent.pl();</script></body></html>";
        return p;
    }();
    return page;
}

const std::u16string kUrl = u"http://www.jianghu-game.com/chat/garden/flower_main.asp?id=12&room=3";
const std::u16string kHeaders =
    u"HTTP/1.1 302 Object moved\r\nDate: Mon, 03 Mar 2021 12:00:00 GMT\r\nServer: Microsoft-IIS/6.0\r\n"
    u"X-Powered-By: ASP.NET\r\nLocation: chat/index.asp\r\nContent-Length: 130\r\nContent-Type: text/html\r\n"
    u"Set-Cookie: lang=zh-cn; path=/\r\nSet-Cookie: ASPSESSIONIDQQTBSDRA=NDKFHJKLDFNEKFHGOBAJPLMC; path=/\r\n"
    u"Cache-control: private\r\n\r\n";

struct Case {
    const char16_t* dialect;
    const char* ecma;  // for std::regex and PCRE2
    const std::u16string* input;
    bool all;  // every match, searching on from the end of the last group
};

const Case kCases[] = {
    {u"parent.go\\({[0-9]+},{[0-9]+},{[0-9]+},{[0-9]+}", "parent.go\\(([0-9]+),([0-9]+),([0-9]+),([0-9]+)", &farmPage(),
     true},
    {u"{var chua=new Array\\((\"[^\"]+\"[,]*)+\\);}", "(var chua=new Array\\((?:\"[^\"]+\"[,]*)+\\);)", &farmPage(),
     false},
    {u"http://{([A-Za-z0-9_\\+\\-]+\\.)+[A-Za-z0-9_\\+\\-]+}/",
     "http://((?:[A-Za-z0-9_\\+\\-]+\\.)+[A-Za-z0-9_\\+\\-]+)/", &kUrl, false},
    {u"http://([A-Za-z0-9_\\+\\-]+\\.)+[A-Za-z0-9_\\+\\-]+/{.*}",
     "http://(?:[A-Za-z0-9_\\+\\-]+\\.)+[A-Za-z0-9_\\+\\-]+/(.*)", &kUrl, false},
    {u"{[A-Z]+=[A-Z]+};", "([A-Z]+=[A-Z]+);", &kHeaders, false},
};

void setLabel(benchmark::State& state, const Case& c, std::size_t matches) {
    state.counters["matches"] = static_cast<double>(matches);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(c.input->size() * 2));
}

void BM_Tavrel(benchmark::State& state) {
    const Case& c = kCases[state.range(0)];
    const tavrel::Pattern p(c.dialect);
    std::vector<tavrel::MatchGroup> g;
    std::size_t matches = 0;
    for (auto _ : state) {
        matches = 0;
        std::size_t from = 0;
        while (p.match(*c.input, g, from)) {
            ++matches;
            if (!c.all) break;
            from = static_cast<std::size_t>(g.back().end);
        }
        benchmark::DoNotOptimize(matches);
    }
    setLabel(state, c, matches);
}

void BM_StdRegex(benchmark::State& state) {
    const Case& c = kCases[state.range(0)];
    const std::string e = c.ecma;
    const std::wregex re(std::wstring(e.begin(), e.end()));
    const std::wstring input(c.input->begin(), c.input->end());
    std::wsmatch m;
    std::size_t matches = 0;
    for (auto _ : state) {
        matches = 0;
        auto from = input.cbegin();
        while (std::regex_search(from, input.cend(), m, re)) {
            ++matches;
            if (!c.all) break;
            from = m[m.size() - 1].second;
        }
        benchmark::DoNotOptimize(matches);
    }
    setLabel(state, c, matches);
}

#ifdef TAVREL_BENCH_PCRE2
// One PCRE2 scan loop for the interpreter and the JIT: pcre2_match runs the JIT code when the
// pattern has it, so the two columns differ only in the pcre2_jit_compile call.
void pcre2Scan(benchmark::State& state, bool jit) {
    const Case& c = kCases[state.range(0)];
    const std::string e = c.ecma;
    const std::u16string pattern(e.begin(), e.end());
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0, &error, &offset, nullptr);
    if (!code) {
        state.SkipWithError("pcre2_compile failed");
        return;
    }
    if (jit && pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) != 0) {
        pcre2_code_free(code);
        state.SkipWithError("pcre2_jit_compile failed");
        return;
    }
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(c.input->data());
    std::size_t matches = 0;
    for (auto _ : state) {
        matches = 0;
        PCRE2_SIZE from = 0;
        while (pcre2_match(code, subject, c.input->size(), from, 0, md, nullptr) >= 0) {
            ++matches;
            if (!c.all) break;
            const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
            from = ov[2 * (pcre2_get_ovector_count(md) - 1) + 1];
        }
        benchmark::DoNotOptimize(matches);
    }
    setLabel(state, c, matches);
    pcre2_match_data_free(md);
    pcre2_code_free(code);
}

void BM_Pcre2(benchmark::State& state) { pcre2Scan(state, false); }
void BM_Pcre2Jit(benchmark::State& state) { pcre2Scan(state, true); }
#endif

double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// With --benchmark_repetitions the minimum is reported too: on a busy machine it is the steadier figure.
void cases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"case"});
    for (int i = 0; i < static_cast<int>(std::size(kCases)); ++i) b->Arg(i);
    b->ComputeStatistics("min", minimum);
}

}  // namespace

// case 0: all parent.go entries, 1: var chua list (farm page), 2: host, 3: path (URL), 4: cookie (headers)
BENCHMARK(BM_Tavrel)->Apply(cases);
BENCHMARK(BM_StdRegex)->Apply(cases);
#ifdef TAVREL_BENCH_PCRE2
BENCHMARK(BM_Pcre2)->Apply(cases);
BENCHMARK(BM_Pcre2Jit)->Apply(cases);
#endif
