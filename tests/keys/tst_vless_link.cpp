// The VLESS link parser: accepted links, defaults, fragment reading, query
// decoding, silent rejections, and the stored form of what it makes.
#include "debug_capture.h"
#include "test_support.h"

#include "keys/vpn_key.h"

#include <QUuid>

#include <nlohmann/json.hpp>

using namespace tovra;
using tovra::test::DebugCapture;

// Checks what the VLESS link parser makes of a share link. Accepted links go through
// fromStaticLink and toJson, and the result is compared with the members each row names, then read
// back with fromJson and compared with the original. Refused links must give an empty pointer.
// Most links are built by one helper from a fixed user id, so a row shows little more than the
// part under test. Two last tests cover the generated tag and the debug output.
class TstVlessLink : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs a slot with the one named like it plus _data: parse_data() fills the rows,
    // then parse() runs once for each.
    void parse_data();
    void parse();
    void rejected_data();
    void rejected();
    void tagIsFreshRandomUuid();
    void debugLines();
};

namespace {

// The "reality" row repeats this id literally in its expected uuid, so both must change together.
const QString kUser = QStringLiteral("9f1c2b3a-4d5e-4f60-8a7b-1c2d3e4f5a6b");

// A complete REALITY link with `query` and `fragment`.
QString link(const QString &query, const QString &fragment = QStringLiteral("Germany 1"),
             const QString &authority = QStringLiteral("Srv.Example.NET:443"))
{
    // Nothing is escaped here: callers pass percent escapes themselves. Since '@', '?' and '#' are
    // put in every time, rows that need one of them absent write the whole link out.
    return QStringLiteral("vless://") + kUser + QLatin1Char('@') + authority + QLatin1Char('?') + query + QLatin1Char('#') +
           fragment;
}

// No value is empty, and the "reality without ..." rows are made by splitting this at '&', so each
// parameter must stay one name=value part.
const QString kReality = QStringLiteral("security=reality&sni=cdn.example&pbk=PUB&sid=0a&fp=firefox&type=tcp");

} // namespace

void TstVlessLink::parse_data()
{
    // The link, and members of the entry's stored form that must hold.
    QTest::addColumn<QString>("text");
    // A partial object: members not named here are not compared, so a row lists just what it is
    // about.
    QTest::addColumn<QString>("expected");

    // The one row that spells out nearly the whole entry, including which optional members are
    // null when the link lacks them. The host is given in mixed case and stored in lower case.
    QTest::newRow("reality") << link(kReality)
                             << R"({"title":"Germany 1","location":"Germany","address":"srv.example.net","port":443,
        "uuid":"9f1c2b3a-4d5e-4f60-8a7b-1c2d3e4f5a6b","sni":"cdn.example","security":"reality","publicKey":"PUB",
        "shortId":"0a","fingerprint":"firefox","flow":null,"type":"tcp","xhttpParams":null,"wsParams":null,"alpn":null,
        "fragmentParams":null,"muxConcurrency":null,"tags":[]})";
    // An empty sid is stored as an empty string, not null.
    QTest::newRow("no security is reality") << link(QStringLiteral("sni=s&pbk=P&sid=&fp=chrome&type=grpc"))
                                            << R"({"security":"reality","shortId":"","type":"grpc"})";
    QTest::newRow("unknown security is reality")
        << link(QStringLiteral("security=none&sni=s&pbk=P&sid=1&fp=chrome&type=tcp")) << R"({"security":"reality"})";
    QTest::newRow("empty pbk and sid accepted")
        << link(QStringLiteral("sni=s&pbk=&sid=&fp=chrome&type=tcp")) << R"({"publicKey":"","shortId":""})";
    // The security value is matched without regard to case. Under TLS the given pbk and sid are
    // dropped, and a missing fp becomes chrome, while REALITY refuses a link without fp.
    QTest::newRow("TLS in upper case") << link(QStringLiteral("security=TLS&sni=s.example&pbk=P&sid=1&type=tcp"))
                                       << R"({"security":"tls","sni":"s.example","publicKey":null,"shortId":null,
        "fingerprint":"chrome"})";
    // This and the next two rows walk the SNI fallback under TLS: sni, then the host parameter,
    // then the link's own host. An empty value counts as missing at each step.
    QTest::newRow("tls takes host when sni is missing")
        << link(QStringLiteral("security=tls&host=h.example&type=tcp")) << R"({"sni":"h.example"})";
    QTest::newRow("tls takes host when sni is empty")
        << link(QStringLiteral("security=tls&sni=&host=h.example&type=tcp")) << R"({"sni":"h.example"})";
    QTest::newRow("tls takes the link's host last")
        << link(QStringLiteral("security=tls&host=&type=tcp")) << R"({"sni":"srv.example.net"})";
    // With this row and the next, Germany wins whether it stands after or before Turkey, so the
    // position in the text does not decide. The title is rebuilt from the country and the number,
    // here "Germany" and "3".
    QTest::newRow("germany after turkey") << link(kReality, QStringLiteral("Turkey - Germany 3"))
                                          << R"({"location":"Germany","title":"Germany 3"})";
    QTest::newRow("turkey before germany in the text")
        << link(kReality, QStringLiteral("Germany via Turkey")) << R"({"location":"Germany","title":"Germany"})";
    // The escape stays as text, so the digits found are those of "%202" and the title's number is
    // 202, not 2.
    QTest::newRow("fragment not decoded") << link(kReality, QStringLiteral("Germany%202"))
                                          << R"({"location":"Germany","title":"Germany 202"})";
    QTest::newRow("first run of digits") << link(kReality, QStringLiteral("USA 12 node 7"))
                                         << R"({"location":"USA","title":"USA 12"})";
    QTest::newRow("country names are case-sensitive")
        << link(kReality, QStringLiteral("germany 1")) << R"({"location":null,"title":"germany 1"})";
    // Without a known country the title is not rebuilt: escape and number stay exactly as in the
    // link.
    QTest::newRow("no country keeps the raw fragment")
        << link(kReality, QStringLiteral("My%20box 5")) << R"({"location":null,"title":"My%20box 5"})";
    QTest::newRow("no fragment") << QStringLiteral("vless://u@h:1?") + kReality << R"({"title":"","tags":[]})";
    // Blanks inside the brackets are trimmed and tags left empty are dropped, so one of three
    // remains, and none shows in the title.
    QTest::newRow("tags") << link(kReality, QStringLiteral("Finland 2 [ fast ] [] [ ]"))
                          << R"({"tags":["fast"],"title":"Finland 2"})";
    QTest::newRow("two tags in order") << link(kReality, QStringLiteral("[b][a]")) << R"({"tags":["b","a"]})";
    // The value is decoded to "h2, ,http/1.1", split at commas, and the blank piece is dropped.
    // When no piece is left, as in the next two rows, the result is null and not an empty list.
    QTest::newRow("alpn") << link(kReality + QStringLiteral("&alpn=h2,%20,http/1.1")) << R"({"alpn":["h2","http/1.1"]})";
    QTest::newRow("alpn of blanks") << link(kReality + QStringLiteral("&alpn=,%20,")) << R"({"alpn":null})";
    QTest::newRow("alpn empty") << link(kReality + QStringLiteral("&alpn=")) << R"({"alpn":null})";
    // The member name "lenght" is spelled this way in the stored form, so it must be spelled the
    // same here. Unlike alpn, the pieces keep their blanks.
    QTest::newRow("fragmentation, untrimmed") << link(kReality + QStringLiteral("&fragment=tlshello,%2010-20%20,5"))
                                              << R"({"fragmentParams":{"packets":"tlshello","lenght":" 10-20 ","interval":"5"}})";
    // Exactly three pieces are needed. Another count gives null but does not refuse the link.
    QTest::newRow("fragmentation with two parts")
        << link(kReality + QStringLiteral("&fragment=tlshello,10")) << R"({"fragmentParams":null})";
    QTest::newRow("fragmentation with four parts")
        << link(kReality + QStringLiteral("&fragment=a,b,c,d")) << R"({"fragmentParams":null})";
    // A missing or empty port is stored as 0, whereas a malformed or too large one refuses the
    // link, as the rejected rows show.
    QTest::newRow("no port") << link(kReality, QStringLiteral("x"), QStringLiteral("h.example")) << R"({"port":0})";
    QTest::newRow("empty port") << link(kReality, QStringLiteral("x"), QStringLiteral("h.example:")) << R"({"port":0})";
    // The brackets are removed and the hex digits put in lower case.
    QTest::newRow("IPv6 host") << link(kReality, QStringLiteral("x"), QStringLiteral("[2001:DB8::1]:8443"))
                               << R"({"address":"2001:db8::1","port":8443})";
    QTest::newRow("IPv4 host") << link(kReality, QStringLiteral("x"), QStringLiteral("203.0.113.7:1"))
                               << R"({"address":"203.0.113.7"})";
    QTest::newRow("no user info") << QStringLiteral("vless://h:1?") + kReality << R"({"uuid":"","address":"h"})";
    QTest::newRow("mux") << link(kReality + QStringLiteral("&muxConcurrency=8")) << R"({"muxConcurrency":8})";
    // The sign is accepted and no lower limit applies. The rows after this one show that text
    // which is not wholly a number in range gives null and leaves the link accepted.
    QTest::newRow("mux negative") << link(kReality + QStringLiteral("&muxConcurrency=-1")) << R"({"muxConcurrency":-1})";
    QTest::newRow("mux with a letter") << link(kReality + QStringLiteral("&muxConcurrency=8a")) << R"({"muxConcurrency":null})";
    QTest::newRow("mux with a blank") << link(kReality + QStringLiteral("&muxConcurrency=%208")) << R"({"muxConcurrency":null})";
    QTest::newRow("mux empty") << link(kReality + QStringLiteral("&muxConcurrency=")) << R"({"muxConcurrency":null})";
    QTest::newRow("mux too large") << link(kReality + QStringLiteral("&muxConcurrency=99999999999"))
                                   << R"({"muxConcurrency":null})";
    QTest::newRow("flow") << link(kReality + QStringLiteral("&flow=xtls-rprx-vision")) << R"({"flow":"xtls-rprx-vision"})";
    // Present but empty is kept as "", distinct from the null of a link without flow.
    QTest::newRow("empty flow") << link(kReality + QStringLiteral("&flow=")) << R"({"flow":""})";
    QTest::newRow("xhttp") << link(QStringLiteral("sni=s&pbk=P&sid=1&fp=chrome&type=xhttp&mode=auto&path=%2Fsub"))
                           << R"({"type":"xhttp","xhttpParams":{"mode":"auto","path":"/sub"},"wsParams":null})";
    // The two parameters must be present but may be empty; leaving either out refuses the link.
    QTest::newRow("xhttp with empty mode and path") << link(QStringLiteral("sni=s&pbk=P&sid=1&fp=chrome&type=xhttp&mode=&path="))
                                                    << R"({"xhttpParams":{"mode":"","path":""}})";
    QTest::newRow("ws defaults") << link(QStringLiteral("sni=s.example&pbk=P&sid=1&fp=chrome&type=ws"))
                                 << R"({"wsParams":{"path":"/","host":"s.example"},"xhttpParams":null})";
    // Neither sni nor host is given, so the SNI falls back to the link's host, and the WebSocket
    // host takes that result. The SNI must therefore be settled before the WebSocket settings.
    QTest::newRow("ws defaults to the chosen sni")
        << link(QStringLiteral("security=tls&type=ws")) << R"({"wsParams":{"path":"/","host":"srv.example.net"}})";
    // The host parameter has two uses: here sni is given, so host serves just the WebSocket
    // settings.
    QTest::newRow("ws given") << link(QStringLiteral("security=tls&sni=s&type=ws&path=%2Fws&host=cdn.example"))
                              << R"({"sni":"s","wsParams":{"path":"/ws","host":"cdn.example"}})";
    // The defaults replace absent parameters, not empty ones.
    QTest::newRow("ws present but empty") << link(QStringLiteral("security=tls&sni=s&type=ws&path=&host="))
                                          << R"({"wsParams":{"path":"","host":""}})";
    // "XHTTP" is kept as written but not treated as xhttp, so the missing mode and path do not
    // refuse the link.
    QTest::newRow("type names compared exactly")
        << link(QStringLiteral("security=tls&sni=s&type=XHTTP")) << R"({"type":"XHTTP","xhttpParams":null})";
    QTest::newRow("empty type accepted") << link(QStringLiteral("security=tls&sni=s&type=")) << R"({"type":""})";
    QTest::newRow("plus is a space") << link(QStringLiteral("security=tls&sni=a+b&type=tcp")) << R"({"sni":"a b"})";
    // "%zz" has no hex digits and "%4" is cut short, so both stay as plain text.
    QTest::newRow("stray percent stays") << link(QStringLiteral("security=tls&sni=a%zz%4&type=tcp")) << R"({"sni":"a%zz%4"})";
    QTest::newRow("escaped UTF-8") << link(QStringLiteral("security=tls&sni=%D1%8F&type=tcp")) << R"({"sni":"я"})";
    QTest::newRow("later value wins") << link(QStringLiteral("security=tls&sni=first&type=tcp&sni=second"))
                                      << R"({"sni":"second"})";
    QTest::newRow("part starting with = ignored") << link(QStringLiteral("security=tls&=x&sni=s&type=tcp")) << R"({"sni":"s"})";
    QTest::newRow("part without = is empty") << link(QStringLiteral("security=tls&sni=s&type")) << R"({"type":""})";
    // "%73" is the letter s: names are decoded before they are looked up, just as values are.
    QTest::newRow("escaped names") << link(QStringLiteral("security=tls&%73ni=s&type=tcp")) << R"({"sni":"s"})";
    // "SNI" is not recognised, so the SNI comes from host.
    QTest::newRow("names are case-sensitive") << link(QStringLiteral("security=tls&SNI=big&host=h&type=tcp")) << R"({"sni":"h"})";
    QTest::newRow("path before the query") << QStringLiteral("vless://u@h:1/some/path?") + kReality
                                           << R"({"address":"h","port":1})";
    QTest::newRow("comment after a space") << link(kReality, QStringLiteral("Sweden 4 my comment"))
                                           << R"({"title":"Sweden 4","location":"Sweden"})";
}

void TstVlessLink::parse()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const VlessStaticPtr e = VlessStaticNew::fromStaticLink(text);
    QVERIFY(e);
    // The link is kept exactly as given, even where the address was put in lower case.
    QCOMPARE(e->staticLink, text);
    QVERIFY(!e->ping);
    const OrderedJson stored = e->toJson();
    const OrderedJson wanted = OrderedJson::parse(expected.toStdString());
    // The comparison is by JSON type as well as value: a port stored as "443" would not equal 443.
    // On a mismatch the message names the member and shows what was stored.
    for (const auto &[k, v] : wanted.items())
        QVERIFY2(stored[k] == v, (k + " is " + stored[k].dump()).c_str());

    // What the parser makes survives the stored form unchanged.
    const VlessStaticPtr loaded = VlessStaticNew::fromJson(stored);
    QVERIFY(loaded);
    QVERIFY2(*loaded == *e, loaded->toJson().dump().c_str());
}

void TstVlessLink::rejected_data()
{
    QTest::addColumn<QString>("text");

    // Each pass drops one parameter from the full REALITY link. The '=' in the prefix makes the
    // whole name match. Security is not in the list because a link without it is still read as
    // REALITY.
    const QStringList reality = kReality.split(QLatin1Char('&'));
    for (const QString param : {"sni", "pbk", "sid", "fp", "type"}) {
        QStringList without = reality;
        without.removeIf([&](const QString &p) { return p.startsWith(param + QLatin1Char('=')); });
        QTest::addRow("reality without %s", qPrintable(param)) << link(without.join(QLatin1Char('&')));
    }
    // For REALITY an empty sni or fp refuses the link, though pbk and sid may be empty.
    QTest::newRow("reality with empty sni") << link(QStringLiteral("sni=&pbk=P&sid=1&fp=chrome&type=tcp"));
    QTest::newRow("reality with empty fp") << link(QStringLiteral("sni=s&pbk=P&sid=1&fp=&type=tcp"));
    QTest::newRow("tls without type") << link(QStringLiteral("security=tls&sni=s"));
    QTest::newRow("xhttp without mode") << link(QStringLiteral("security=tls&sni=s&type=xhttp&path=%2F"));
    QTest::newRow("xhttp without path") << link(QStringLiteral("security=tls&sni=s&type=xhttp&mode=auto"));
    QTest::newRow("no query") << QStringLiteral("vless://u@h:1#Germany");
    QTest::newRow("port not a number") << link(kReality, QStringLiteral("x"), QStringLiteral("h:44x"));
    QTest::newRow("port out of range") << link(kReality, QStringLiteral("x"), QStringLiteral("h:70000"));
    QTest::newRow("space in host") << link(kReality, QStringLiteral("x"), QStringLiteral("my host:1"));
    QTest::newRow("two @") << link(kReality, QStringLiteral("x"), QStringLiteral("a@b@h:1"));
    QTest::newRow("bad IPv6") << link(kReality, QStringLiteral("x"), QStringLiteral("[zz::1]:1"));
    QTest::newRow("unclosed IPv6") << link(kReality, QStringLiteral("x"), QStringLiteral("[::1:1"));
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue it. This refuses the link,
    // unlike a malformed escape, which stays as text.
    QTest::newRow("escape that is not UTF-8") << link(QStringLiteral("security=tls&sni=%C3%28&type=tcp"));
    QTest::newRow("no scheme") << QStringLiteral("://u@h:1?") + kReality;
    // Without a server the entry is useless, and a TLS one would have no SNI,
    // which the key store drops when it reads the keys again.
    QTest::newRow("no host, tls") << QStringLiteral("vless://u@:443?security=tls&type=tcp#Germany");
    QTest::newRow("no host, reality") << QStringLiteral("vless://u@:443?") + kReality;
    // With a single slash, "u@h:1" belongs to the path, so the link has no host.
    QTest::newRow("no authority") << QStringLiteral("vless:/u@h:1?security=tls&type=tcp");
    QTest::newRow("empty") << QString();
}

void TstVlessLink::rejected()
{
    QFETCH(QString, text);
    QVERIFY(!VlessStaticNew::fromStaticLink(text));
}

void TstVlessLink::tagIsFreshRandomUuid()
{
    // The same text is parsed twice, so a tag derived from the link would be equal in both entries
    // and fail below.
    const VlessStaticPtr a = VlessStaticNew::fromStaticLink(link(kReality));
    const VlessStaticPtr b = VlessStaticNew::fromStaticLink(link(kReality));
    QVERIFY(a && b);
    QVERIFY(a->tag != b->tag);
    for (const QString &tag : {a->tag, b->tag}) {
        // 32 hex digits and four hyphens: the tag is written without braces.
        QCOMPARE(tag.size(), 36);
        QCOMPARE(QUuid::fromString(tag).version(), QUuid::Random);
        QCOMPARE(QUuid::fromString(tag).variant(), QUuid::DCE);
    }
}

void TstVlessLink::debugLines()
{
    // Must exist before the first parse, as the exact list below counts the lines from all four
    // links.
    DebugCapture capture(DebugCapture::Echo::Off);
    // Accepted: only the "test params" line.
    QVERIFY(VlessStaticNew::fromStaticLink(link(kReality + QStringLiteral("&muxConcurrency=4x"))));
    QVERIFY(VlessStaticNew::fromStaticLink(link(kReality)));
    // Silent rejection, then a broken link.
    QVERIFY(!VlessStaticNew::fromStaticLink(link(QStringLiteral("security=tls&sni=s"))));
    // The user id is put in the host as well, so an error message quoting either the user part or
    // the host would be caught by the last check.
    QVERIFY(!VlessStaticNew::fromStaticLink(link(kReality, QStringLiteral("x"), kUser + QStringLiteral(".example:port"))));
    // The mux value is logged as text before conversion, hence "4x", and an absent one as null.
    // The third link leaves no line at all.
    QCOMPARE(DebugCapture::lines(), QStringList({"test params: 4x", "test params: null", "staticLink error: invalid port"}));
    QVERIFY(DebugCapture::noneContains(kUser));
}

// The class has Q_OBJECT and is defined in a .cpp file, so the moc output has to be included after
// it.
TOVRA_TEST_MAIN(TstVlessLink)
#include "tst_vless_link.moc"
