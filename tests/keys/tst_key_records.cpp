// Key and server records: the country table, the stored JSON form and its
// tolerant loading.
#include "debug_capture.h"
#include "test_support.h"

#include "keys/stored_keys_writer.h"
#include "keys/vpn_key.h"

#include <QSet>

#include <nlohmann/json.hpp>

using namespace tovra;
using tovra::test::DebugCapture;

// Checks how key and server records are turned into stored JSON and read back, along with the
// country table their locations come from. Most loading tests start from one complete stored
// entry, change a member, load it with fromJson and compare the outcome through toJson. Loading is
// graded: some bad members are cleared or replaced, others drop the entry, and a key is dropped
// only for faults in its own members. The expected texts are exact, so member order and null
// handling are part of what is held fixed.
class TstKeyRecords : public QObject {
    Q_OBJECT
private slots:
    void locationTable();
    void locationTexts_data();
    void locationTexts();

    void entryToJsonKeyOrder();
    void keyToJsonKeyOrder();
    void storedFormWriterMatchesTheTree();

    void entryFromJson_data();
    void entryFromJson();
    void transportRecordsFromJson_data();
    void transportRecordsFromJson();
    void entryFromJsonDebugLines();

    void keyFromJson_data();
    void keyFromJson();
    void keyFromJsonDebugLines();

    void legacyKeyFromJson_data();
    void legacyKeyFromJson();
};

// Kept below the test class: the meta-object compiler reads "//" in raw strings as a comment.
namespace {

// A complete stored entry; tests change one member at a time.
OrderedJson storedEntry()
{
    // The members agree with the link, and tests rely on this: with "sni" removed, loading finds
    // the same cdn.example in the link's query. The member order is the one toJson writes, so the
    // entry can also serve as expected output.
    return OrderedJson::parse(
        R"({"staticLink":"vless://11111111-2222-4333-8444-555555555555@srv.example.net:8443?security=reality&sni=cdn.example&pbk=PUB&sid=0a&fp=chrome&type=tcp#Germany 1",
      "tag":"0b7f3e52-4a55-4d4c-9c71-3c3c0e5f1a20","title":"Germany 1","location":"Germany","address":"srv.example.net",
      "port":8443,"uuid":"11111111-2222-4333-8444-555555555555","sni":"cdn.example","security":"reality","publicKey":"PUB",
      "shortId":"0a","fingerprint":"chrome","flow":null,"type":"tcp","xhttpParams":null,"wsParams":null,"alpn":null,
      "fragmentParams":null,"muxConcurrency":null,"tags":[]})");
}

} // namespace

// Checks the size, a few fixed positions including both ends, and that names and flags are unique.
// Unique names are needed because a stored location is turned back into its value by name.
void TstKeyRecords::locationTable()
{
    const auto &all = allVlessLocations();
    QCOMPARE(int(all.size()), 86);
    QCOMPARE(all.front(), VlessLocationNew::russia);
    QCOMPARE(all[1], VlessLocationNew::turkey);
    QCOMPARE(all[6], VlessLocationNew::germany);
    QCOMPARE(all[83], VlessLocationNew::bosniaAndHerzegovina);
    QCOMPARE(all.back(), VlessLocationNew::nigeria);
    QSet<QString> names;
    QSet<QString> flags;
    for (const VlessLocationNew v : all) {
        names.insert(location(v));
        flags.insert(flagAsset(v));
        // The lookup takes the display name, such as "Hong Kong", not the value name "hongKong".
        QCOMPARE(vlessLocationFromName(location(v)), std::optional(v));
    }
    // A set drops duplicates, so 86 names for 86 values means that no two countries share one.
    QCOMPARE(names.size(), 86);
    QCOMPARE(flags.size(), 86);
}

// Lists cases where value name, display name and image name differ. For czechRepublic the display
// name is just "Czech", so it cannot be derived from the value name.
void TstKeyRecords::locationTexts_data()
{
    QTest::addColumn<VlessLocationNew>("value");
    QTest::addColumn<QString>("valueName");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QString>("circle");
    // Both image paths are built from one base name, so the flag and its round form must share a
    // file name.
    const auto row = [](const char *name, VlessLocationNew v, const char *valueName, const char *display, const char *base) {
        QTest::newRow(name) << v << QString::fromLatin1(valueName) << QString::fromLatin1(display)
                            << QStringLiteral("assets/flags/%1.webp").arg(QLatin1String(base))
                            << QStringLiteral("assets/flags_circle/%1.webp").arg(QLatin1String(base));
    };
    row("plain", VlessLocationNew::russia, "russia", "Russia", "Russia");
    row("two words", VlessLocationNew::hongKong, "hongKong", "Hong Kong", "HongKong");
    row("unitedKingdom", VlessLocationNew::unitedKingdom, "unitedKingdom", "United Kingdom", "UnitedKingdom");
    row("sanMarino", VlessLocationNew::sanMarino, "sanMarino", "San Marino", "SanMarino");
    row("usa", VlessLocationNew::usa, "usa", "USA", "USA");
    row("uae", VlessLocationNew::uae, "uae", "UAE", "UAE");
    row("czech", VlessLocationNew::czechRepublic, "czechRepublic", "Czech", "Czech");
    // The image name is the display name without its spaces, and "and" keeps its small letter:
    // "Bosnia and Herzegovina" gives "BosniaandHerzegovina".
    row("bosnia", VlessLocationNew::bosniaAndHerzegovina, "bosniaAndHerzegovina", "Bosnia and Herzegovina",
        "BosniaandHerzegovina");
    // The exception among these rows: its image name is not the display name, so a rule that only
    // removes spaces would miss the file.
    row("malta", VlessLocationNew::malta, "malta", "Malta", "MaltaFix");
    row("nigeria", VlessLocationNew::nigeria, "nigeria", "Nigeria", "Nigeria");
}

void TstKeyRecords::locationTexts()
{
    QFETCH(VlessLocationNew, value);
    QFETCH(QString, valueName);
    QFETCH(QString, display);
    QFETCH(QString, flag);
    QFETCH(QString, circle);
    // Qualified because the fetched variable of the same name hides the function.
    QCOMPARE(tovra::valueName(value), valueName);
    QCOMPARE(location(value), display);
    QCOMPARE(flagAsset(value), flag);
    QCOMPARE(flagCircleAsset(value), circle);
}

// Compares whole dumps, which fixes the order of the members, their spelling and the way unset
// values are written. One entry has all its optional members set, the other has none.
void TstKeyRecords::entryToJsonKeyOrder()
{
    VlessStaticNew e;
    e.staticLink = QStringLiteral("vless://u@h:1?type=ws#Hong Kong 2");
    e.tag = QStringLiteral("t");
    e.title = QStringLiteral("Hong Kong 2");
    e.location = VlessLocationNew::hongKong;
    e.address = QStringLiteral("h");
    e.port = 1;
    e.uuid = QStringLiteral("u");
    e.sni = QStringLiteral("s");
    e.security = QStringLiteral("reality");
    e.publicKey = QStringLiteral("p");
    // Sets the optional to an empty string, which is stored as "". The bare entry below leaves it
    // unset and stores null, so the two states stay distinct.
    e.shortId = QString();
    e.fingerprint = QStringLiteral("chrome");
    e.flow = QStringLiteral("xtls-rprx-vision");
    e.type = QStringLiteral("ws");
    e.xhttpParams = XhttpParams{QStringLiteral("auto"), QStringLiteral("/x")};
    e.wsParams = WsParams{QStringLiteral("/"), QStringLiteral("s")};
    e.alpn = QStringList{QStringLiteral("h2")};
    e.fragmentParams = FragmentParams{QStringLiteral("tlshello"), QStringLiteral("10-20"), QStringLiteral("5")};
    e.muxConcurrency = 8;
    e.tags = {QStringLiteral("fast")};
    // Set here to show that it leaves no trace in the text below.
    e.ping = 120; // runtime only
    // The fragment member is stored under the key "lenght". Loading looks for that same spelling,
    // so changing it on one side would lose the fragment settings of stored keys.
    QCOMPARE(QString::fromStdString(e.toJson().dump()),
             QStringLiteral(R"({"staticLink":"vless://u@h:1?type=ws#Hong Kong 2","tag":"t","title":"Hong Kong 2",)"
                            R"("location":"Hong Kong","address":"h","port":1,"uuid":"u","sni":"s","security":"reality",)"
                            R"("publicKey":"p","shortId":"","fingerprint":"chrome","flow":"xtls-rprx-vision","type":"ws",)"
                            R"("xhttpParams":{"mode":"auto","path":"/x"},"wsParams":{"path":"/","host":"s"},"alpn":["h2"],)"
                            R"("fragmentParams":{"packets":"tlshello","lenght":"10-20","interval":"5"},"muxConcurrency":8,)"
                            R"("tags":["fast"]})"));

    // Unset optionals are written as null rather than left out. Plain strings become "", the port
    // 0 and the tags an empty array, so each entry has the same set of members.
    VlessStaticNew bare;
    QCOMPARE(QString::fromStdString(bare.toJson().dump()),
             QStringLiteral(R"({"staticLink":"","tag":"","title":"","location":null,"address":"","port":0,"uuid":"","sni":"",)"
                            R"("security":"","publicKey":null,"shortId":null,"fingerprint":"","flow":null,"type":"",)"
                            R"("xhttpParams":null,"wsParams":null,"alpn":null,"fragmentParams":null,"muxConcurrency":null,)"
                            R"("tags":[]})"));
}

void TstKeyRecords::keyToJsonKeyOrder()
{
    VpnKeyNew key;
    key.id = QStringLiteral("k");
    key.title = QStringLiteral("Home");
    // A key without a subscription still writes the member as null, and one without servers writes
    // an empty array.
    QCOMPARE(QString::fromStdString(key.toJson().dump()),
             QStringLiteral(R"({"id":"k","title":"Home","subscriptionLink":null,"vlessStatics":[]})"));
    key.subscriptionLink = QStringLiteral("https://sub.example/x");
    key.vlessStatics.push_back(VlessStaticNew::fromJson(storedEntry()));
    // Both point to an entry that is already in the list. If they were stored, the count of four
    // members below would be exceeded.
    key.autoVlessStatic = key.vlessStatics.front();
    key.currentVlessStatic = key.vlessStatics.front();
    const OrderedJson j = key.toJson();
    QCOMPARE(j.size(), 4u);
    QVERIFY(j["subscriptionLink"] == "https://sub.example/x");
    // The runtime fields are not stored.
    QVERIFY(j["vlessStatics"][0] == storedEntry());
}

void TstKeyRecords::storedFormWriterMatchesTheTree()
{
    // The key store writes its list without the JSON tree; the text must be
    // exactly the tree's compact dump, whatever the strings hold.
    VlessStaticPtr plain = VlessStaticNew::fromJson(storedEntry());
    // Makes a copy, so the changes below leave the plain entry as it was and the list holds one
    // ordinary and one difficult entry.
    auto odd = std::make_shared<VlessStaticNew>(*plain);
    // Mixes the characters that JSON has to escape with control characters, DEL, Cyrillic, a
    // character outside the basic plane and half of a surrogate pair. The half is followed by a
    // letter, so it cannot combine into a valid pair.
    odd->title = QStringLiteral("q\"b\\s/ \x01\x1f\t\n\r\b\f \x7f Привет 🚀 ") + QChar(0xD800) + QStringLiteral("end");
    odd->location.reset();
    odd->publicKey.reset();
    // Empty but set, while publicKey above is unset: the writer must produce "" for one and null
    // for the other.
    odd->flow = QStringLiteral("");
    odd->xhttpParams = XhttpParams{QStringLiteral("a\""), QStringLiteral("/\\")};
    // A null QString inside a set record has to come out as "" and not as null.
    odd->wsParams = WsParams{QString(), QStringLiteral("h")};
    odd->alpn = QStringList{QStringLiteral("h2"), QStringLiteral("\u00e9")};
    odd->fragmentParams = FragmentParams{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")};
    // A negative value checks that the writer handles the sign as the tree does.
    odd->muxConcurrency = -4;
    odd->tags = {QStringLiteral("x"), QStringLiteral("[y]")};
    odd->port = 65535;

    auto key = std::make_shared<VpnKeyNew>();
    key->id = QStringLiteral("id");
    key->title = QStringLiteral("T\"");
    key->vlessStatics = {plain, odd};
    // Covers the other extreme: no id, no title and no entries, but a subscription link with
    // quotes that need escaping.
    auto empty = std::make_shared<VpnKeyNew>();
    empty->subscriptionLink = QStringLiteral("https://s.example/?a=1&b=\"2\"");

    for (const VpnKeyPtr &k : {key, empty}) {
        // Starts empty for each key, because appendStoredForm adds to the string it is given.
        std::string written;
        appendStoredForm(written, *k);
        QCOMPARE(QString::fromStdString(written), QString::fromStdString(k->toJson().dump()));
    }
    const OrderedJson tree = OrderedJson::array({key->toJson(), empty->toJson()});
    // Checks the list form as well: brackets, the comma between keys and their order.
    QCOMPARE(QString::fromStdString(storedKeyList({key, empty})), QString::fromStdString(tree.dump()));
    QCOMPARE(QString::fromStdString(storedKeyList({})), QStringLiteral("[]"));
    // And it reads back to the same entry (a lone surrogate cannot survive UTF-8).
    odd->title.remove(QChar(0xD800));
    std::string one;
    appendStoredForm(one, *odd);
    // Reads the text back and compares whole records. The null path set earlier returns as an
    // empty string, which QString treats as equal.
    QVERIFY(*VlessStaticNew::fromJson(OrderedJson::parse(one)) == *odd);
}

void TstKeyRecords::entryFromJson_data()
{
    // A patch applied to the complete stored entry (null removes a member),
    // and what loading gives: "dropped", or members of the loaded entry's
    // stored form that must hold.
    QTest::addColumn<QString>("patch");
    // Members not named here are not compared, so "{}" only asks that the entry loads.
    QTest::addColumn<QString>("expected");

    QTest::newRow("complete") << "{}"
                              << R"({"sni":"cdn.example","location":"Germany","port":8443})";
    // The link parses here, so its query value is percent-decoded: q%2Eexample becomes q.example.
    // An empty stored sni is treated like a missing one.
    QTest::newRow("empty sni from the link's query") << R"({"sni":"","staticLink":"vless://u@h:1?type=tcp&sni=q%2Eexample#x"})"
                                                     << R"({"sni":"q.example"})";
    QTest::newRow("missing sni from the link's query") << R"({"sni":null})"
                                                       << R"({"sni":"cdn.example"})";
    // "port" is not a number, so the link does not parse and the sni is cut from the raw text
    // instead. That text is not decoded, which is why a%2Eb keeps its escape.
    QTest::newRow("sni by pattern when the link does not parse")
        << R"({"sni":null,"staticLink":"vless://u@h:port?type=tcp&sni=a%2Eb#x"})"
        << R"({"sni":"a%2Eb"})";
    // The last fallback: neither the entry nor the link has an sni, so the address takes its
    // place.
    QTest::newRow("sni from the address") << R"({"sni":"","staticLink":"vless://u@h:1?type=tcp#x"})"
                                          << R"({"sni":"srv.example.net"})";
    // With the address gone too, nothing is left to use as sni and the entry is dropped.
    QTest::newRow("no sni and no address") << R"({"sni":null,"address":null,"staticLink":"vless://u@h:1?type=tcp"})"
                                           << "dropped";
    // Security has a default, unlike port and uuid, whose absence drops the entry.
    QTest::newRow("no security") << R"({"security":null})"
                                 << R"({"security":"reality"})";
    QTest::newRow("tls kept") << R"({"security":"tls"})"
                              << R"({"security":"tls"})";
    QTest::newRow("location with a space") << R"({"location":"Hong Kong"})"
                                           << R"({"location":"Hong Kong"})";
    // A location that is not in the table costs only the location. The lookup respects case, so
    // "germany" in the row after next is unknown as well.
    QTest::newRow("unknown location") << R"({"location":"Atlantis"})"
                                      << R"({"location":null,"title":"Germany 1"})";
    QTest::newRow("location in another case") << R"({"location":"germany"})"
                                              << R"({"location":null})";
    QTest::newRow("location not a string") << R"({"location":7})"
                                           << R"({"location":null})";
    // No conversion is tried: a number in quotes or with a fraction drops the entry instead of
    // being rounded or parsed.
    QTest::newRow("port as a string") << R"({"port":"8443"})"
                                      << "dropped";
    QTest::newRow("port as a fraction") << R"({"port":8443.5})"
                                        << "dropped";
    QTest::newRow("port missing") << R"({"port":null})"
                                  << "dropped";
    QTest::newRow("uuid missing") << R"({"uuid":null})"
                                  << "dropped";
    QTest::newRow("type not a string") << R"({"type":1})"
                                       << "dropped";
    // The member may be null or absent, but a value of the wrong type still drops the entry.
    QTest::newRow("publicKey not a string") << R"({"publicKey":5})"
                                            << "dropped";
    // Items of alpn are converted, so the number 1 becomes "1". Tags are stricter: a number among
    // them drops the entry.
    QTest::newRow("alpn items turned to text") << R"({"alpn":["h2",1]})"
                                               << R"({"alpn":["h2","1"]})";
    // A value that is no array only clears alpn, whereas a muxConcurrency of the wrong type costs
    // the whole entry.
    QTest::newRow("alpn not an array") << R"({"alpn":"h2"})"
                                       << R"({"alpn":null})";
    QTest::newRow("muxConcurrency number") << R"({"muxConcurrency":4})"
                                           << R"({"muxConcurrency":4})";
    QTest::newRow("muxConcurrency text") << R"({"muxConcurrency":"4"})"
                                         << "dropped";
    QTest::newRow("tags absent") << R"({"tags":null})"
                                 << R"({"tags":[]})";
    QTest::newRow("tags with a number") << R"({"tags":["a",1]})"
                                        << "dropped";
    QTest::newRow("flow kept") << R"({"flow":"xtls-rprx-vision"})"
                               << R"({"flow":"xtls-rprx-vision"})";
    // The stored value is ignored; entryFromJson checks for each loaded row that ping is unset.
    QTest::newRow("ping is not read") << R"({"ping":5})"
                                      << "{}";
}

void TstKeyRecords::entryFromJson()
{
    QFETCH(QString, patch);
    QFETCH(QString, expected);
    OrderedJson stored = storedEntry();
    const OrderedJson changes = OrderedJson::parse(patch.toStdString());
    // Null in a patch erases the member, so these rows test absent members; a stored null cannot
    // be expressed this way.
    for (const auto &[k, v] : changes.items()) {
        if (v.is_null())
            stored.erase(k);
        else
            stored[k] = v;
    }
    const VlessStaticPtr e = VlessStaticNew::fromJson(stored);
    if (expected == QLatin1String("dropped")) {
        QVERIFY(!e);
        return;
    }
    QVERIFY(e);
    QVERIFY(!e->ping);
    // Compares in stored form, so one loop can check strings, numbers, arrays and null alike.
    const OrderedJson loaded = e->toJson();
    // The names in it must be ones that toJson writes: looking up a missing name in a const JSON
    // object has no defined result.
    const OrderedJson wanted = OrderedJson::parse(expected.toStdString());
    for (const auto &[k, v] : wanted.items())
        QVERIFY2(loaded[k] == v, (k + ": " + loaded[k].dump()).c_str());
}

// The records differ in what they require. The xhttp row without a path loses the record, while
// missing ws members become empty strings. A member of the wrong type clears the ws record too.
void TstKeyRecords::transportRecordsFromJson_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("loaded"); // the member after loading

    QTest::newRow("xhttp") << "xhttpParams"
                           << R"({"mode":"auto","path":"/p"})"
                           << R"({"mode":"auto","path":"/p"})";
    QTest::newRow("xhttp without path") << "xhttpParams"
                                        << R"({"mode":"auto"})"
                                        << "null";
    QTest::newRow("xhttp not an object") << "xhttpParams"
                                         << R"("auto")"
                                         << "null";
    QTest::newRow("ws defaults") << "wsParams"
                                 << "{}"
                                 << R"({"path":"","host":""})";
    QTest::newRow("ws host only") << "wsParams"
                                  << R"({"host":"h"})"
                                  << R"({"path":"","host":"h"})";
    QTest::newRow("ws path a number") << "wsParams"
                                      << R"({"path":1,"host":"h"})"
                                      << "null";
    QTest::newRow("fragment") << "fragmentParams"
                              << R"({"packets":"1-3","lenght":"10","interval":"5"})"
                              << R"({"packets":"1-3","lenght":"10","interval":"5"})";
    // The name "length" is not recognised, so a needed member counts as missing and the whole
    // record is cleared.
    QTest::newRow("fragment spelt length") << "fragmentParams"
                                           << R"({"packets":"1-3","length":"10","interval":"5"})"
                                           << "null";
}

void TstKeyRecords::transportRecordsFromJson()
{
    QFETCH(QString, member);
    QFETCH(QString, value);
    QFETCH(QString, loaded);
    OrderedJson stored = storedEntry();
    stored[member.toStdString()] = OrderedJson::parse(value.toStdString());
    // A bad transport object clears that transport; the entry stays.
    const VlessStaticPtr e = VlessStaticNew::fromJson(stored);
    QVERIFY(e);
    // Compares the text of the one member, so the order of the names inside the record counts as
    // well.
    QCOMPARE(QString::fromStdString(e->toJson()[member.toStdString()].dump()), loaded);
}

// Loads one entry three times, each time with one more fault. The lines are compared as a whole,
// so their order shows the order of the steps: the sni is settled before the port is read.
void TstKeyRecords::entryFromJsonDebugLines()
{
    DebugCapture capture(DebugCapture::Echo::Off);
    OrderedJson stored = storedEntry();
    stored.erase("sni");
    // This link has no sni in its query, so with the stored one erased, loading has to fall back
    // to the address and report it.
    stored["staticLink"] = "vless://11111111-2222-4333-8444-555555555555@srv.example.net:8443?type=tcp#x";
    QVERIFY(VlessStaticNew::fromJson(stored));
    stored["port"] = "8443";
    QVERIFY(!VlessStaticNew::fromJson(stored));
    // The port is still bad here, but loading stops at the missing sni and address and no line
    // about the port follows.
    stored.erase("address");
    QVERIFY(!VlessStaticNew::fromJson(stored));
    QCOMPARE(DebugCapture::lines(),
             QStringList({"VlessStaticNew.fromJson: sni not found in saved key, using address (srv.example.net) as fallback.",
                          "VlessStaticNew.fromJson: sni not found in saved key, using address (srv.example.net) as fallback.",
                          "VlessStaticNew.fromJson: error=\"port\" is not an integer",
                          "VlessStaticNew.fromJson: sni not found in saved key, using address (null) as fallback.",
                          "VlessStaticNew.fromJson: sni and address both missing, skipping."}));
    // The lines may name the address but not the user id, which is in both the link and the uuid
    // member.
    QVERIFY(DebugCapture::noneContains(QStringLiteral("11111111-2222")));
}

void TstKeyRecords::keyFromJson_data()
{
    QTest::addColumn<QString>("json");
    // Counts the entries left after loading. Zero is a valid result: a key whose entries are all
    // bad is kept, empty.
    QTest::addColumn<int>("entries"); // -1: the key is dropped

    const QString good = QString::fromStdString(storedEntry().dump());
    // A port in quotes is enough to make an entry unusable while it stays a proper JSON object.
    OrderedJson badPort = storedEntry();
    badPort["port"] = "1";
    const QString bad = QString::fromStdString(badPort.dump());

    // Both entries are identical, tag included, and both are kept: loading does not remove
    // duplicates.
    QTest::newRow("two entries")
        << QStringLiteral(R"({"id":"a","title":"t","subscriptionLink":null,"vlessStatics":[%1,%1]})").arg(good) << 2;
    // With bad as %1 and good as %2 the array reads good, bad, good, so two remain. Entries after
    // a bad one must still be read.
    QTest::newRow("a bad entry drops that entry")
        << QStringLiteral(R"({"id":"a","title":"t","subscriptionLink":"https://s/x","vlessStatics":[%2,%1,%2]})").arg(bad, good)
        << 2;
    QTest::newRow("an entry that is not an object drops that entry")
        << QStringLiteral(R"({"id":"a","title":"t","vlessStatics":[5,%1]})").arg(good) << 1;
    QTest::newRow("every entry bad") << QStringLiteral(R"({"id":"a","title":"t","vlessStatics":[%1]})").arg(bad) << 0;
    QTest::newRow("no vlessStatics") << R"({"id":"a","title":"t"})" << 0;
    QTest::newRow("no subscriptionLink") << R"({"id":"a","title":"t","vlessStatics":[]})" << 0;
    // The id and the title have to be present as strings, or the whole key is dropped even if its
    // entries are good.
    QTest::newRow("no id") << QStringLiteral(R"({"title":"t","vlessStatics":[%1]})").arg(good) << -1;
    QTest::newRow("title a number") << R"({"id":"a","title":3,"vlessStatics":[]})" << -1;
    QTest::newRow("subscriptionLink a number") << R"({"id":"a","title":"t","subscriptionLink":1})" << -1;
    // An absent list means no entries, but one of the wrong type drops the key.
    QTest::newRow("vlessStatics an object") << R"({"id":"a","title":"t","vlessStatics":{}})" << -1;
    QTest::newRow("not an object") << R"(["a"])" << -1;
}

void TstKeyRecords::keyFromJson()
{
    QFETCH(QString, json);
    QFETCH(int, entries);
    const VpnKeyPtr key = VpnKeyNew::fromJson(OrderedJson::parse(json.toStdString()));
    if (entries < 0) {
        QVERIFY(!key);
        return;
    }
    QVERIFY(key);
    // The rows that load all use this id, so it can be checked here without a column of its own.
    QCOMPARE(key->id, QStringLiteral("a"));
    QCOMPARE(int(key->vlessStatics.size()), entries);
    // These two are runtime choices and not part of the stored form, so they are unset after
    // loading.
    QVERIFY(!key->autoVlessStatic && !key->currentVlessStatic);
    // Writing it again gives what was read, less the dropped entries.
    QVERIFY(VpnKeyNew::fromJson(key->toJson())->toJson() == key->toJson());
}

// The first line counts the stored entries, the last one those kept: two and one, since the second
// entry has its port as a string. The entry's own error comes between them.
void TstKeyRecords::keyFromJsonDebugLines()
{
    OrderedJson badPort = storedEntry();
    badPort["port"] = "1";
    OrderedJson key = OrderedJson::parse(R"({"id":"a","title":"Work","subscriptionLink":null})");
    key["vlessStatics"] = OrderedJson::array({storedEntry(), badPort});
    // Starts after the input is ready, so the captured lines come from loading the key alone.
    DebugCapture capture(DebugCapture::Echo::Off);
    QVERIFY(VpnKeyNew::fromJson(key));
    QCOMPARE(
        DebugCapture::lines(),
        QStringList({"=== VpnKey \"Work\" loading (2 statics) ===", "VlessStaticNew.fromJson: error=\"port\" is not an integer",
                     "=== VpnKey \"Work\" loaded: 1 statics kept ==="}));
}

// The older key form needs a title and an access member. The other members are optional, and one
// of the wrong type is passed over.
void TstKeyRecords::legacyKeyFromJson_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("read");
    QTest::addColumn<QString>("base64");

    QTest::newRow("full") << R"({"id":null,"title":"Old","access":"vless://x","initIsAuto":"true",
        "initCurrentVlessStaticTitle":null,"sni":null,"base64":"dmxlc3M=","lastLocationWin":"Germany"})"
                          << true << "dmxlc3M=";
    QTest::newRow("only title and access") << R"({"title":"Old","access":"x"})" << true << "";
    // lastLocationWin is a number here, yet the key loads and base64 is still read. In the newer
    // form a subscriptionLink that is a number drops the key.
    QTest::newRow("a stray member does not cost the key")
        << R"({"title":"Old","access":"x","lastLocationWin":5,"base64":"QQ=="})" << true << "QQ==";
    QTest::newRow("no access") << R"({"title":"Old","base64":"QQ=="})" << false << "";
    QTest::newRow("title not a string") << R"({"title":1,"access":"x"})" << false << "";
    QTest::newRow("not an object") << R"("x")" << false << "";
}

void TstKeyRecords::legacyKeyFromJson()
{
    QFETCH(QString, json);
    QFETCH(bool, read);
    QFETCH(QString, base64);
    const std::optional<VpnKey> k = VpnKey::fromJson(OrderedJson::parse(json.toStdString()));
    // Returns the record itself in an optional, unlike the newer form, which gives a shared
    // pointer.
    QCOMPARE(k.has_value(), read);
    if (read) {
        QCOMPARE(k->title, QStringLiteral("Old"));
        // An absent base64 and an empty one look the same here, so the row with only title and
        // access expects "".
        QCOMPARE(k->base64.value_or(QString()), base64);
    }
}

TOVRA_TEST_MAIN(TstKeyRecords)
#include "tst_key_records.moc"
