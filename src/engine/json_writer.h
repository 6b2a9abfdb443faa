#pragma once

#include "core/json_text.h"

#include <QString>

#include <string>
#include <string_view>
#include <vector>

namespace tovra {

// Writes compact JSON straight into a text, keys in the order they are
// written. Strings go through the client's one escaper (core/json_text.h),
// which escapes as the JSON library does. The caller keeps the nesting right.
class JsonWriter {
public:
    explicit JsonWriter(size_t reserve = 0) { m_out.reserve(reserve); }

    JsonWriter &beginObject() { return open('{'); }
    JsonWriter &endObject() { return close('}'); }
    JsonWriter &beginArray() { return open('['); }
    JsonWriter &endArray() { return close(']'); }

    JsonWriter &key(std::string_view name)
    {
        separate();
        quoted(name);
        m_out += ':';
        m_afterKey = true;
        return *this;
    }

    JsonWriter &value(std::string_view s)
    {
        separate();
        quoted(s);
        return *this;
    }
    JsonWriter &value(const char *s) { return value(std::string_view(s)); }
    JsonWriter &value(const QString &s)
    {
        const QByteArray utf8 = s.toUtf8();
        return value(std::string_view(utf8.constData(), size_t(utf8.size())));
    }
    JsonWriter &value(long long n)
    {
        separate();
        m_out += std::to_string(n);
        return *this;
    }
    JsonWriter &value(int n) { return value(static_cast<long long>(n)); }
    JsonWriter &value(bool b)
    {
        separate();
        m_out += b ? "true" : "false";
        return *this;
    }
    JsonWriter &null()
    {
        separate();
        m_out += "null";
        return *this;
    }

    // key(name) followed by value(v).
    template <typename T> JsonWriter &member(std::string_view name, const T &v) { return key(name).value(v); }

    const std::string &text() const { return m_out; }

private:
    JsonWriter &open(char bracket)
    {
        separate();
        m_out += bracket;
        m_first.push_back(true);
        return *this;
    }
    JsonWriter &close(char bracket)
    {
        m_out += bracket;
        m_first.pop_back();
        return *this;
    }
    // A comma before every element but the first of its object or list.
    void separate()
    {
        if (m_afterKey) {
            m_afterKey = false;
            return;
        }
        if (m_first.empty())
            return;
        if (!m_first.back())
            m_out += ',';
        m_first.back() = false;
    }
    void quoted(std::string_view s) { jsontext::appendQuoted(m_out, s); }

    std::string m_out;
    std::vector<bool> m_first; // per open object or list: no element written yet
    bool m_afterKey = false;
};

} // namespace tovra
