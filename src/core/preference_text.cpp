#include "preference_text.h"

#include <QFileDevice>
#include <QSet>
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

Result<std::vector<PreferenceEntry>> parsePreferenceText(QByteArray &text, bool release)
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
    // The members first as views: a string's into the parser's buffer, any
    // other value's into the text.
    struct Member {
        QString key;
        bool isString = false;
        std::string_view value;
    };
    std::vector<Member> members;
    QSet<QString> keys;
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
        Member &m = members.emplace_back();
        m.key = preferenceString(QByteArrayView(key.data(), qsizetype(key.size())));
        keys.insert(m.key);
        m.isString = type == od::json_type::string;
        const auto error = m.isString ? value.get_string().get(m.value) : rawText(value, type, &m.value);
        if (error)
            return failure(error);
    }
    // Nothing may follow the object.
    if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS)
        return Result<std::vector<PreferenceEntry>>::failure(QStringLiteral("text after the JSON object"));
    // The text is no longer needed for the strings (unless a key given
    // twice may have to be kept with it): let it go before the values are
    // copied out of the parser, so that a long value is never in memory
    // three times.
    std::vector<PreferenceEntry> entries;
    entries.reserve(members.size());
    for (const Member &m : members) {
        PreferenceEntry &entry = entries.emplace_back();
        entry.key = m.key;
        if (!m.isString)
            entry.json = QByteArray(withoutTrailingSpace(m.value).data(), qsizetype(withoutTrailingSpace(m.value).size()));
    }
    if (release && keys.size() == qsizetype(members.size()))
        text = QByteArray();
    for (std::size_t i = 0; i < members.size(); ++i)
        if (members[i].isString)
            entries[i].utf8 = QByteArray(members[i].value.data(), qsizetype(members[i].value.size()));
    return Result<std::vector<PreferenceEntry>>::success(std::move(entries));
}

} // namespace tovra
