#pragma once
// Finding played audio in captured audio: RMS and normalised cross-correlation, with a
// coarse-to-fine search for the best lag.

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace vd::test {

inline double rms(const std::vector<double>& s, std::size_t from, std::size_t count) {
  if (count == 0) return 0;
  double sum = 0;
  for (std::size_t i = from; i < from + count && i < s.size(); ++i) sum += s[i] * s[i];
  return std::sqrt(sum / static_cast<double>(count));
}

inline double normalized_correlation(const std::vector<double>& a, std::size_t offset, const std::vector<double>& b) {
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < b.size(); ++i) {
    const double x = offset + i < a.size() ? a[offset + i] : 0.0;
    ab += x * b[i];
    aa += x * x;
    bb += b[i] * b[i];
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

inline std::vector<double> decimate(const std::vector<double>& s, std::size_t factor) {
  std::vector<double> out(s.size() / factor);
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (std::size_t k = 0; k < factor; ++k) out[i] += s[i * factor + k];
  }
  return out;
}

// Where `played` lies in `captured`: a coarse search on 8x decimated signals, refined at full
// rate. Returns the best normalised correlation and its lag.
inline std::pair<double, std::size_t> best_alignment(const std::vector<double>& captured,
                                                     const std::vector<double>& played) {
  constexpr std::size_t kFactor = 8;
  const auto c8 = decimate(captured, kFactor);
  const auto p8 = decimate(played, kFactor);
  std::size_t coarse = 0;
  double coarse_best = -1;
  for (std::size_t lag = 0; lag + p8.size() <= c8.size(); ++lag) {
    const double r = normalized_correlation(c8, lag, p8);
    if (r > coarse_best) coarse_best = r, coarse = lag;
  }
  double best = -1;
  std::size_t best_lag = 0;
  const std::size_t from = coarse * kFactor > 2 * kFactor ? coarse * kFactor - 2 * kFactor : 0;
  for (std::size_t lag = from; lag <= coarse * kFactor + 2 * kFactor && lag + played.size() <= captured.size(); ++lag) {
    const double r = normalized_correlation(captured, lag, played);
    if (r > best) best = r, best_lag = lag;
  }
  return {best, best_lag};
}

}  // namespace vd::test
