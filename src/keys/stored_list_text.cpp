#include "stored_list_text.h"

namespace tovra::storedtext {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

class Outline {
public:
    explicit Outline(std::string_view text) : m_text(text) {}

    void skipSpace()
    {
        while (m_at < m_text.size() && isSpace(m_text[m_at]))
            ++m_at;
    }
    bool take(char c)
    {
        skipSpace();
        if (m_at >= m_text.size() || m_text[m_at] != c)
            return false;
        ++m_at;
        return true;
    }
    bool atEnd()
    {
        skipSpace();
        return m_at == m_text.size();
    }

    // The value that starts here (after white space); empty when it does
    // not end within the text.
    std::string_view value()
    {
        skipSpace();
        const std::size_t start = m_at;
        if (m_at >= m_text.size())
            return {};
        const char first = m_text[m_at];
        if (first == '"') {
            if (!skipString())
                return {};
        } else if (first == '[' || first == '{') {
            // Brackets counted, strings skipped; whether they pair up is
            // left to the parser that reads the value.
            std::size_t depth = 0;
            do {
                const char c = m_text[m_at];
                if (c == '"') {
                    if (!skipString())
                        return {};
                    continue;
                }
                if (c == '[' || c == '{')
                    ++depth;
                else if (c == ']' || c == '}')
                    --depth;
                ++m_at;
            } while (depth && m_at < m_text.size());
            if (depth)
                return {};
        } else {
            while (m_at < m_text.size() && !isSpace(m_text[m_at]) && m_text[m_at] != ',' && m_text[m_at] != ']' &&
                   m_text[m_at] != '}' && m_text[m_at] != ':')
                ++m_at;
        }
        return m_text.substr(start, m_at - start);
    }

    // A string token that starts here (after white space); empty when there is none.
    std::string_view string()
    {
        skipSpace();
        if (m_at >= m_text.size() || m_text[m_at] != '"')
            return {};
        return value();
    }

private:
    // Past the string starting at m_at; false when it does not end. A quote
    // ends it unless an odd number of backslashes stands before it.
    bool skipString()
    {
        std::size_t from = m_at + 1;
        for (;;) {
            const std::size_t quote = m_text.find('"', from);
            if (quote == std::string_view::npos)
                return false;
            std::size_t backslashes = 0;
            while (quote - backslashes > m_at + 1 && m_text[quote - backslashes - 1] == '\\')
                ++backslashes;
            if (backslashes % 2 == 0) {
                m_at = quote + 1;
                return true;
            }
            from = quote + 1;
        }
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

// Walks a container's parts: `part` reads one (after its opening bracket or
// a comma) and returns false to stop.
template <class Part> bool forEachPart(std::string_view text, char open, char close, Part part)
{
    Outline outline(text);
    if (!outline.take(open))
        return false;
    if (!outline.take(close)) {
        do {
            if (!part(outline))
                return false;
        } while (outline.take(','));
        if (!outline.take(close))
            return false;
    }
    return outline.atEnd();
}

} // namespace

bool forEachElement(std::string_view text, const std::function<bool(std::string_view)> &element)
{
    return forEachPart(text, '[', ']', [&element](Outline &outline) {
        const std::string_view value = outline.value();
        return !value.empty() && element(value);
    });
}

bool forEachMember(std::string_view text, const std::function<bool(std::string_view, std::string_view)> &member)
{
    return forEachPart(text, '{', '}', [&member](Outline &outline) {
        const std::string_view name = outline.string();
        if (name.empty() || !outline.take(':'))
            return false;
        const std::string_view value = outline.value();
        return !value.empty() && member(name, value);
    });
}

} // namespace tovra::storedtext
