#pragma once

// The ratio of two programs' figures from paired runs, and whether it differs
// from 1 by more than the run-to-run noise.
//
// Each pair is one figure of each program, taken back to back, so that a
// change of load on the machine falls on both. The ratio is the median of the
// pairs' ratios; its interval is the distribution-free one of the sign test:
// with n pairs, the k-th smallest and the k-th largest ratio bound the median
// ratio with a confidence of 1 - 2 P(B < k), B binomial (n, 1/2), and k is
// the largest for which that is at least `confidence`. It assumes no more than
// that the pairs are independent and alike; it takes 6 pairs for 95 %.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

struct RatioInterval {
    double low = 0;
    double high = 0;
    double confidence = 0; // the interval's own, at least the one asked for
};

struct PairedRatio {
    double median = 0;
    std::optional<RatioInterval> interval; // none with too few pairs
    std::size_t pairs = 0;
};

// The interval of the sign test for the median of `sorted` (ascending), at
// `confidence` or more; none if `sorted` has too few values for it.
inline std::optional<RatioInterval> signTestInterval(const std::vector<double>& sorted, double confidence)
{
    const std::size_t n = sorted.size();
    // P(B = i) for B binomial (n, 1/2), summed up from i = 0: below(k) is
    // P(B < k), the chance that the median lies below the k-th smallest.
    double probability = 1.0;
    for (std::size_t i = 0; i < n; ++i) {
        probability /= 2.0;
    }
    double below = 0;
    std::optional<RatioInterval> best;
    for (std::size_t k = 1; 2 * k <= n + 1; ++k) {
        below += probability; // P(B = k - 1) added: now P(B < k)
        probability = probability * static_cast<double>(n - (k - 1)) / static_cast<double>(k);
        const double covered = 1.0 - 2.0 * below;
        if (covered < confidence) {
            break;
        }
        best = RatioInterval{sorted[k - 1], sorted[n - k], covered};
    }
    return best;
}

// The ratios ours[i] / theirs[i] of paired figures: their median, and its
// interval at `confidence`. A pair where both are 0 counts as equal; one
// where only `theirs` is 0 has no ratio and is left out.
inline PairedRatio pairedRatio(const std::vector<double>& ours, const std::vector<double>& theirs,
                               double confidence)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i) {
        if (theirs[i] != 0) {
            ratios.push_back(ours[i] / theirs[i]);
        } else if (ours[i] == 0) {
            ratios.push_back(1.0);
        }
    }
    PairedRatio result;
    result.pairs = ratios.size();
    if (ratios.empty()) {
        return result;
    }
    std::sort(ratios.begin(), ratios.end());
    const std::size_t middle = ratios.size() / 2;
    result.median = ratios.size() % 2 == 1 ? ratios[middle] : (ratios[middle - 1] + ratios[middle]) / 2.0;
    result.interval = signTestInterval(ratios, confidence);
    return result;
}
