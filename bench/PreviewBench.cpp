// The preview on large templates, against one bare PCRE2 pass over the same
// text with the same pattern. Both should grow linearly with the size.
//   build/plovex_bench_preview [--benchmark_filter=...]

#include "Service/Preview.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <benchmark/benchmark.h>
#include <pcre2.h>

#include <string>

namespace {

// n placeholders of three names between short Chinese texts.
std::string Template(int n) {
  static const char* names[] = {"name", "money", "balance"};
  std::string t;
  for (int i = 0; i < n; ++i) t += std::string("会员${") + names[i % 3] + "}您好，";
  return t;
}

const char* kContent = R"({"sms_template_code":"T","name":"张三","money":"88.00","balance":512.5})";

void BM_PreviewFill(benchmark::State& state) {
  const std::string templ = Template(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(plovex::TPlovexPreview::Fill(templ, kContent));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * templ.size()));
  state.counters["template_KB"] = static_cast<double>(templ.size()) / 1024;
}

void BM_PlaceholderNames(benchmark::State& state) {
  const std::string templ = Template(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(plovex::TPlovexPreview::PlaceholderNames(templ));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * templ.size()));
}

// The anchor: every match of the pattern in one UTF-checked PCRE2 scan.
void BM_BarePcre2Scan(benchmark::State& state) {
  const std::string templ = Template(static_cast<int>(state.range(0)));
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(R"((?<=\$\{)([a-z]+)(?=\}))"), PCRE2_ZERO_TERMINATED,
                                 PCRE2_UTF, &error, &offset, nullptr);
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(re, nullptr);
  for (auto _ : state) {
    PCRE2_SIZE start = 0;
    int found = 0;
    while (pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(templ.data()), templ.size(), start,
                       start ? PCRE2_NO_UTF_CHECK : 0, md, nullptr) >= 0) {
      start = pcre2_get_ovector_pointer(md)[1];
      ++found;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * templ.size()));
  pcre2_match_data_free(md);
  pcre2_code_free(re);
}

} // namespace

// 1,000 placeholders is about 22 KB; 10,000 about 220 KB.
BENCHMARK(BM_PreviewFill)->Arg(1000)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlaceholderNames)->Arg(1000)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarePcre2Scan)->Arg(1000)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
