#pragma once

#include "core/json_text.h"

#include <QString>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra {

// The client's JSON writer: compact JSON, keys in the order they are
// written, strings through the one escaper (core/json_text.h), which escapes
// as the JSON library does. The caller keeps the nesting right.
//
// Written into a text, or streamed: with a sink, the text is handed to it
// whenever it passes a bound and at finish(), so that a long output (a
// file, a command's answer) never sits whole in memory; long strings are
// escaped piece by piece on the way.
class JsonWriter {
public:
    // Takes a piece of the text; false when it could not be taken (the
    // writer then stops handing it more).
    using Sink = std::function<bool(std::string_view)>;

    explicit JsonWriter(size_t reserve = 0) { m_out.reserve(reserve); }
    explicit JsonWriter(Sink sink) : m_sink(std::move(sink)) { m_out.reserve(kStreamBound + kPiece * 6 + 64); }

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
        return spill();
    }
    JsonWriter &value(int n) { return value(static_cast<long long>(n)); }
    JsonWriter &value(bool b)
    {
        separate();
        m_out += b ? "true" : "false";
        return spill();
    }
    JsonWriter &null()
    {
        separate();
        m_out += "null";
        return spill();
    }
    // A value that is JSON text already, written as it is.
    JsonWriter &json(std::string_view text)
    {
        separate();
        m_jsonAt = size();
        if (m_sink && text.size() > kStreamBound) {
            drain();
            put(text);
        } else {
            m_out += text;
        }
        return spill();
    }

    // key(name) followed by value(v).
    template <typename T> JsonWriter &member(std::string_view name, const T &v) { return key(name).value(v); }

    // The text written (without a sink).
    const std::string &text() const { return m_out; }
    // The bytes written so far, and where the last json() text starts.
    size_t size() const { return m_sunk + m_out.size(); }
    size_t lastJsonAt() const { return m_jsonAt; }
    std::string take() { return std::move(m_out); }
    // Hands the rest to the sink; false when any piece could not be taken.
    bool finish()
    {
        drain();
        return m_ok;
    }

private:
    static constexpr size_t kStreamBound = 64 * 1024;
    static constexpr size_t kPiece = 4096;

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
        return spill();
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
    void quoted(std::string_view s)
    {
        m_out += '"';
        while (s.size() > kPiece && m_sink) {
            jsontext::appendEscaped(m_out, s.substr(0, kPiece));
            s.remove_prefix(kPiece);
            spill();
        }
        jsontext::appendEscaped(m_out, s);
        m_out += '"';
        spill();
    }
    JsonWriter &spill()
    {
        if (m_sink && m_out.size() >= kStreamBound)
            drain();
        return *this;
    }
    void drain()
    {
        if (!m_sink || m_out.empty())
            return;
        put(m_out);
        m_out.clear();
    }
    void put(std::string_view piece)
    {
        m_sunk += piece.size();
        if (m_ok)
            m_ok = m_sink(piece);
    }

    std::string m_out;
    std::vector<bool> m_first; // per open object or list: no element written yet
    bool m_afterKey = false;
    Sink m_sink;
    bool m_ok = true;
    size_t m_sunk = 0;
    size_t m_jsonAt = 0;
};

} // namespace tovra
