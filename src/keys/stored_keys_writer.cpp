#include "stored_keys_writer.h"

#include "core/json_writer.h"
#include "keys/stored_form.h"

namespace tovra {

namespace {

template <class Record> void writeRecord(JsonWriter &out, const Record &record);

// Each field by its type; every member is written, as null when none.
void writeField(JsonWriter &out, const QString &value)
{
    out.value(value);
}

void writeField(JsonWriter &out, int value)
{
    out.value(value);
}

void writeField(JsonWriter &out, const QStringList &list)
{
    out.beginArray();
    for (const QString &s : list)
        out.value(s);
    out.endArray();
}

void writeField(JsonWriter &out, VlessLocationNew value)
{
    out.value(location(value));
}

void writeField(JsonWriter &out, const XhttpParams &value)
{
    writeRecord(out, value);
}

void writeField(JsonWriter &out, const WsParams &value)
{
    writeRecord(out, value);
}

void writeField(JsonWriter &out, const FragmentParams &value)
{
    writeRecord(out, value);
}

template <class T> void writeField(JsonWriter &out, const std::optional<T> &value)
{
    if (value)
        writeField(out, *value);
    else
        out.null();
}

void writeField(JsonWriter &out, const VlessStatics &entries)
{
    out.beginArray();
    if (!entries.isRead()) {
        readStoredEntries(*entries.unchangedStoredForm(), [&out](const VlessStaticPtr &e) { writeRecord(out, *e); });
    } else {
        for (const VlessStaticPtr &e : entries.list())
            if (e)
                writeRecord(out, *e);
    }
    out.endArray();
}

// A record's members in their stored order, by its description.
template <class Record> void writeRecord(JsonWriter &out, const Record &record)
{
    out.beginObject();
    storedform::forEachMember<Record>([&](const auto &m, auto) {
        out.key(m.name);
        writeField(out, record.*m.field);
    });
    out.endObject();
}

} // namespace

void writeStoredForm(JsonWriter &out, const VlessStaticNew &entry)
{
    writeRecord(out, entry);
}

void writeStoredForm(JsonWriter &out, const VpnKeyNew &key)
{
    writeRecord(out, key);
}

void appendStoredForm(std::string &out, const VlessStaticNew &entry)
{
    JsonWriter w;
    writeRecord(w, entry);
    out += w.text();
}

void appendStoredForm(std::string &out, const VpnKeyNew &key)
{
    JsonWriter w;
    writeRecord(w, key);
    out += w.text();
}

QByteArray storedKeyListText(const std::vector<VpnKeyPtr> &keys, const std::vector<StoredText> &kept,
                             std::vector<StoredPlace> *places, std::vector<qsizetype> *keptAt)
{
    qsizetype expected = 2;
    for (const VpnKeyPtr &k : keys)
        expected += k->stored ? k->stored->text.size + 1 : 1024;
    for (const StoredText &t : kept)
        expected += t.size + 1;
    QByteArray text;
    text.reserve(expected);
    JsonWriter out([&text](std::string_view piece) {
        text.append(piece.data(), qsizetype(piece.size()));
        return true;
    });
    out.beginArray();
    for (const VpnKeyPtr &k : keys) {
        StoredPlace place;
        const StoredEntries *entries = k->vlessStatics.isRead() ? nullptr : k->vlessStatics.unchangedStoredForm();
        if (const StoredText *same = k->unchangedStoredText()) {
            out.json(same->view());
            place.at = qsizetype(out.lastJsonAt());
            place.size = same->size;
            if (k->stored->entries->text.size)
                place.entriesAt = place.at + (k->stored->entries->text.from - same->from);
        } else if (entries) {
            // Renamed, say: the entries are written back as they are stored.
            out.beginObject();
            place.at = qsizetype(out.size()) - 1;
            storedform::forEachMember<VpnKeyNew>([&](const auto &m, auto) {
                out.key(m.name);
                using Field = std::remove_cvref_t<decltype((*k).*m.field)>;
                if constexpr (std::is_same_v<Field, VlessStatics>) {
                    out.json(entries->text.size ? entries->text.view() : std::string_view("[]"));
                    if (entries->text.size)
                        place.entriesAt = qsizetype(out.lastJsonAt());
                } else {
                    writeField(out, (*k).*m.field);
                }
            });
            out.endObject();
            place.size = qsizetype(out.size()) - place.at;
        } else {
            writeRecord(out, *k);
        }
        if (places)
            places->push_back(place);
    }
    for (const StoredText &t : kept) {
        out.json(t.view());
        if (keptAt)
            keptAt->push_back(qsizetype(out.lastJsonAt()));
    }
    out.endArray();
    out.finish();
    return text;
}

std::string storedKeyList(const std::vector<VpnKeyPtr> &keys)
{
    const QByteArray text = storedKeyListText(keys);
    return std::string(text.constData(), std::size_t(text.size()));
}

} // namespace tovra
