#include "core/fuzzy_ratio.h"

#include <QChar>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace tovra {

namespace {

using Text = std::u32string_view;
using Word = std::u32string_view; // a word of a text that outlives it

constexpr double kUnbaseScale = 0.95;    // word-based ratios against the plain one
constexpr double kPartialScale = 0.9;    // partial ratios, lengths 1.5 to 8 times apart
constexpr double kFarPartialScale = 0.6; // partial ratios, lengths more than 8 times apart

// Bit masks of where each character occurs in a pattern, 64 positions a word:
// the table of the bit-parallel longest-common-subsequence count.
class PatternMatch {
public:
    PatternMatch() = default;
    explicit PatternMatch(Text pattern) { build(pattern); }

    void build(Text pattern)
    {
        m_length = int(pattern.size());
        m_blocks = std::max(1, (m_length + 63) / 64);
        if (m_blocks == 1)
            m_ascii1.fill(0);
        else
            m_asciiN.assign(size_t(128) * size_t(m_blocks), 0);
        m_keys.clear();
        m_other.clear();
        for (int i = 0; i < m_length; ++i) {
            const char32_t c = pattern[size_t(i)];
            uint64_t *row;
            if (c < 128) {
                row = asciiRow(c);
            } else {
                auto it = std::lower_bound(m_keys.begin(), m_keys.end(), c);
                const size_t k = size_t(it - m_keys.begin());
                if (it == m_keys.end() || *it != c) {
                    m_keys.insert(it, c);
                    m_other.insert(m_other.begin() + ptrdiff_t(k * size_t(m_blocks)), size_t(m_blocks), 0);
                }
                row = &m_other[k * size_t(m_blocks)];
            }
            row[i / 64] |= uint64_t(1) << (i % 64);
        }
    }

    int length() const { return m_length; }
    int blocks() const { return m_blocks; }

    bool contains(char32_t c) const
    {
        const uint64_t *v = find(c);
        if (!v)
            return false;
        for (int w = 0; w < m_blocks; ++w) {
            if (v[w])
                return true;
        }
        return false;
    }

    // The masks of `c` (blocks() words), or null when `c` does not occur.
    const uint64_t *find(char32_t c) const
    {
        if (c < 128)
            return asciiRow(c);
        auto it = std::lower_bound(m_keys.begin(), m_keys.end(), c);
        if (it == m_keys.end() || *it != c)
            return nullptr;
        return &m_other[size_t(it - m_keys.begin()) * size_t(m_blocks)];
    }

private:
    const uint64_t *asciiRow(char32_t c) const { return m_blocks == 1 ? &m_ascii1[c] : &m_asciiN[size_t(c) * size_t(m_blocks)]; }
    uint64_t *asciiRow(char32_t c) { return const_cast<uint64_t *>(std::as_const(*this).asciiRow(c)); }

    int m_length = 0;
    int m_blocks = 1;
    std::array<uint64_t, 128> m_ascii1; // patterns up to 64 characters: no allocation
    std::vector<uint64_t> m_asciiN;
    std::vector<char32_t> m_keys; // sorted; the characters beyond ASCII
    std::vector<uint64_t> m_other;
};

// Length of the longest common subsequence of the pattern and `text`
// (Hyyrö's bit-parallel count: one pass over `text`, one word operation per
// 64 pattern characters).
int lcsLength(const PatternMatch &pm, Text text)
{
    const int m = pm.length();
    if (m == 0 || text.empty())
        return 0;
    const int blocks = pm.blocks();
    if (blocks == 1) {
        uint64_t s = ~uint64_t(0);
        for (const char32_t c : text) {
            const uint64_t *v = pm.find(c);
            if (!v)
                continue;
            const uint64_t u = s & *v;
            s = (s + u) | (s - u);
        }
        const uint64_t mask = m == 64 ? ~uint64_t(0) : (uint64_t(1) << m) - 1;
        return std::popcount(~s & mask);
    }
    std::vector<uint64_t> s(size_t(blocks), ~uint64_t(0));
    for (const char32_t c : text) {
        const uint64_t *v = pm.find(c);
        if (!v)
            continue;
        uint64_t carry = 0;
        for (int w = 0; w < blocks; ++w) {
            const uint64_t x = s[size_t(w)];
            const uint64_t u = x & v[w];
            const uint64_t t = x + carry;
            const uint64_t sum = t + u;
            carry = uint64_t(t < carry) | uint64_t(sum < u);
            s[size_t(w)] = sum | (x - u);
        }
    }
    int count = 0;
    for (int w = 0; w < blocks; ++w) {
        uint64_t mask = ~uint64_t(0);
        if (w == blocks - 1 && m % 64 != 0)
            mask = (uint64_t(1) << (m % 64)) - 1;
        count += std::popcount(~s[size_t(w)] & mask);
    }
    return count;
}

// 100 x (1 - insert/delete distance / sum of lengths).
double normalised(int lcs, size_t lenA, size_t lenB)
{
    const size_t sum = lenA + lenB;
    if (sum == 0)
        return 100.0;
    const size_t distance = sum - 2 * size_t(lcs);
    return 100.0 - 100.0 * double(distance) / double(sum);
}

// Ratio with a table for `a` (null: made here).
double ratioWith(Text a, const PatternMatch *pmA, Text b)
{
    if (a.empty() && b.empty())
        return 100.0;
    if (a.empty() || b.empty())
        return 0.0;
    if (pmA)
        return normalised(lcsLength(*pmA, b), a.size(), b.size());
    // The table over the shorter text keeps the count to fewer words.
    if (a.size() <= b.size())
        return normalised(lcsLength(PatternMatch(a), b), a.size(), b.size());
    return normalised(lcsLength(PatternMatch(b), a), a.size(), b.size());
}

// Best ratio of `needle` against the parts of `hay` of the needle's length,
// and against the shorter parts at either end; needle no longer than hay.
double partialOneWay(Text needle, const PatternMatch &pm, Text hay)
{
    const size_t n = needle.size();
    const size_t h = hay.size();
    double best = 0.0;
    auto consider = [&](Text part) {
        best = std::max(best, normalised(lcsLength(pm, part), n, part.size()));
        return best >= 100.0;
    };
    // A part that ends (or, at the right edge, starts) with a character the
    // needle lacks scores no better than a neighbouring part: skipped.
    for (size_t i = 1; i < n; ++i) {
        if (pm.contains(hay[i - 1]) && consider(hay.substr(0, i)))
            return best;
    }
    for (size_t i = 0; i + n <= h; ++i) {
        if (pm.contains(hay[i + n - 1]) && consider(hay.substr(i, n)))
            return best;
    }
    for (size_t i = h - n + 1; i < h; ++i) {
        if (pm.contains(hay[i]) && consider(hay.substr(i)))
            return best;
    }
    return best;
}

// Partial ratio with an optional table for `a`.
double partialWith(Text a, const PatternMatch *pmA, Text b)
{
    if (a.empty() || b.empty())
        return a.size() == b.size() ? 100.0 : 0.0;
    if (a.size() < b.size())
        return pmA ? partialOneWay(a, *pmA, b) : partialOneWay(a, PatternMatch(a), b);
    if (a.size() > b.size())
        return partialOneWay(b, PatternMatch(b), a);
    // Equal lengths: either text may be the needle.
    double best = pmA ? partialOneWay(a, *pmA, b) : partialOneWay(a, PatternMatch(a), b);
    if (best < 100.0)
        best = std::max(best, partialOneWay(b, PatternMatch(b), a));
    return best;
}

bool isSpace(char32_t c)
{
    return QChar::isSpace(uint(c));
}

// The words of a text, sorted by code point.
// The words of a text, sorted by code point, into `words`.
void sortWords(Text text, std::vector<Word> &words)
{
    words.clear();
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSpace(text[i]))
            ++i;
        const size_t start = i;
        while (i < text.size() && !isSpace(text[i]))
            ++i;
        if (i > start)
            words.emplace_back(text.substr(start, i - start));
    }
    std::sort(words.begin(), words.end());
}

std::vector<Word> sortedWords(Text text)
{
    std::vector<Word> words;
    sortWords(text, words);
    return words;
}

std::u32string joined(const std::vector<Word> &words)
{
    std::u32string text;
    for (const Word &w : words) {
        if (!text.empty())
            text.push_back(U' ');
        text += w;
    }
    return text;
}

size_t joinedLength(const std::vector<Word> &words)
{
    size_t length = 0;
    for (const Word &w : words)
        length += w.size();
    return words.empty() ? 0 : length + words.size() - 1;
}

// The words of one text: sorted with repeats, and as a set.
struct Words {
    std::vector<Word> sorted;
    std::vector<Word> set;
    std::u32string sortedText;

    Words() = default;
    explicit Words(Text text) { assign(text); }

    // Reuses the buffers of an earlier text.
    void assign(Text text)
    {
        sortWords(text, sorted);
        set.assign(sorted.begin(), sorted.end());
        set.erase(std::unique(set.begin(), set.end()), set.end());
        sortedText.clear();
        for (const Word &w : sorted) {
            if (!sortedText.empty())
                sortedText.push_back(U' ');
            sortedText += w;
        }
    }
};

// Whether two sorted word sets share a word.
bool sharesWord(const std::vector<Word> &a, const std::vector<Word> &b)
{
    auto i = a.begin();
    auto j = b.begin();
    while (i != a.end() && j != b.end()) {
        if (*i < *j)
            ++i;
        else if (*j < *i)
            ++j;
        else
            return true;
    }
    return false;
}

struct SetSplit {
    std::vector<Word> common;
    std::vector<Word> onlyA;
    std::vector<Word> onlyB;
};

SetSplit split(const std::vector<Word> &a, const std::vector<Word> &b)
{
    SetSplit s;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(s.common));
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(s.onlyA));
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(s.onlyB));
    return s;
}

double tokenSetOf(const Words &a, const Words &b)
{
    if (a.set.empty() || b.set.empty())
        return 0.0;
    const SetSplit s = split(a.set, b.set);
    if (!s.common.empty() && (s.onlyA.empty() || s.onlyB.empty()))
        return 100.0;
    // The three texts compared are "common + onlyA", "common + onlyB" and
    // "common"; the first two differ only after the shared part.
    const std::u32string diffA = joined(s.onlyA);
    const std::u32string diffB = joined(s.onlyB);
    const size_t commonLength = joinedLength(s.common);
    const size_t gap = commonLength != 0 ? 1 : 0;
    const size_t withA = commonLength + gap + diffA.size();
    const size_t withB = commonLength + gap + diffB.size();

    const int lcs = diffA.empty() || diffB.empty() ? 0 : lcsLength(PatternMatch(Text(diffA)), diffB);
    const size_t distance = diffA.size() + diffB.size() - 2 * size_t(lcs);
    double best = 100.0 - 100.0 * double(distance) / double(withA + withB);
    if (commonLength == 0)
        return best;
    best = std::max(best, 100.0 - 100.0 * double(gap + diffA.size()) / double(commonLength + withA));
    best = std::max(best, 100.0 - 100.0 * double(gap + diffB.size()) / double(commonLength + withB));
    return best;
}

// The better of the partial ratios of the sorted words and of the word sets;
// 100 as soon as the texts share a word.
double partialTokenOf(const Words &a, const PatternMatch *pmSortedA, const Words &b)
{
    if (sharesWord(a.set, b.set))
        return 100.0;
    double best = partialWith(a.sortedText, pmSortedA, b.sortedText);
    // Without shared words the sets differ from the sorted lists only by repeats.
    if (a.sorted.size() == a.set.size() && b.sorted.size() == b.set.size())
        return best;
    if (best < 100.0)
        best = std::max(best, partialWith(joined(a.set), nullptr, joined(b.set)));
    return best;
}

int toScore(double value)
{
    return int(std::lround(std::clamp(value, 0.0, 100.0)));
}

// A text prepared for scoring against others.
struct Query {
    std::u32string text;
    Words words;
    PatternMatch pm;
    PatternMatch pmSorted;
    mutable Words scratch; // the other text's words; buffers kept between calls

    explicit Query(std::u32string t) : text(std::move(t)), words(text), pm(text), pmSorted(words.sortedText) {}

    int score(Text other) const
    {
        const size_t la = text.size();
        const size_t lb = other.size();
        if (la <= 1 || lb <= 1)
            return 0;
        const double lengthRatio = double(std::max(la, lb)) / double(std::min(la, lb));
        double best = ratioWith(text, &pm, other);
        Words &otherWords = scratch;
        otherWords.assign(other);
        if (lengthRatio < 1.5) {
            const double sortRatio = ratioWith(words.sortedText, &pmSorted, otherWords.sortedText);
            const double wordRatio = std::max(sortRatio, tokenSetOf(words, otherWords));
            return toScore(std::max(best, wordRatio * kUnbaseScale));
        }
        const double partialScale = lengthRatio > 8.0 ? kFarPartialScale : kPartialScale;
        best = std::max(best, partialWith(text, &pm, other) * partialScale);
        best = std::max(best, partialTokenOf(words, &pmSorted, otherWords) * kUnbaseScale * partialScale);
        return toScore(best);
    }
};

} // namespace

namespace fuzzy {

std::u32string codePoints(const QString &text)
{
    std::u32string out;
    out.reserve(size_t(text.size()));
    const QChar *p = text.constData();
    const QChar *end = p + text.size();
    while (p < end) {
        const char16_t c = p->unicode();
        if (QChar::isHighSurrogate(c) && p + 1 < end && p[1].isLowSurrogate()) {
            out.push_back(char32_t(QChar::surrogateToUcs4(c, p[1].unicode())));
            p += 2;
        } else {
            out.push_back(char32_t(c)); // a lone surrogate stays one character
            ++p;
        }
    }
    return out;
}

double ratio(Text a, Text b)
{
    return ratioWith(a, nullptr, b);
}

double partialRatio(Text a, Text b)
{
    return partialWith(a, nullptr, b);
}

double tokenSortRatio(Text a, Text b)
{
    return ratio(joined(sortedWords(a)), joined(sortedWords(b)));
}

double tokenSetRatio(Text a, Text b)
{
    return tokenSetOf(Words(a), Words(b));
}

double partialTokenSetRatio(Text a, Text b)
{
    const Words wa(a);
    const Words wb(b);
    if (wa.set.empty() || wb.set.empty())
        return 0.0;
    const SetSplit s = split(wa.set, wb.set);
    if (!s.common.empty())
        return 100.0;
    return partialRatio(joined(s.onlyA), joined(s.onlyB));
}

} // namespace fuzzy

struct WeightedRatioQuery::Prepared : Query {
    using Query::Query;
};

WeightedRatioQuery::WeightedRatioQuery(const QString &text) : d(std::make_unique<Prepared>(fuzzy::codePoints(text))) {}

WeightedRatioQuery::~WeightedRatioQuery() = default;

int WeightedRatioQuery::score(Text text) const
{
    return d->score(text);
}

int WeightedRatioQuery::score(const QString &text) const
{
    return d->score(fuzzy::codePoints(text));
}

int weightedRatio(Text a, Text b)
{
    if (a.size() <= 1 || b.size() <= 1)
        return 0;
    return Query(std::u32string(a)).score(b);
}

int weightedRatio(const QString &a, const QString &b)
{
    return WeightedRatioQuery(a).score(b);
}

} // namespace tovra
