#include "vpn_key.h"

#include "keys/stored_form.h"

#include <nlohmann/json.hpp>

namespace tovra {

namespace {

// A record's stored form as a tree of the JSON library, by its description.
template <class Record> OrderedJson treeOf(const Record &record)
{
    OrderedJson o = OrderedJson::object();
    storedform::forEachMember<Record>([&](const auto &m, auto) {
        const auto &field = record.*m.field;
        using Field = std::remove_cvref_t<decltype(field)>;
        OrderedJson &out = o[std::string(m.name)];
        if constexpr (std::is_same_v<Field, QString>) {
            out = toStd(field);
        } else if constexpr (std::is_same_v<Field, int>) {
            out = field;
        } else if constexpr (std::is_same_v<Field, QStringList>) {
            out = OrderedJson::array();
            for (const QString &s : field)
                out.push_back(toStd(s));
        } else if constexpr (std::is_same_v<Field, VlessStatics>) {
            out = OrderedJson::array();
            for (const VlessStaticPtr &e : field)
                if (e)
                    out.push_back(treeOf(*e));
        } else if (!field) {
            out = nullptr; // every optional member is written, as null when none
        } else if constexpr (std::is_same_v<Field, std::optional<QString>>) {
            out = toStd(*field);
        } else if constexpr (std::is_same_v<Field, std::optional<int>>) {
            out = *field;
        } else if constexpr (std::is_same_v<Field, std::optional<VlessLocationNew>>) {
            out = toStd(location(*field));
        } else if constexpr (std::is_same_v<Field, std::optional<QStringList>>) {
            out = OrderedJson::array();
            for (const QString &s : *field)
                out.push_back(toStd(s));
        } else {
            out = treeOf(*field); // a transport record
        }
    });
    return o;
}

} // namespace

OrderedJson XhttpParams::toJson() const
{
    return treeOf(*this);
}

OrderedJson WsParams::toJson() const
{
    return treeOf(*this);
}

OrderedJson FragmentParams::toJson() const
{
    return treeOf(*this);
}

OrderedJson VlessStaticNew::toJson() const
{
    return treeOf(*this);
}

OrderedJson VpnKeyNew::toJson() const
{
    return treeOf(*this);
}

} // namespace tovra
