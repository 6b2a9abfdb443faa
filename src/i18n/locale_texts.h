#pragma once

// The compiled-in rows of the two languages. Only the catalogue reads them.

#include "i18n/locale_table.h"

#include <cstddef>
#include <span>

namespace tovra::i18n_detail {

// Every language holds the same keys in the same order.
inline constexpr std::size_t kLocaleKeyCount = 218;

std::span<const LocaleRow> russianRows();
std::span<const LocaleRow> englishRows();

template <typename Rows> constexpr bool rowsComplete(const Rows &rows)
{
    for (const LocaleRow &row : rows)
        if (row.key == nullptr || row.text == nullptr || row.key[0] == '\0' || row.text[0] == '\0')
            return false;
    return true;
}

} // namespace tovra::i18n_detail
