// The block matcher of display alignment and speech re-timing at its size caps: 16000
// normalised characters of segment text against 24000 of draft text.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "domain/transcript_alignment.hpp"

namespace {

constexpr size_t kA = 16000;
constexpr size_t kB = 24000;

// Japanese-like text: words drawn with a skewed frequency from a small vocabulary of kana
// and ideographs, as transcripts repeat their particles and common words.
std::u32string japanese_like(size_t n, uint32_t seed) {
  static const std::vector<std::u32string> words = {
      U"の", U"は", U"に", U"を", U"が", U"て", U"です", U"ます", U"した", U"という", U"今日", U"明日",
      U"会議", U"資料", U"確認", U"予定", U"担当", U"お願い", U"そう", U"ですね", U"これ", U"それ",
      U"来週", U"対応", U"検討", U"問題", U"進捗", U"共有", U"プロジェクト", U"スケジュール", U"顧客", U"提案"};
  std::mt19937 rng(seed);
  std::u32string out;
  while (out.size() < n) {
    const size_t r = rng() % 1000;
    const size_t idx = r < 500 ? r % 8 : r % words.size();
    out += words[idx];
  }
  out.resize(n);
  return out;
}

// A recognition of the same speech: about one character in twenty substituted, dropped or
// doubled, followed by unrelated speech up to `n` characters.
std::u32string noisy_copy(const std::u32string& src, size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::u32string out;
  for (char32_t c : src) {
    const uint32_t r = rng() % 60;
    if (r == 0) continue;
    if (r == 1) out.push_back(U'ア' + static_cast<char32_t>(rng() % 80));
    else out.push_back(c);
    if (r == 2) out.push_back(c);
    if (out.size() >= n) break;
  }
  const auto extra = japanese_like(n, seed + 1);
  for (size_t i = 0; out.size() < n; ++i) out.push_back(extra[i]);
  return out;
}

void run(benchmark::State& state, const std::u32string& a, const std::u32string& b) {
  const uint64_t minimum = static_cast<uint64_t>(state.range(0));
  size_t blocks = 0;
  for (auto _ : state) {
    auto result = vd::domain::matching_blocks_with_minimum(a, b, minimum);
    blocks = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["blocks"] = static_cast<double>(blocks);
}

void BM_Realistic(benchmark::State& state) {
  static const auto a = japanese_like(kA, 1);
  static const auto b = noisy_copy(a, kB, 2);
  run(state, a, b);
}

void BM_RealisticUnrelated(benchmark::State& state) {
  static const auto a = japanese_like(kA, 3);
  static const auto b = japanese_like(kB, 4);
  run(state, a, b);
}

void BM_OneRepeatedCharacter(benchmark::State& state) {
  static const std::u32string a(kA, U'あ');
  static const std::u32string b(kB, U'あ');
  run(state, a, b);
}

void BM_TwoLetterRandom(benchmark::State& state) {
  static const auto make = [](size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::u32string s(n, U'a');
    for (auto& c : s) c = U'a' + static_cast<char32_t>(rng() % 2);
    return s;
  };
  static const auto a = make(kA, 5);
  static const auto b = make(kB, 6);
  run(state, a, b);
}

}  // namespace

BENCHMARK(BM_Realistic)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RealisticUnrelated)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneRepeatedCharacter)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoLetterRandom)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
