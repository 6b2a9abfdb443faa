/*
 * Turns each country's enumerator into its texts: the value name, the display name and the file
 * name of its flag images. All of them come from one table, derived from the list of value names
 * on first use and indexed by the enumerator's number, so the enumeration and the list must keep
 * the same order. The lookups read that table, and the reverse lookup searches it by display name.
 * The link parser matches these display names too, so changing one changes which links get a
 * country.
 */
#include "vless_location.h"

namespace tovra {

// The tables here are sized by the count and indexed by the enumerator. Appending a country after
// this one means changing both the count and the name in this check.
static_assert(static_cast<int>(VlessLocationNew::nigeria) == kVlessLocationCount - 1);

namespace {

struct LocationTexts {
    QString valueName;
    QString display;
    QString base;
};

// Entry i belongs to the enumerator with value i. A list shorter than the count still compiles and
// leaves null pointers at its end.
constexpr const char *kValueNames[kVlessLocationCount] = {
    "russia",        "turkey",      "usa",        "netherlands", "austria",       "france",        "germany",
    "armenia",       "finland",     "sweden",     "india",       "poland",        "ukraine",       "japan",
    "switzerland",   "estonia",     "italy",      "kazakhstan",  "latvia",        "argentina",     "norway",
    "spain",         "brazil",      "israel",     "singapore",   "unitedKingdom", "canada",        "hongKong",
    "bulgaria",      "albania",     "belgium",    "lithuania",   "afghanistan",   "algeria",       "andorra",
    "angola",        "australia",   "azerbaijan", "bangladesh",  "belarus",       "denmark",       "georgia",
    "greece",        "kyrgyzstan",  "mexico",     "moldova",     "romania",       "serbia",        "croatia",
    "southKorea",    "thailand",    "uae",        "slovakia",    "slovenia",      "luxembourg",    "portugal",
    "ireland",       "southAfrica", "belize",     "chile",       "china",         "colombia",      "cyprus",
    "czechRepublic", "ecuador",     "hungary",    "iceland",     "indonesia",     "liechtenstein", "malaysia",
    "malta",         "monaco",      "montenegro", "newZealand",  "pakistan",      "panama",        "peru",
    "philippines",   "qatar",       "sanMarino",  "tajikistan",  "uzbekistan",    "vietnam",       "bosniaAndHerzegovina",
    "egypt",         "nigeria",
};

// "hongKong" -> "Hong Kong": split at the capitals, capitalise every word.
QString displayFromValueName(const QString &name)
{
    QString out;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (i == 0) {
            // The parser's country index relies on this capital: it picks a bucket by the name's
            // first letter.
            out += c.toUpper();
        } else if (c.isUpper()) {
            out += QLatin1Char(' ');
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

const std::array<LocationTexts, kVlessLocationCount> &texts()
{
    // Built once, on first use; callers share the same table by reference.
    static const std::array<LocationTexts, kVlessLocationCount> table = [] {
        std::array<LocationTexts, kVlessLocationCount> t;
        for (int i = 0; i < kVlessLocationCount; ++i) {
            const QString name = QString::fromLatin1(kValueNames[i]);
            QString display = displayFromValueName(name);
            QString base;
            // Names the general rule would spell differently, such as "Usa" or "Bosnia And
            // Herzegovina". For malta only the file name differs, and the display name stays
            // "Malta".
            if (name == QLatin1String("usa")) {
                display = QStringLiteral("USA");
            } else if (name == QLatin1String("uae")) {
                display = QStringLiteral("UAE");
            } else if (name == QLatin1String("czechRepublic")) {
                display = QStringLiteral("Czech");
            } else if (name == QLatin1String("bosniaAndHerzegovina")) {
                display = QStringLiteral("Bosnia and Herzegovina");
                base = QStringLiteral("BosniaandHerzegovina");
            } else if (name == QLatin1String("malta")) {
                base = QStringLiteral("MaltaFix");
            }
            // Works on a copy because remove() edits in place, and the display name must keep its
            // spaces: "Hong Kong" gives the file name "HongKong".
            if (base.isEmpty())
                base = QString(display).remove(QLatin1Char(' '));
            t[i] = LocationTexts{name, display, base};
        }
        return t;
    }();
    return table;
}

const LocationTexts &textsOf(VlessLocationNew value)
{
    // The index isn't range-checked, so the value must be a real enumerator, from 0 to the count
    // minus one.
    return texts()[static_cast<int>(value)];
}

} // namespace

const std::array<VlessLocationNew, kVlessLocationCount> &allVlessLocations()
{
    static const std::array<VlessLocationNew, kVlessLocationCount> all = [] {
        std::array<VlessLocationNew, kVlessLocationCount> a{};
        for (int i = 0; i < kVlessLocationCount; ++i)
            a[i] = static_cast<VlessLocationNew>(i);
        return a;
    }();
    return all;
}

QString valueName(VlessLocationNew value)
{
    return textsOf(value).valueName;
}

QString location(VlessLocationNew value)
{
    return textsOf(value).display;
}

// For hongKong this gives "assets/flags/HongKong.webp".
QString flagAsset(VlessLocationNew value)
{
    return QStringLiteral("assets/flags/") + textsOf(value).base + QStringLiteral(".webp");
}

QString flagCircleAsset(VlessLocationNew value)
{
    return QStringLiteral("assets/flags_circle/") + textsOf(value).base + QStringLiteral(".webp");
}

// The reverse of location(): an exact, case-sensitive match on the display name. "Hong Kong" is
// found, while the value name "hongKong" gives none.
std::optional<VlessLocationNew> vlessLocationFromName(const QString &name)
{
    for (int i = 0; i < kVlessLocationCount; ++i)
        if (texts()[i].display == name)
            return static_cast<VlessLocationNew>(i);
    return std::nullopt;
}

} // namespace tovra
