#include "preference_text.h"

#include "json_text.h"

#include <QFileDevice>
#include <QStringDecoder>

#include <simdjson.h>

#include <cstring>

namespace tovra {

namespace od = simdjson::ondemand;

namespace {

// A byte array of `size` bytes with room for the parser to read past them.
QByteArray paddedArray(qsizetype size)
{
    QByteArray bytes;
    bytes.reserve(size + qsizetype(simdjson::SIMDJSON_PADDING));
    bytes.resize(size);
    return bytes;
}

bool hasPadding(const QByteArray &bytes)
{
    // The terminating NUL is spare room too.
    return !bytes.isNull() && bytes.capacity() - bytes.size() + 1 >= qsizetype(simdjson::SIMDJSON_PADDING);
}

Result<std::vector<PreferenceEntry>> failure(simdjson::error_code error)
{
    return Result<std::vector<PreferenceEntry>>::failure(QString::fromLatin1(simdjson::error_message(error)));
}

} // namespace

std::optional<QByteArray> unescapedText(std::string_view escaped)
{
    QByteArray bytes = paddedArray(qsizetype(escaped.size()));
    const char *end = jsontext::unescapeInto(bytes.data(), escaped.data(), escaped.data() + escaped.size());
    if (!end)
        return std::nullopt;
    bytes.resize(end - bytes.constData());
    return bytes;
}

QString preferenceString(QByteArrayView utf8)
{
    if (!utf8.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(utf8);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(utf8);
}

QByteArray readPreferenceFile(QFileDevice &file)
{
    const qint64 size = file.size();
    if (size <= 0 || size > (qint64(1) << 31))
        return file.readAll();
    QByteArray bytes = paddedArray(qsizetype(size));
    const qint64 read = file.read(bytes.data(), size);
    if (read != size) // the file changed under us: take it as it is now
        return bytes.left(qMax<qint64>(read, 0)) + file.readAll();
    return bytes;
}

namespace {

// With `own` (the text's bytes are this call's to change), a string value
// of `minLength` bytes or more is unescaped where it stands and its entry
// shares the text's memory: no second multi-megabyte array.
Result<std::vector<PreferenceEntry>> parseEntries(const QByteArray &text, QByteArray *own, std::size_t minLength)
{
    simdjson::padded_string copy;
    simdjson::padded_string_view view;
    if (hasPadding(text)) {
        view = simdjson::padded_string_view(text.constData(), std::size_t(text.size()),
                                            std::size_t(text.size()) + simdjson::SIMDJSON_PADDING);
    } else {
        copy = simdjson::padded_string(text.constData(), std::size_t(text.size()));
        view = copy;
    }
    od::parser parser;
    od::document doc;
    od::object object;
    if (const auto error = parser.iterate(view).get(doc))
        return failure(error);
    if (const auto error = doc.get_object().get(object))
        return failure(error);
    std::vector<PreferenceEntry> entries;
    for (auto field : object) {
        std::string_view key;
        od::value value;
        od::json_type type;
        if (const auto error = field.unescaped_key().get(key))
            return failure(error);
        if (const auto error = field.value().get(value))
            return failure(error);
        if (const auto error = value.type().get(type))
            return failure(error);
        PreferenceEntry entry;
        entry.key = preferenceString(QByteArrayView(key.data(), qsizetype(key.size())));
        if (type == od::json_type::string) {
            // Unescaped straight into its own array when it holds only the
            // escapes the store writes (the text's UTF-8 was checked with
            // the whole text); anything else is left to the parser.
            std::string_view raw = value.raw_json_token();
            while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\n' || raw.back() == '\r' || raw.back() == '\t'))
                raw.remove_suffix(1);
            if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
                const std::string_view content = raw.substr(1, raw.size() - 2);
                if (own && content.size() >= minLength &&
                    jsontext::canUnescape(content.data(), content.data() + content.size())) {
                    // Read: the parser never looks at a string's content again.
                    // The text was made this call's own before parsing; it is
                    // not detached again (its block is shared by the entries
                    // made so far), so its bytes are written where they are.
                    char *const at = const_cast<char *>(content.data());
                    char *const end = jsontext::unescapeInto(at, at, at + content.size());
                    auto *const block = own->data_ptr().d_ptr();
                    block->ref();
                    entry.utf8 = QByteArray(QByteArrayData(block, at, qsizetype(end - at)));
                } else {
                    entry.utf8 = unescapedText(content);
                }
            }
            if (!entry.utf8) {
                std::string_view utf8;
                if (const auto error = value.get_string().get(utf8))
                    return failure(error);
                QByteArray bytes = paddedArray(qsizetype(utf8.size()));
                std::memcpy(bytes.data(), utf8.data(), utf8.size());
                entry.utf8 = std::move(bytes);
            }
        } else {
            // A value of another type is kept as its JSON text.
            std::string_view json;
            simdjson::error_code error = simdjson::SUCCESS;
            if (type == od::json_type::array) {
                od::array array;
                error = value.get_array().get(array);
                if (!error)
                    error = array.raw_json().get(json);
            } else if (type == od::json_type::object) {
                od::object inner;
                error = value.get_object().get(inner);
                if (!error)
                    error = inner.raw_json().get(json);
            } else {
                json = value.raw_json_token();
            }
            if (error)
                return failure(error);
            while (!json.empty() && (json.back() == ' ' || json.back() == '\n' || json.back() == '\r' || json.back() == '\t'))
                json.remove_suffix(1);
            entry.json = QByteArray(json.data(), qsizetype(json.size()));
        }
        entries.push_back(std::move(entry));
    }
    // Nothing may follow the object.
    if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS)
        return Result<std::vector<PreferenceEntry>>::failure(QStringLiteral("text after the JSON object"));
    return Result<std::vector<PreferenceEntry>>::success(std::move(entries));
}

} // namespace

Result<std::vector<PreferenceEntry>> parsePreferenceText(const QByteArray &text)
{
    return parseEntries(text, nullptr, 0);
}

Result<std::vector<PreferenceEntry>> parsePreferenceTextInPlace(QByteArray &text, std::size_t minLength)
{
    // Only a text with the parser's spare room and memory of its own.
    if (!hasPadding(text) || !text.isDetached())
        return parseEntries(text, nullptr, minLength);
    text.data();
    return parseEntries(text, &text, minLength);
}

} // namespace tovra
