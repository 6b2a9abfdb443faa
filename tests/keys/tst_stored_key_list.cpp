// Reading the stored key list piece by piece: for any text, readStoredKeys()
// must give what parsing with the JSON library and VpnKeyNew::fromJson() on
// each element gives (keys, every field, and the debug lines, the entries'
// ones when the entries are first used); where the library refuses the
// text as a whole, the keys read must be those the library reads from each
// element alone. The writer must give the library's compact text, and keep
// unchanged keys and unreadable elements byte for byte.
#include "debug_capture.h"
#include "test_store.h"
#include "test_support.h"

#include "core/preferences.h"
#include "keys/stored_keys_writer.h"
#include "keys/vpn_key.h"
#include "keys/vpn_keys_provider.h"

#include <QRandomGenerator>

#include <nlohmann/json.hpp>

using namespace tovra;
using tovra::test::DebugCapture;

class TstStoredKeyList : public QObject {
    Q_OBJECT

    // The preference store of the run (made before and gone after the objects that read it).
    test::TestStore prefs;
private slots:
    void sameAsTheLibrary_data();
    void sameAsTheLibrary();
    void nestingBound();
    void sameAsTheLibraryForEscapesAtEveryPosition();
    void sameAsTheLibraryForDamagedLists();
    void sameAsTheLibraryForLongLists();
    void badKeyAmongGoodOnes_data();
    void badKeyAmongGoodOnes();
    void entriesReadAtFirstUse();
    void typicalListReadsBack();
    void writerMatchesTheLibrary();
    void unchangedKeysWrittenBackByteForByte();
    void savesLeaveHeldTextsAlone();
};

namespace {

// Every field of a key, with null strings told apart from empty ones.
QString describe(const std::optional<QString> &s)
{
    if (!s)
        return QStringLiteral("<none>");
    // The quotes also keep a text that happens to read <null> from looking like the marker.
    return s->isNull() ? QStringLiteral("<null>") : QLatin1Char('"') + *s + QLatin1Char('"');
}

// Gives ["h2","1"] for two strings and [] for an empty list. A null string inside the list shows
// as <null>, as it does for a single field.
QString describe(const QStringList &list)
{
    QStringList parts;
    for (const QString &s : list)
        parts << describe(std::optional(s));
    return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
}

// Turns an entry into one line with its fields in a fixed order, joined by '|'. A new field of the
// entry has to be added here as well, or the comparisons built on this text won't notice a
// difference in it.
QString describe(const VlessStaticNew &e)
{
    QStringList f;
    f << describe(std::optional(e.staticLink)) << describe(std::optional(e.tag)) << describe(std::optional(e.title))
      << (e.location ? location(*e.location) : QStringLiteral("<none>")) << describe(std::optional(e.address))
      << QString::number(e.port) << describe(std::optional(e.uuid)) << describe(std::optional(e.sni))
      << describe(std::optional(e.security)) << describe(e.publicKey) << describe(e.shortId)
      << describe(std::optional(e.fingerprint)) << describe(e.flow) << describe(std::optional(e.type));
    f << (e.xhttpParams ? describe(QStringList{e.xhttpParams->mode, e.xhttpParams->path}) : QStringLiteral("<none>"));
    f << (e.wsParams ? describe(QStringList{e.wsParams->path, e.wsParams->host}) : QStringLiteral("<none>"));
    f << (e.alpn ? describe(*e.alpn) : QStringLiteral("<none>"));
    f << (e.fragmentParams
              ? describe(QStringList{e.fragmentParams->packets, e.fragmentParams->length, e.fragmentParams->interval})
              : QStringLiteral("<none>"));
    f << (e.muxConcurrency ? QString::number(*e.muxConcurrency) : QStringLiteral("<none>")) << describe(e.tags);
    return f.join(QLatin1Char('|'));
}

QString describe(const VpnKeyNew &k)
{
    QString text = describe(std::optional(k.id)) + QLatin1Char('|') + describe(std::optional(k.title)) + QLatin1Char('|') +
                   describe(k.subscriptionLink);
    for (const VlessStaticPtr &e : k.vlessStatics)
        text += QStringLiteral("\n  ") + describe(*e);
    return text;
}

// Nesting depth of a JSON text as the library's event parser sees it; -1
// when the text is not JSON.
class Depth : public nlohmann::json_sax<OrderedJson> {
public:
    // Returning true tells the parser to go on. Scalars and member names don't alter the depth, so
    // their callbacks do nothing else.
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t &) override { return true; }
    bool string(string_t &) override { return true; }
    bool binary(binary_t &) override { return true; }
    bool start_object(std::size_t) override { return open(); }
    bool key(string_t &) override { return true; }
    // The comma operator drops the decremented value and returns true. Returning the counter
    // itself would give 0 at the outermost bracket, which the parser would take as a request to
    // stop.
    bool end_object() override { return --m_depth, true; }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return --m_depth, true; }
    // Returning false makes sax_parse() fail, and of() turns that into -1.
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

    template <class Text> static int of(const Text &text)
    {
        Depth d;
        return OrderedJson::sax_parse(text.begin(), text.end(), &d) ? d.m_max : -1;
    }

private:
    bool open()
    {
        // The increment comes first so that the container being opened is counted: the first
        // bracket raises m_max from 0 to 1. m_max never falls, while m_depth returns to 0 by the
        // end of a complete text.
        m_max = std::max(m_max, ++m_depth);
        return true;
    }
    int m_depth = 0;
    int m_max = 0;
};

// The library's tree of a text nested at most `bound` deep; none otherwise.
template <class Text> std::optional<OrderedJson> libraryTree(const Text &text, int bound)
{
    const int depth = Depth::of(text);
    if (depth < 0 || depth > bound)
        return std::nullopt;
    return OrderedJson::parse(text.begin(), text.end(), nullptr, false);
}

// What a reading gives: the keys, the lines written while the list is read
// and those written when each key's entries are first used.
struct Outcome {
    bool isList = false;
    QStringList keys;
    QStringList startLines;
    QStringList entryLines;
};

Outcome byLibrary(const OrderedJson &list)
{
    Outcome o;
    o.isList = true;
    for (const OrderedJson &element : list) {
        DebugCapture capture(DebugCapture::Echo::Off);
        if (VpnKeyPtr key = VpnKeyNew::fromJson(element)) {
            o.keys << describe(*key);
            o.entryLines << DebugCapture::lines();
        } else {
            // A key that is dropped has no entries to use: its error alone.
            o.startLines << DebugCapture::startingWith(QStringLiteral("VpnKeyNew.fromJson: error="));
        }
    }
    return o;
}

Outcome byReader(const std::optional<StoredKeyList> &list, const QStringList &startLines)
{
    Outcome o;
    o.isList = bool(list);
    o.startLines = startLines;
    if (!list)
        return o;
    DebugCapture capture(DebugCapture::Echo::Off);
    for (const VpnKeyPtr &k : list->keys)
        o.keys << describe(*k);
    o.entryLines = DebugCapture::lines();
    return o;
}

void compareReaders(const QByteArray &text)
{
    std::optional<StoredKeyList> read;
    QStringList startLines;
    {
        DebugCapture capture(DebugCapture::Echo::Off);
        read = readStoredKeys(text);
        startLines = DebugCapture::lines();
    }
    const Outcome got = byReader(read, startLines);
    const QByteArray shown = text.size() > 300 ? text.left(300) + "..." : text;
    const std::optional<OrderedJson> whole = libraryTree(text, kMaxStoredNesting);
    if (whole && whole->is_array() && !whole->is_discarded()) {
        const Outcome expected = byLibrary(*whole);
        QVERIFY2(got.isList, shown.constData());
        QCOMPARE(got.keys, expected.keys);
        QCOMPARE(got.startLines, expected.startLines);
        QCOMPARE(got.entryLines, expected.entryLines);
        return;
    }
    if (!read)
        return;
    // The library refuses the text as a whole: each key read must be what
    // the library reads from its element alone (within the bound, the list
    // counting one), and each element kept as unreadable gives no key so.
    QCOMPARE(qsizetype(read->keys.size()), got.keys.size());
    for (std::size_t i = 0; i < read->keys.size(); ++i) {
        QVERIFY(read->keys[i]->stored);
        const std::optional<OrderedJson> alone = libraryTree(read->keys[i]->stored->text.view(), kMaxStoredNesting - 1);
        QVERIFY2(alone && !alone->is_discarded(), shown.constData());
        DebugCapture capture(DebugCapture::Echo::Off);
        const VpnKeyPtr key = VpnKeyNew::fromJson(*alone);
        QVERIFY2(key, shown.constData());
        QCOMPARE(got.keys.at(qsizetype(i)), describe(*key));
    }
    for (const StoredText &t : read->unreadable) {
        const std::optional<OrderedJson> alone = libraryTree(t.view(), kMaxStoredNesting - 1);
        DebugCapture capture(DebugCapture::Echo::Off);
        QVERIFY2(!alone || alone->is_discarded() || !VpnKeyNew::fromJson(*alone), shown.constData());
    }
}

// The base entry for nearly every text here, and other code leans on its exact form. entryWith()
// looks for names followed directly by a colon, so there must be no white space there; the link
// repeats the sni member, which the "sni recovered" row cuts out; and "Germany 1" stands in both
// link and title, which sharedListsHoldNoEntrysTexts() replaces.
const char kEntry[] =
    R"({"staticLink":"vless://11111111-2222-4333-8444-555555555555@srv.example.net:8443?security=reality&sni=cdn.example&pbk=PUB&sid=0a&fp=chrome&type=tcp#Germany 1",)"
    R"("tag":"0b7f3e52-4a55-4d4c-9c71-3c3c0e5f1a20","title":"Germany 1","location":"Germany","address":"srv.example.net",)"
    R"("port":8443,"uuid":"11111111-2222-4333-8444-555555555555","sni":"cdn.example","security":"reality","publicKey":"PUB",)"
    R"("shortId":"0a","fingerprint":"chrome","flow":null,"type":"tcp","xhttpParams":{"mode":"auto","path":"/x"},"wsParams":null,)"
    R"("alpn":["h2","http/1.1"],"fragmentParams":null,"muxConcurrency":null,"tags":["fast"]})";

// The entry with one member's value replaced (the member is added when absent).
QByteArray entryWith(const QByteArray &member, const QByteArray &value)
{
    QByteArray e(kEntry);
    // With the quotes and the colon, looking for tag can't stop at tags or at a word inside the
    // link. The first match counts, so a name such as path would be found inside xhttpParams.
    const QByteArray name = '"' + member + "\":";
    const qsizetype at = e.indexOf(name);
    // An absent member goes in at the end: the closing brace is dropped, then a comma, the member
    // and a new brace are added.
    if (at < 0)
        return e.left(e.size() - 1) + ',' + name + value + '}';
    const qsizetype from = at + name.size();
    // The old value ends at the next member (or the end): good enough for
    // the plain values of kEntry.
    qsizetype to = from;
    // Counts brackets opened inside the old value. For alpn, '[' makes it 1, the comma between the
    // two strings is passed over, ']' brings it back to 0, and the next comma ends the value.
    int depth = 0;
    // Commas and brackets inside a string don't count, and a backslash skips the character after
    // it, so an escaped quote doesn't end the string.
    bool inString = false;
    for (; to < e.size(); ++to) {
        const char c = e[to];
        if (inString) {
            if (c == '\\')
                ++to;
            else if (c == '"')
                inString = false;
            continue;
        }
        // In the bracket test below, depth is compared before it is lowered: at 0 the bracket
        // belongs to the entry itself, as after tags, the last member, and ends the value;
        // otherwise it closes something inside the value.
        if (c == '"')
            inString = true;
        else if (c == '{' || c == '[')
            ++depth;
        else if ((c == '}' || c == ']') && depth-- == 0)
            break;
        else if (c == ',' && depth == 0)
            break;
    }
    // The value goes in byte for byte and needn't be valid JSON or a single value. Passing
    // 1,"port":"x" for port, for instance, yields an entry with two port members.
    return e.left(from) + value + e.mid(to);
}

// The title is raw JSON and brings its own quotes, so a number or an object can stand there too.
// The entries are one text, already joined by commas.
QByteArray keyWith(const QByteArray &entries, const QByteArray &title = "\"K\"")
{
    return R"({"id":"k1","title":)" + title + R"(,"subscriptionLink":null,"vlessStatics":[)" + entries + "]}";
}

// A list with one key, so the members of an entry lie four levels deep: list, key, entries, entry.
// The nesting rows below count on that.
QByteArray listOf(const QByteArray &entries)
{
    return '[' + keyWith(entries) + ']';
}

} // namespace

void TstStoredKeyList::sameAsTheLibrary_data()
{
    // Only the text is given; what it should yield is worked out by the library at run time. A new
    // case is therefore one row, with no expected value to write by hand.
    QTest::addColumn<QByteArray>("text");
    const QByteArray entry(kEntry);

    QTest::newRow("typical") << listOf(entry + ',' + entry);
    QTest::newRow("empty list") << QByteArray("[]");
    // A null byte array: begin and end are the same, and the readers must take that as unreadable,
    // not as an empty list.
    QTest::newRow("empty text") << QByteArray();
    QTest::newRow("white space only") << QByteArray(" \n");
    QTest::newRow("null") << QByteArray("null");
    QTest::newRow("an object") << QByteArray("{}");
    QTest::newRow("a number") << QByteArray("5");
    // The text is a valid list, so it must be accepted as one; which elements become keys is for
    // fromJson() to say.
    QTest::newRow("elements of every kind") << QByteArray(R"([5,"x",null,true,[],{},-1,0.5])");
    QTest::newRow("white space everywhere") << QByteArray(
        " \t\r\n[ {\"id\" :\"a\" , \"title\":\t\"t\",\r\n\"vlessStatics\" : [ ] } ]\n ");
    QTest::newRow("unclosed") << listOf(entry).chopped(1);
    QTest::newRow("trailing comma") << QByteArray("[") + keyWith(entry) + ",]";
    QTest::newRow("trailing comma in an object") << QByteArray(R"([{"id":"a","title":"t",}])");
    QTest::newRow("trailing text") << listOf(entry) + "x";
    QTest::newRow("two values") << listOf(entry) + " []";
    QTest::newRow("missing colon") << QByteArray(R"([{"id" "a"}])");
    QTest::newRow("single quotes") << QByteArray("[{'id':'a'}]");
    QTest::newRow("comment") << QByteArray("[/* c */]");
    // The library skips a complete UTF-8 mark at the start of a text but refuses the first two
    // bytes of one, so this row and the next end differently.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF") + listOf(entry);
    QTest::newRow("half a byte-order mark") << QByteArray("\xEF\xBB") + listOf(entry);
    QTest::newRow("bad literal") << QByteArray("[nul]");
    QTest::newRow("literal run on") << QByteArray("[nullx]");
    QTest::newRow("capital literal") << QByteArray("[True]");

    // Member names given twice: the last value holds, wherever it stands.
    QTest::newRow("title twice") << QByteArray(R"([{"id":"a","title":"first","vlessStatics":[],"title":"second"}])");
    // The entry gets "port":1 and then "port":"x". A reader that keeps the first usable value
    // would accept what the library's tree, holding only the last one, doesn't offer.
    QTest::newRow("port twice, bad last") << listOf(entryWith("port", "1,\"port\":\"x\""));
    QTest::newRow("port twice, good last") << listOf(entryWith("port", "\"x\",\"port\":2"));
    QTest::newRow("escaped member name") << QByteArray(R"([{"id":"a","t\u0069tle":"escaped","vlessStatics":[]}])");
    // The decoded name is title followed by a NUL. It is a different name, though a comparison
    // that stops at the NUL would take it for title.
    QTest::newRow("member name with a NUL") << QByteArray(R"([{"id":"a","title\u0000":"x","title":"t"}])");

    // Strings.
    QTest::newRow("escapes") << listOf(entryWith("title", R"("q\"b\\s\/ \b\f\n\r\t \u00e9\u20AC\ud83d\ude80 \u0000 end")"));
    // The last character, F4 8F BF BF, is U+10FFFF, the highest code point there is; the row
    // "beyond U+10FFFF" has the one after it, F4 90 80 80.
    QTest::newRow("raw UTF-8") << listOf(entryWith("title", "\"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9A\x80 \xF4\x8F\xBF\xBF\""));
    QTest::newRow("lone high surrogate") << listOf(entryWith("title", R"("a\ud800b")"));
    QTest::newRow("lone low surrogate") << listOf(entryWith("title", R"("a\udc00b")"));
    QTest::newRow("high surrogate then letter escape") << listOf(entryWith("title", R"("\ud800\u0041")"));
    QTest::newRow("bad escape") << listOf(entryWith("title", R"("\x41")"));
    QTest::newRow("short unicode escape") << listOf(entryWith("title", R"("\u12")"));
    // JSON forbids raw characters below 0x20 in strings but allows 0x7F, so this row makes the
    // text unreadable and the next one doesn't.
    QTest::newRow("raw control character") << listOf(entryWith("title", "\"a\x01z\""));
    QTest::newRow("raw DEL") << listOf(entryWith("title", "\"a\x7Fz\""));
    QTest::newRow("invalid byte") << listOf(entryWith("title", "\"a\xFFz\""));
    // C0 AF spells '/' in two bytes where one is enough, and ED A0 80 in the next row spells the
    // surrogate U+D800. Valid UTF-8 has neither, although both follow its pattern of lead and
    // continuation bytes.
    QTest::newRow("overlong slash") << listOf(entryWith("title", "\"\xC0\xAF\""));
    QTest::newRow("encoded surrogate") << listOf(entryWith("title", "\"\xED\xA0\x80\""));
    QTest::newRow("beyond U+10FFFF") << listOf(entryWith("title", "\"\xF4\x90\x80\x80\""));
    // The closing quote stands where the third byte is due; a reader that skips by the length in
    // the lead byte would run past the end of the string.
    QTest::newRow("truncated sequence") << listOf(entryWith("title", "\"\xE2\x82\""));
    QTest::newRow("empty strings") << listOf(entryWith("title", "\"\"") + ',' + entryWith("sni", "\"\""));
    // 70 plain characters on each side of the escape, so there are whole sixteen-byte blocks
    // before it and after it.
    QTest::newRow("long escaped string") << listOf(
        entryWith("title", '"' + QByteArray(70, 'a') + "\\\"" + QByteArray(70, 'b') + '"'));

    // Numbers.
    QTest::newRow("port as a fraction") << listOf(entryWith("port", "443.0"));
    QTest::newRow("port with an exponent") << listOf(entryWith("port", "4E2"));
    QTest::newRow("port negative zero") << listOf(entryWith("port", "-0"));
    // One more than the largest 32-bit int, 2147483647; the next row is the largest value that
    // fits 64 unsigned bits.
    QTest::newRow("port beyond int") << listOf(entryWith("port", "2147483648"));
    QTest::newRow("port largest unsigned") << listOf(entryWith("port", "18446744073709551615"));
    // One past the 64-bit range the library keeps the number as a double, so the text stays
    // readable. 1e999 in the next row doesn't fit a double either, and the library refuses the
    // whole text.
    QTest::newRow("port beyond 64 bits") << listOf(entryWith("port", "18446744073709551616"));
    QTest::newRow("port beyond double") << listOf(entryWith("port", "1e999"));
    QTest::newRow("port with leading zero") << listOf(entryWith("port", "0443"));
    QTest::newRow("port with a plus") << listOf(entryWith("port", "+443"));
    QTest::newRow("port a bare minus") << listOf(entryWith("port", "-"));
    QTest::newRow("port ending in a dot") << listOf(entryWith("port", "443."));
    QTest::newRow("mux negative") << listOf(entryWith("muxConcurrency", "-8"));
    QTest::newRow("mux smallest int") << listOf(entryWith("muxConcurrency", "-2147483648"));
    // One below the smallest int. The two rows after it do the same at the edge of 64 bits, where
    // the library changes from an integer to a double.
    QTest::newRow("mux below int") << listOf(entryWith("muxConcurrency", "-2147483649"));
    QTest::newRow("mux smallest 64 bits") << listOf(entryWith("muxConcurrency", "-9223372036854775808"));
    QTest::newRow("mux below 64 bits") << listOf(entryWith("muxConcurrency", "-9223372036854775809"));
    QTest::newRow("mux true") << listOf(entryWith("muxConcurrency", "true"));

    // Values turned to text.
    QTest::newRow("title a number") << QByteArray("[") + keyWith(entry, "1.50") + "]";
    // Copying the bytes won't do here either: the white space has to go, and b is given twice.
    QTest::newRow("title an object") << QByteArray("[") + keyWith(entry, R"({"b" : 1, "a":[true,null,"\u00e9"],"b":2})") + "]";
    QTest::newRow("title false") << QByteArray("[") + keyWith(entry, "false") + "]";
    QTest::newRow("alpn of every kind") << listOf(
        entryWith("alpn", R"([1.0, -0, 1E+2, 12345678901234567890123, {"x":[ ]}, "h2", null, "\u00e9\n"])"));

    // Lists read the same from entry to entry, or not.
    QTest::newRow("alpn and tags changing") << listOf(
        entryWith("alpn", R"(["h2",1])") + ',' + entryWith("alpn", R"(["h2"])") + ',' + entryWith("alpn", R"(["h2",1])") + ',' +
        entryWith("tags", R"(["a"])") + ',' + entryWith("tags", R"(["a",1])") + ',' + entryWith("tags", R"(["a"])") + ',' +
        entryWith("tags", R"([ "a"])") + ',' + entryWith("tags", R"(["b"])") + ',' + entryWith("tags", "null") + ',' +
        entryWith("tags", "{}") + ',' + entryWith("tags", R"(["a"])"));

    // Transports and the recovered sni.
    QTest::newRow("transports") << listOf(
        entryWith("wsParams", R"({"host":"h"})") + ',' + entryWith("xhttpParams", R"({"mode":1,"path":"/"})") + ',' +
        entryWith("fragmentParams", R"({"packets":"1","lenght":"2","interval":"3"})") + ',' + entryWith("wsParams", "[]"));
    // Three cases: a null sni with the host still in the link, an empty sni with the host cut from
    // the link too, and an sni that is a number.
    QTest::newRow("sni recovered") << listOf(
        entryWith("sni", "null") + ',' + entryWith("sni", "\"\"").replace("sni=cdn.example&", "") + ',' + entryWith("sni", "5"));

    // Deep nesting in a member nobody reads.
    QTest::newRow("deep nesting") << listOf(entryWith("extra", QByteArray(200, '[') + QByteArray(200, ']')));
    // One bracket short, so the entry's closing brace comes where a ']' is due. Skipping an unread
    // member must still notice this and refuse the text.
    QTest::newRow("deep nesting unclosed") << listOf(entryWith("extra", QByteArray(200, '[') + QByteArray(199, ']')));
    // Past the nesting bound the key holding it is unreadable.
    const auto nested = [](int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); };
    // List, key, entries and entry take four levels, so the innermost bracket lies exactly at the
    // bound; the next row goes one deeper.
    QTest::newRow("nesting at the bound") << listOf(entryWith("extra", nested(kMaxStoredNesting - 4)));
    QTest::newRow("nesting past the bound") << listOf(entryWith("extra", nested(kMaxStoredNesting - 3)));
    // Four levels, alpn's own bracket and kMaxStoredNesting - 4 more make one past the bound, this
    // time in a member that is read rather than skipped.
    QTest::newRow("alpn past the bound") << listOf(entryWith("alpn", '[' + nested(kMaxStoredNesting - 4) + ']'));
    QTest::newRow("title nested 100,000 deep") << QByteArray("[") + keyWith(entry, nested(100000)) + "]";
    QTest::newRow("list nested 100,000 deep") << nested(100000);
    // Replacing each '{' by {"a": builds {"a":{"a":...1}}. It comes after a good entry, which must
    // not be returned from a text that is refused later on.
    QTest::newRow("objects nested 100,000 deep")
        << QByteArray("[") +
               keyWith(entry + ',' + QByteArray(100000, '{').replace("{", "{\"a\":") + "1" + QByteArray(100000, '}')) + "]";
}

// Run once for each row of the table; a failing row is reported under its name and the others
// still run.
void TstStoredKeyList::sameAsTheLibrary()
{
    QFETCH(QByteArray, text);
    compareReaders(text);
}

void TstStoredKeyList::nestingBound()
{
    // The list (1), a key (2), its entries (3), an entry (4), then the member.
    const auto withExtraDepth = [](int depth) {
        return listOf(entryWith("extra", QByteArray(depth - 4, '[') + QByteArray(depth - 4, ']')));
    };
    const std::optional<std::vector<VpnKeyPtr>> atBound = readStoredKeyList(withExtraDepth(kMaxStoredNesting));
    QVERIFY(atBound);
    QCOMPARE(atBound->size(), 1u);
    QCOMPARE(atBound->front()->vlessStatics.size(), 1u);
    const QByteArray past = withExtraDepth(kMaxStoredNesting + 1);
    const std::optional<StoredKeyList> beyond = readStoredKeys(past);
    QVERIFY(beyond);
    QVERIFY(beyond->keys.empty());
    QCOMPARE(beyond->unreadable.size(), 1u);
    QCOMPARE(QByteArray::fromStdString(std::string(beyond->unreadable.front().view())), past.mid(1).chopped(1));
    const std::optional<StoredKeyList> deep = readStoredKeys(QByteArray(1000000, '[') + QByteArray(1000000, ']'));
    QVERIFY(deep && deep->keys.empty() && deep->unreadable.size() == 1);
}

void TstStoredKeyList::sameAsTheLibraryForEscapesAtEveryPosition()
{
    // Strings of every length up to 40 with an escape or a multi-byte
    // character at every position: the reader looks at sixteen bytes at a time.
    const QList<QByteArray> specials = {"\\\"", "\\\\", "\\n", "\\u00e9", "\xC3\xA9", "\xF0\x9F\x9A\x80", "\x01", "\\ud800"};
    for (const QByteArray &special : specials) {
        // Length counts the plain characters around the special one. That makes 861 strings for
        // each special and 6888 comparisons in all.
        for (int length = 0; length <= 40; ++length) {
            // Runs up to and including length, so the special character also comes right before
            // the closing quote.
            for (int at = 0; at <= length; ++at) {
                const QByteArray title = '"' + QByteArray(at, 'a') + special + QByteArray(length - at, 'b') + '"';
                compareReaders(listOf(entryWith("title", title)));
                if (QTest::currentTestFailed())
                    return;
            }
        }
    }
}

void TstStoredKeyList::sameAsTheLibraryForDamagedLists()
{
    // A list of three keys damaged at random, the same way on every run.
    const QByteArray entry(kEntry);
    // Between them the three keys hold mixed lists, escapes, a negative port and a null sni, so
    // that damage can land in each of these.
    const QByteArray list = '[' + keyWith(entry + ',' + entryWith("alpn", "[1,\"h2\"]")) + ',' +
                            keyWith(entryWith("title", R"("\u00e9\"x")") + ',' + entryWith("tags", "[\"a\",2]"), "\"T\"") + ',' +
                            keyWith(entryWith("port", "-3") + ',' + entryWith("sni", "null")) + ']';
    // Mostly bytes that mean something in JSON, plus control bytes and bytes that break UTF-8. The
    // literal macro takes the length from the array, so the \x00 in the middle doesn't cut the
    // list short.
    const QByteArray bytes = QByteArrayLiteral("\"\\{}[],:0123456789-+.eEu \n\tntfl\x00\x1f\x7f\x80\xC3\xED\xF4\xFF");
    QRandomGenerator random(20240611);
    for (int round = 0; round < 3000; ++round) {
        QByteArray text = list;
        const int changes = 1 + int(random.bounded(3));
        for (int c = 0; c < changes; ++c) {
            // The position is drawn again for each change because the length may have altered. One
            // round removes at most twelve bytes, so the text can't become empty, which would
            // leave bounded() without a range.
            const auto at = qsizetype(random.bounded(int(text.size())));
            const char byte = bytes[qsizetype(random.bounded(int(bytes.size())))];
            switch (random.bounded(4)) {
            case 0:
                text[at] = byte;
                break;
            case 1:
                text.insert(at, byte);
                break;
            case 2:
                text.remove(at, 1 + qsizetype(random.bounded(4)));
                break;
            default: { // a piece of the text repeated elsewhere
                // From 0 to 39 bytes, and mid() stops at the end of the text, so the piece may be
                // shorter or empty; then the text stays as it is.
                const auto length = qsizetype(random.bounded(40));
                text.insert(qsizetype(random.bounded(int(text.size()))), text.mid(at, length));
            }
            }
        }
        compareReaders(text);
        if (QTest::currentTestFailed()) {
            // With the fixed seed, the round number is enough to reach the same damaged text
            // again.
            qWarning("round %d", round);
            return;
        }
    }
}

void TstStoredKeyList::sameAsTheLibraryForLongLists()
{
    // Keys, dropped entries, elements that are not keys and their debug
    // lines come out in the list's order, whatever the damage and wherever.
    const QByteArray entry(kEntry);
    QByteArray list = "[";
    for (int k = 0; k < 70; ++k) {
        if (k)
            list += ',';
        if (k % 17 == 5) {
            list += k % 2 ? "null" : "[\"not a key\"]";
            continue;
        }
        QByteArray entries;
        for (int i = 0; i < 8; ++i) {
            if (i)
                entries += ',';
            entries +=
                i == 3 && k % 3 == 0 ? entryWith("port", "\"x\"") : entryWith("title", '"' + QByteArray::number(k * 8 + i) + '"');
        }
        list += keyWith(entries, '"' + QByteArray::number(k) + '"');
    }
    list += ']';
    QVERIFY(list.size() > 300 * 1024);
    compareReaders(list);
    const std::optional<std::vector<VpnKeyPtr>> keys = readStoredKeyList(list);
    QVERIFY(keys);
    QCOMPARE(keys->size(), 66u);
    QCOMPARE(keys->back()->title, QStringLiteral("69"));

    QRandomGenerator random(20261215);
    const QByteArray bytes = QByteArrayLiteral("\"\\{}[],:0-e \x00\x80\xFF");
    for (int round = 0; round < 40; ++round) {
        QByteArray text = list;
        const auto at = qsizetype(random.bounded(int(text.size())));
        text[at] = bytes[qsizetype(random.bounded(int(bytes.size())))];
        compareReaders(text);
        if (QTest::currentTestFailed()) {
            qWarning("round %d, byte %lld", round, qlonglong(at));
            return;
        }
    }
}

void TstStoredKeyList::writerMatchesTheLibrary()
{
    // Every kind of character at every position of short strings; a lone
    // surrogate goes through Qt's conversion.
    VlessStaticPtr e = VlessStaticNew::fromJson(OrderedJson::parse(kEntry));
    QVERIFY(e);
    QStringList odd;
    for (int at = 0; at < 34; ++at) {
        for (const QString &c : {QStringLiteral("\""), QStringLiteral("\\"), QStringLiteral("\n"), QStringLiteral("\x01"),
                                 QStringLiteral("\x7f"), QStringLiteral("é"), QStringLiteral("🚀"), QString(QChar(0xD800))})
            odd << QString(at, QLatin1Char('a')) + c + QString(33 - at, QLatin1Char('b'));
    }
    auto key = std::make_shared<VpnKeyNew>();
    key->id = QStringLiteral("k");
    for (const QString &s : odd) {
        auto copy = std::make_shared<VlessStaticNew>(*e);
        copy->title = s;
        copy->staticLink = s + s;
        key->vlessStatics.push_back(copy);
    }
    const std::string text = storedKeyList({key});
    QCOMPARE(storedKeyListUtf8({key}), QByteArray::fromStdString(text));
    QCOMPARE(QString::fromStdString(text), QString::fromStdString(OrderedJson::array({key->toJson()}).dump()));
}

namespace {

// Builds the same keys on every call. Each entry is a separate copy with a title such as "Entry
// 1.0", so tests may change one without touching the rest or the base entry.
std::vector<VpnKeyPtr> someKeys(int count, int entries)
{
    std::vector<VpnKeyPtr> keys;
    const VlessStaticPtr e = VlessStaticNew::fromJson(OrderedJson::parse(kEntry));
    for (int k = 0; k < count; ++k) {
        auto key = std::make_shared<VpnKeyNew>();
        key->id = QStringLiteral("id-%1").arg(k);
        key->title = QStringLiteral("Key %1").arg(k);
        for (int i = 0; i < entries; ++i) {
            auto copy = std::make_shared<VlessStaticNew>(*e);
            copy->title = QStringLiteral("Entry %1.%2").arg(k).arg(i);
            key->vlessStatics.push_back(copy);
        }
        keys.push_back(key);
    }
    return keys;
}

QByteArray keyText(const QByteArray &id, const QByteArray &title, const QByteArray &entries)
{
    return R"({"id":")" + id + R"(","title":)" + title + R"(,"subscriptionLink":null,"vlessStatics":[)" + entries + "]}";
}

QByteArray storedValue(test::TestStore &prefs)
{
    return prefs->getUtf8(VpnKeysProvider::kStorageKey).value_or(QByteArray());
}

// Stores `text` as the key list and starts as the client does, from the file.
std::unique_ptr<VpnKeysProvider> startWith(test::TestStore &prefs, const QByteArray &text)
{
    prefs.reopen();
    if (!prefs->setUtf8(VpnKeysProvider::kStorageKey, text).ok())
        return nullptr;
    prefs.reopen();
    return std::make_unique<VpnKeysProvider>(*prefs);
}

QStringList titlesOf(const std::vector<VpnKeyPtr> &keys)
{
    QStringList titles;
    for (const VpnKeyPtr &k : keys)
        titles << k->title;
    return titles;
}

} // namespace

void TstStoredKeyList::badKeyAmongGoodOnes_data()
{
    QTest::addColumn<QByteArray>("bad");
    const QByteArray entry(kEntry);
    const auto nested = [](int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); };
    const auto withExtra = [&](const QByteArray &value) {
        return keyText("bad", "\"Bad\"", entry).chopped(1) + ",\"extra\":" + value + '}';
    };
    QTest::newRow("id of the wrong type") << QByteArray(R"({"id":5,"title":"Bad","vlessStatics":[]})");
    QTest::newRow("entries of the wrong type") << QByteArray(R"({"id":"bad","title":"Bad","vlessStatics":{}})");
    QTest::newRow("number out of range") << withExtra("165e-1222222222222222222222");
    QTest::newRow("number beyond double") << withExtra("1e999");
    QTest::newRow("nesting past the bound") << withExtra(nested(kMaxStoredNesting));
    QTest::newRow("nested 100,000 deep") << withExtra(nested(100000));
    QTest::newRow("objects nested 100,000 deep")
        << withExtra(QByteArray(100000, '{').replace("{", "{\"a\":") + "1" + QByteArray(100000, '}'));
    QTest::newRow("entry nested past the bound") << keyText("bad", "\"Bad\"", entryWith("extra", nested(kMaxStoredNesting)));
    QTest::newRow("bad literal in an entry") << keyText("bad", "\"Bad\"", entryWith("flow", "nul"));
    QTest::newRow("lone surrogate in the title") << keyText("bad", R"("Bad \ud800")", entry);
    QTest::newRow("a comma too many") << QByteArray(R"({"id":"bad","title":"Bad",})");
    QTest::newRow("not an object") << QByteArray(R"(["bad"])");
}

void TstStoredKeyList::badKeyAmongGoodOnes()
{
    // A key that cannot be read is left out of the list the screens see;
    // its text stays in the list as it was, at every save, and the keys
    // around it load.
    QFETCH(QByteArray, bad);
    const QByteArray first = keyText("g1", "\"Good 1\"", QByteArray(kEntry));
    const QByteArray last = keyText("g2", "\"Good 2\"", entryWith("title", "\"Other\""));
    const QByteArray text = '[' + first + ",\n " + bad + ',' + last + ']';

    const std::optional<StoredKeyList> read = readStoredKeys(text);
    QVERIFY(read);
    QCOMPARE(titlesOf(read->keys), (QStringList{"Good 1", "Good 2"}));
    QCOMPARE(read->keys[1]->vlessStatics.size(), 1u);
    QCOMPARE(read->unreadable.size(), 1u);
    QCOMPARE(QByteArray::fromStdString(std::string(read->unreadable.front().view())), bad);

    std::unique_ptr<VpnKeysProvider> store = startWith(prefs, text);
    QVERIFY(store && store->isLoaded());
    QCOMPARE(titlesOf(store->vpnKeys()), (QStringList{"Good 1", "Good 2"}));
    store->deleteKey(store->vpnKeys().front());
    QVERIFY(store->addKey(someKeys(1, 1).front()));
    store->saveNow();
    const QByteArray saved = storedValue(prefs);
    QVERIFY2(saved.contains(',' + bad + ']'), saved.constData());
    QVERIFY(saved.startsWith('[' + last + ','));
    // Nothing was kept aside for it: it is in the list.
    const QDir folder = QFileInfo(Preferences::filePath()).absoluteDir();
    QVERIFY(folder.entryList({QStringLiteral("*.unreadable*")}, QDir::Files).isEmpty());

    // The next start reads the same, and its saves keep the text too.
    store.reset();
    prefs.reopen();
    VpnKeysProvider again(*prefs);
    QCOMPARE(titlesOf(again.vpnKeys()), (QStringList{"Good 2", "Key 0"}));
    again.changeKey(std::make_shared<VpnKeyNew>(*again.vpnKeys().back()));
    again.saveNow();
    QCOMPARE(storedValue(prefs), saved);
}

void TstStoredKeyList::entriesReadAtFirstUse()
{
    // At start a key's entries stay text: their debug lines come when they
    // are first used, and a key that is only listed is never read.
    const QByteArray text = '[' + keyText("a", "\"A\"", QByteArray(kEntry) + ',' + entryWith("port", "\"x\"")) + ',' +
                            keyText("b", "\"B\"", QByteArray(kEntry)) + ']';
    DebugCapture capture(DebugCapture::Echo::Off);
    const std::optional<StoredKeyList> read = readStoredKeys(text);
    QVERIFY(read);
    QCOMPARE(read->keys.size(), 2u);
    QVERIFY(DebugCapture::lines().isEmpty());
    QVERIFY(!read->keys[0]->vlessStatics.isRead());
    QCOMPARE(read->keys[0]->vlessStatics.storedCount(), 2u);
    QCOMPARE(read->keys[0]->title, QStringLiteral("A"));

    QCOMPARE(read->keys[0]->vlessStatics.size(), 1u);
    QCOMPARE(DebugCapture::lines(),
             (QStringList{"=== VpnKey \"A\" loading (2 statics) ===", "VlessStaticNew.fromJson: error=\"port\" is not an integer",
                          "=== VpnKey \"A\" loaded: 1 statics kept ==="}));
    QVERIFY(!read->keys[1]->vlessStatics.isRead());
    // Read once: the same records on every use.
    const VlessStaticPtr entry = read->keys[0]->vlessStatics.front();
    QCOMPARE(read->keys[0]->vlessStatics.front(), entry);
    QCOMPARE(DebugCapture::lines().size(), 3);
}

void TstStoredKeyList::typicalListReadsBack()
{
    // Keys written by the store's writer read back to equal records.
    std::vector<VpnKeyPtr> keys;
    for (int k = 0; k < 3; ++k) {
        auto key = std::make_shared<VpnKeyNew>();
        key->id = QStringLiteral("id-%1").arg(k);
        key->title = QStringLiteral("Ключ \"%1\" 🚀").arg(k);
        if (k == 1)
            key->subscriptionLink = QStringLiteral("https://sub.example/s?a=1&b=2");
        for (int i = 0; i < 20; ++i) {
            VlessStaticPtr e =
                VlessStaticNew::fromJson(OrderedJson::parse(entryWith("port", QByteArray::number(1000 + i)).toStdString()));
            QVERIFY(e);
            e->title = QStringLiteral("Entry %1 \\ %2").arg(i).arg(QChar(0x00e9));
            if (i % 3 == 0)
                e->tags = {QStringLiteral("x"), QStringLiteral("y")};
            if (i % 4 == 0)
                e->alpn.reset();
            key->vlessStatics.push_back(e);
        }
        keys.push_back(key);
    }
    const std::optional<std::vector<VpnKeyPtr>> back = readStoredKeyList(storedKeyListUtf8(keys));
    QVERIFY(back);
    QCOMPARE(back->size(), keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k) {
        QCOMPARE(describe(*(*back)[k]), describe(*keys[k]));
        for (std::size_t i = 0; i < keys[k]->vlessStatics.size(); ++i)
            QVERIFY(*(*back)[k]->vlessStatics[i] == *keys[k]->vlessStatics[i]);
    }
}

void TstStoredKeyList::unchangedKeysWrittenBackByteForByte()
{
    // Stored as another writer (or an older version) wrote them: spaces,
    // escapes the writer never uses, a member it does not know, members in
    // another order, an entry it drops.
    const QByteArray first = R"({ "title" : "Caf\u00e9", "id":"a", "vlessStatics":[)" + QByteArray(kEntry) +
                             R"(, 5], "future": {"x": [1, 2.50]}, "subscriptionLink":null })";
    const QByteArray second = keyText("b", "\"Second\"", QByteArray(kEntry));
    const QByteArray third = R"({"id":"c","title":"Third\/3","vlessStatics":[]})";
    std::unique_ptr<VpnKeysProvider> store = startWith(prefs, "[ " + first + " ,\n" + second + "," + third + "\n]");
    QVERIFY(store);
    QCOMPARE(titlesOf(store->vpnKeys()), (QStringList{"Café", "Second", "Third/3"}));

    // The first key's entries used and left as they were; the second key
    // renamed; the third unchanged.
    QCOMPARE(store->vpnKeys()[0]->vlessStatics.size(), 1u);
    auto renamed = std::make_shared<VpnKeyNew>(*store->vpnKeys()[1]);
    renamed->title = QStringLiteral("Renamed");
    store->changeKey(renamed);
    store->saveNow();
    const QByteArray saved = storedValue(prefs);
    const QByteArray renamedText = QByteArray::fromStdString(storedKeyList({renamed})).mid(1).chopped(1);
    QVERIFY(renamedText.contains(R"("title":"Renamed")"));
    QCOMPARE(saved, '[' + first + ',' + renamedText + ',' + third + ']');
    // The renamed key's entries, never used, went back as they were stored
    // and are still text; every key's text is now a part of the store's
    // value, not a copy of the list.
    QVERIFY(renamedText.contains("\"vlessStatics\":[" + QByteArray(kEntry) + ']'));
    QVERIFY(!store->vpnKeys()[1]->vlessStatics.isRead());
    for (const VpnKeyPtr &k : store->vpnKeys()) {
        QVERIFY(k->stored);
        QCOMPARE(k->stored->text.whole.constData(), saved.constData());
    }
    // Saved again unchanged: the same bytes.
    store->changeKey(store->vpnKeys()[2]);
    store->saveNow();
    QCOMPARE(storedValue(prefs), saved);

    // Entries changed in place (sorted, as the connection sorts them) are
    // a change: that key is written anew.
    std::vector<VlessStaticPtr> &entries = store->vpnKeys()[0]->vlessStatics.list();
    entries.push_back(entries.front());
    store->changeKey(store->vpnKeys()[0]);
    store->saveNow();
    QVERIFY(!storedValue(prefs).startsWith('[' + first));
    QVERIFY(storedValue(prefs).endsWith(',' + third + ']'));

    // What the next start reads is what was saved.
    store.reset();
    prefs.reopen();
    VpnKeysProvider reloaded(*prefs);
    QCOMPARE(titlesOf(reloaded.vpnKeys()), (QStringList{"Café", "Renamed", "Third/3"}));
    QCOMPARE(reloaded.vpnKeys()[0]->vlessStatics.size(), 2u);
}

void TstStoredKeyList::savesLeaveHeldTextsAlone()
{
    prefs.reopen();
    QVERIFY(prefs->remove(VpnKeysProvider::kStorageKey).ok());
    VpnKeysProvider store(*prefs);
    QVERIFY(store.isLoaded());
    QList<QByteArray> held; // texts read back between saves must keep their bytes
    QList<QByteArray> expected;
    for (const VpnKeyPtr &key : someKeys(4, 5)) {
        QVERIFY(store.addKey(key));
        store.saveNow();
        const QByteArray stored = storedValue(prefs);
        QCOMPARE(stored, storedKeyListUtf8(store.vpnKeys()));
        held << stored;
        expected << QByteArray(stored.constData(), stored.size()); // a deep copy
    }
    store.deleteKey(store.vpnKeys().front());
    store.saveNow();
    QCOMPARE(storedValue(prefs), storedKeyListUtf8(store.vpnKeys()));
    QCOMPARE(held, expected);
    // And the file holds the last save.
    Preferences nextStart;
    VpnKeysProvider reloaded(nextStart);
    QCOMPARE(reloaded.vpnKeys().size(), 3u);
    QCOMPARE(storedKeyListUtf8(reloaded.vpnKeys()), storedKeyListUtf8(store.vpnKeys()));
}

TOVRA_TEST_MAIN(TstStoredKeyList)
#include "tst_stored_key_list.moc"
