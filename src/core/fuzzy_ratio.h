#pragma once

#include <QString>

#include <memory>
#include <string>
#include <string_view>

namespace tovra {

// Similarity scores of fuzzy string matching, from 0 (nothing alike) to 100
// (equal), computed on Unicode code points. The texts are compared as given:
// callers lower-case them when case must not count. Words are the runs of
// characters between white space.
//
// The simple ratio is 100 * 2 * (longest common subsequence) / (sum of the
// lengths), i.e. the normalised insert/delete distance.
namespace fuzzy {

// The text's Unicode code points (a surrogate pair is one character).
std::u32string codePoints(const QString &text);

double ratio(std::u32string_view a, std::u32string_view b);
// The best ratio of the shorter text against any part of the longer one of
// the shorter one's length (and the parts cut short at either end).
double partialRatio(std::u32string_view a, std::u32string_view b);
// Ratio of the texts with their words sorted.
double tokenSortRatio(std::u32string_view a, std::u32string_view b);
// Compares the words both texts share with each text's remaining words.
double tokenSetRatio(std::u32string_view a, std::u32string_view b);
double partialTokenSetRatio(std::u32string_view a, std::u32string_view b);

} // namespace fuzzy

// The weighted ratio: the best of the ratio, the partial ratio and the two
// word-based ratios, weighted by how different the lengths are. Texts of
// similar length (the longer less than 1.5 times the shorter) take the ratio
// or 0.95 x the better word ratio; otherwise the partial ratios count, at
// 0.9 x (0.6 x when the longer is more than 8 times the shorter), the
// partial word ratios at a further 0.95 x. Rounded to an integer 0..100.
// A text of at most one character scores 0 against anything.
int weightedRatio(std::u32string_view a, std::u32string_view b);
int weightedRatio(const QString &a, const QString &b);

// One text scored against many (a search text against a list's titles): the
// text's code points, its sorted words and its lookup tables are prepared
// once. score(t) equals weightedRatio(text, t). One thread at a time: it
// keeps buffers between calls.
class WeightedRatioQuery {
public:
    explicit WeightedRatioQuery(const QString &text);
    ~WeightedRatioQuery();
    WeightedRatioQuery(const WeightedRatioQuery &) = delete;
    WeightedRatioQuery &operator=(const WeightedRatioQuery &) = delete;

    int score(std::u32string_view text) const;
    int score(const QString &text) const;

private:
    struct Prepared;
    std::unique_ptr<Prepared> d;
};

} // namespace tovra
