#include "preference_text.h"

#include <QFileDevice>
#include <QStringDecoder>

#include <simdjson.h>

#include <string_view>

namespace tovra {

namespace od = simdjson::ondemand;

namespace {

constexpr qsizetype kPadding = qsizetype(simdjson::SIMDJSON_PADDING);

Result<std::vector<PreferenceEntry>> failure(simdjson::error_code error)
{
    return Result<std::vector<PreferenceEntry>>::failure(QString::fromLatin1(simdjson::error_message(error)));
}

std::string_view withoutTrailingSpace(std::string_view json)
{
    while (!json.empty() && (json.back() == ' ' || json.back() == '\n' || json.back() == '\r' || json.back() == '\t'))
        json.remove_suffix(1);
    return json;
}

// A value of another type than string, as its JSON text.
simdjson::error_code rawText(od::value value, od::json_type type, std::string_view *json)
{
    if (type == od::json_type::array) {
        od::array array;
        if (const auto error = value.get_array().get(array))
            return error;
        return array.raw_json().get(*json);
    }
    if (type == od::json_type::object) {
        od::object object;
        if (const auto error = value.get_object().get(object))
            return error;
        return object.raw_json().get(*json);
    }
    *json = value.raw_json_token();
    return simdjson::SUCCESS;
}

} // namespace

bool isValidUtf8(QByteArrayView bytes)
{
    return simdjson::validate_utf8(bytes.data(), std::size_t(bytes.size()));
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
    QByteArray bytes;
    bytes.reserve(qsizetype(size) + kPadding);
    bytes.resize(qsizetype(size));
    const qint64 read = file.read(bytes.data(), size);
    if (read != size) // the file changed under us: take it as it is now
        return bytes.left(qMax<qint64>(read, 0)) + file.readAll();
    return bytes;
}

Result<std::vector<PreferenceEntry>> parsePreferenceText(const QByteArray &text)
{
    // The parser reads up to its padding past the text: the array's own
    // spare room (its terminating NUL counts) when it has enough, else a copy.
    simdjson::padded_string copy;
    simdjson::padded_string_view view;
    if (!text.isNull() && text.capacity() - text.size() + 1 >= kPadding) {
        view = simdjson::padded_string_view(text.constData(), std::size_t(text.size()), std::size_t(text.size() + kPadding));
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
            std::string_view utf8;
            if (const auto error = value.get_string().get(utf8))
                return failure(error);
            entry.utf8 = QByteArray(utf8.data(), qsizetype(utf8.size()));
        } else {
            std::string_view json;
            if (const auto error = rawText(value, type, &json))
                return failure(error);
            entry.json = QByteArray(withoutTrailingSpace(json).data(), qsizetype(withoutTrailingSpace(json).size()));
        }
        entries.push_back(std::move(entry));
    }
    // Nothing may follow the object.
    if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS)
        return Result<std::vector<PreferenceEntry>>::failure(QStringLiteral("text after the JSON object"));
    return Result<std::vector<PreferenceEntry>>::success(std::move(entries));
}

} // namespace tovra
