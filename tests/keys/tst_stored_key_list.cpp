// Reading the stored key list without the JSON library's tree: for any text,
// readStoredKeyList() must give exactly what parsing with the library and
// VpnKeyNew::fromJson() on each element gives (keys, every field, and the
// debug lines), and the byte-array writer must give the same text as the
// string writer.
#include "debug_capture.h"
#include "test_support.h"

#include "core/preferences.h"
#include "core/json_text.h"
#include "keys/stored_keys_writer.h"
#include "keys/vpn_key.h"
#include "keys/vpn_keys_provider.h"

#include <QRandomGenerator>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

// Thread creation fails (as at the process's thread limit) while this is set.
static std::atomic<bool> g_noThreads{false};
// Defined in the test program with C linkage, so the dynamic linker finds this pthread_create
// before the system's, and threads started by shared libraries that look the name up dynamically
// come here too. Without extern "C" the name would be mangled and nothing would be replaced.
extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*run)(void *), void *arg)
{
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    // RTLD_NEXT asks for the next definition in search order, which is the system's. A plain
    // lookup could return this very function, and the call at the end would then recurse without
    // end. The static keeps the lookup to the first call.
    static const auto create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    // pthread_create reports failure through its return value, not through errno, so returning
    // EAGAIN is the whole imitation; nothing is started and *thread is left as it was.
    if (g_noThreads)
        return EAGAIN;
    return create(thread, attr, run, arg);
}

#include <nlohmann/json.hpp>

using namespace tovra;
using tovra::test::DebugCapture;

// Qt Test runs the private slots in the order declared. The one whose name ends in _data isn't a
// test: it fills the table for the slot with the same name without that ending.
class TstStoredKeyList : public QObject {
    Q_OBJECT
private slots:
    void sameAsTheLibrary_data();
    void sameAsTheLibrary();
    void nestingBound();
    void sameAsTheLibraryForEscapesAtEveryPosition();
    void sameAsTheLibraryForDamagedLists();
    void sameAsTheLibraryForLongLists();
    void longListReadWhenNoThreadStarts();
    void typicalListReadsBack();
    void byteArrayWriterMatchesStringWriter();
    void writingOverAnEarlierText();
    void savesReuseMemoryWithoutTouchingHeldTexts();
    void readTextsAreIndependentStrings();
    void sharedListsHoldNoEntrysTexts();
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

// What the two readers are compared by. isList is kept apart from keys because an unreadable text
// and the valid text [] both leave keys empty, yet they are different results.
struct Outcome {
    bool isList = false;
    QStringList keys;
    QStringList debugLines;
};

// Takes the debug lines gathered up to this moment, so callers open a DebugCapture first, do their
// reading, and call this last, while the capture is still alive.
Outcome outcomeOf(const std::optional<std::vector<VpnKeyPtr>> &keys)
{
    Outcome o;
    o.isList = bool(keys);
    if (keys) {
        for (const VpnKeyPtr &k : *keys) {
            QString text = describe(std::optional(k->id)) + QLatin1Char('|') + describe(std::optional(k->title)) +
                           QLatin1Char('|') + describe(k->subscriptionLink);
            // Each entry goes on a line of its own under its key, in list order, so a swapped,
            // lost or extra entry changes the key's text.
            for (const VlessStaticPtr &e : k->vlessStatics)
                text += QStringLiteral("\n  ") + describe(*e);
            o.keys << text;
        }
    }
    o.debugLines = DebugCapture::lines();
    return o;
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

    // No tree is built, so the depth is known before byLibrary() decides whether to build one.
    // Examples: 5 gives 0, [] gives 1, and [[],[[]]] gives 3. Text that isn't JSON gives -1, which
    // is below the bound and so goes on to the tree parser, where it is refused as well.
    static int of(const QByteArray &text)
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

// What the library's tree gives, for texts within the nesting bound (deeper
// ones are unreadable).
Outcome byLibrary(const QByteArray &text)
{
    // Opened before any parsing, so that lines printed by fromJson() are there when outcomeOf()
    // collects them.
    DebugCapture capture(DebugCapture::Echo::Off);
    // Decided before any element is converted, so a text that is too deep gives no keys and no
    // debug lines from earlier elements either.
    if (Depth::of(text) > kMaxStoredNesting)
        return outcomeOf(std::nullopt);
    // The last argument turns exceptions off: a syntax error gives a discarded value, for which
    // is_array() is false. Broken text and valid text that isn't a list therefore leave by the
    // same return below.
    const OrderedJson list = OrderedJson::parse(text.begin(), text.end(), nullptr, false);
    if (!list.is_array())
        return outcomeOf(std::nullopt);
    std::vector<VpnKeyPtr> keys;
    // An element that fromJson() refuses is left out and the rest of the list is kept; only damage
    // to the JSON itself costs the whole text.
    for (const OrderedJson &element : list)
        if (VpnKeyPtr key = VpnKeyNew::fromJson(element))
            keys.push_back(key);
    return outcomeOf(keys);
}

// The counterpart of byLibrary(). The argument of outcomeOf() is evaluated before its body runs,
// so the reader has printed its lines by the time they are collected.
Outcome byReader(const QByteArray &text)
{
    DebugCapture capture(DebugCapture::Echo::Off);
    return outcomeOf(readStoredKeyList(text));
}

// A failing QVERIFY2 or QCOMPARE returns from this helper only, not from the test that called it.
// Callers that loop must look at QTest::currentTestFailed() after each call, or they'd carry on
// and report the same failure again and again.
void compareReaders(const QByteArray &text)
{
    const Outcome expected = byLibrary(text);
    const Outcome got = byReader(text);
    // Some texts run to hundreds of kilobytes; the first 300 bytes are enough to recognise one in
    // a failure message.
    const QByteArray shown = text.size() > 300 ? text.left(300) + "..." : text;
    QVERIFY2(got.isList == expected.isList, shown.constData());
    QCOMPARE(got.keys, expected.keys);
    QCOMPARE(got.debugLines, expected.debugLines);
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
    // Past the nesting bound the whole text is unreadable, wherever it is.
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
        // Only for depths of 5 and more: at 4 there'd be no brackets left, and a member without a
        // value isn't JSON.
        return listOf(entryWith("extra", QByteArray(depth - 4, '[') + QByteArray(depth - 4, ']')));
    };
    // Asked of the reader directly, without the library. The counts below show that the entry with
    // the deep member is kept, not just that the text is accepted.
    const std::optional<std::vector<VpnKeyPtr>> atBound = readStoredKeyList(withExtraDepth(kMaxStoredNesting));
    QVERIFY(atBound);
    QCOMPARE(atBound->size(), 1u);
    QCOMPARE(atBound->front()->vlessStatics.size(), 1u);
    QVERIFY(!readStoredKeyList(withExtraDepth(kMaxStoredNesting + 1)));
    // At a million levels a reader that called itself for each bracket would run out of stack
    // instead of returning.
    QVERIFY(!readStoredKeyList(QByteArray(1000000, '[') + QByteArray(1000000, ']')));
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
    // Long lists are read on two threads: keys, dropped entries, elements
    // that are not keys and their debug lines must come out in the list's
    // order, and damage anywhere (either half) must refuse the whole text.
    const QByteArray entry(kEntry);
    QByteArray list = "[";
    for (int k = 0; k < 70; ++k) {
        if (k)
            list += ',';
        // True for k = 5, 22, 39 and 56. The odd ones become null and the even ones a list, so
        // elements that are not keys are spread over the whole text.
        if (k % 17 == 5) {
            list += k % 2 ? "null" : "[\"not a key\"]";
            continue;
        }
        QByteArray entries;
        for (int i = 0; i < 8; ++i) {
            if (i)
                entries += ',';
            // In keys whose number divides by 3, the fourth entry gets a port that is a string.
            // Other entries are titled k * 8 + i, which is unique in the list, so entries out of
            // order can't pass unnoticed.
            entries += i == 3 && k % 3 == 0 ? entryWith("port", "\"x\"") : entryWith("title", '"' + QByteArray::number(k * 8 + i) + '"');
        }
        list += keyWith(entries, '"' + QByteArray::number(k) + '"');
    }
    list += ']';
    // Guards the test itself: if the base entry shrank, the list could become too short to be
    // split, and the checks below would say nothing about two threads.
    QVERIFY(list.size() > 300 * 1024);
    compareReaders(list);
    const std::optional<std::vector<VpnKeyPtr>> keys = readStoredKeyList(list);
    QVERIFY(keys);
    // 70 elements less the 4 that aren't keys. Stated as a number because compareReaders() only
    // shows that both sides agree.
    QCOMPARE(keys->size(), 66u);
    QCOMPARE(keys->back()->title, QStringLiteral("69"));
    // The reader's kept memory given back (as after the client's start-up
    // read), it reads the same again, long and short lists alike.
    releaseStoredKeyReaderMemory();
    compareReaders(list);
    releaseStoredKeyReaderMemory();
    compareReaders(listOf(entryWith("title", "\"short\"")));

    QRandomGenerator random(20261215);
    const QByteArray bytes = QByteArrayLiteral("\"\\{}[],:0-e \x00\x80\xFF");
    for (int round = 0; round < 40; ++round) {
        QByteArray text = list;
        const auto at = qsizetype(random.bounded(int(text.size())));
        // A single byte is replaced, so the length stays the same while the position may be
        // anywhere in the text.
        text[at] = bytes[qsizetype(random.bounded(int(bytes.size())))];
        compareReaders(text);
        if (QTest::currentTestFailed()) {
            qWarning("round %d, byte %lld", round, qlonglong(at));
            return;
        }
    }
}

void TstStoredKeyList::longListReadWhenNoThreadStarts()
{
    // A long list is read on a second thread; when none can be started, the
    // calling thread reads it all, with the same result.
    QByteArray list = "[";
    for (int k = 0; k < 60; ++k) {
        QByteArray entries;
        // Titles count up through the whole list, as in the test before, so the last entry of each
        // key can be told from its neighbours.
        for (int i = 0; i < 8; ++i)
            entries += (i ? "," : "") + entryWith("title", '"' + QByteArray::number(k * 8 + i) + '"');
        list += (k ? "," : "") + keyWith(entries, '"' + QByteArray::number(k) + '"');
    }
    list += ']';
    QVERIFY(list.size() > 256 * 1024);
    // Read with threads allowed first, as the result to compare with.
    const std::optional<std::vector<VpnKeyPtr>> withThreads = readStoredKeyList(list);
    // The flag stops thread starts in the whole process, so it is set for this one call only. No
    // check may stand before it is cleared: a failing QVERIFY returns at once and would leave
    // later tests without threads.
    g_noThreads = true;
    const std::optional<std::vector<VpnKeyPtr>> without = readStoredKeyList(list);
    g_noThreads = false;
    QVERIFY(withThreads && without);
    QCOMPARE(without->size(), 60u);
    for (std::size_t k = 0; k < without->size(); ++k) {
        QCOMPARE((*without)[k]->title, (*withThreads)[k]->title);
        QCOMPARE((*without)[k]->vlessStatics.size(), 8u);
        QVERIFY(*(*without)[k]->vlessStatics.back() == *(*withThreads)[k]->vlessStatics.back());
    }
}

void TstStoredKeyList::typicalListReadsBack()
{
    // Keys written by the store's writer read back to equal records.
    std::vector<VpnKeyPtr> keys;
    for (int k = 0; k < 3; ++k) {
        auto key = std::make_shared<VpnKeyNew>();
        key->id = QStringLiteral("id-%1").arg(k);
        key->title = QStringLiteral("Ключ \"%1\" 🚀").arg(k);
        // Only the middle key has a link, so both a null and a filled subscriptionLink have to
        // survive the round trip.
        if (k == 1)
            key->subscriptionLink = QStringLiteral("https://sub.example/s?a=1&b=2");
        for (int i = 0; i < 20; ++i) {
            // Each entry is parsed anew and is an object of its own, so the changes below touch no
            // other entry. The ports run from 1000 to 1019.
            VlessStaticPtr e =
                VlessStaticNew::fromJson(OrderedJson::parse(entryWith("port", QByteArray::number(1000 + i)).toStdString()));
            QVERIFY(e);
            e->title = QStringLiteral("Entry %1 \\ %2").arg(i).arg(QChar(0x00e9));
            // Tags change on every third entry and alpn goes from every fourth; entries 0 and 12
            // have both. Neighbours therefore often differ in their lists, which matters to a
            // reader that reuses the list of the entry before.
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
    // Sizes are compared before the loops, which index both sides by the size of the original.
    QCOMPARE(back->size(), keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k) {
        QCOMPARE((*back)[k]->id, keys[k]->id);
        QCOMPARE((*back)[k]->title, keys[k]->title);
        QCOMPARE((*back)[k]->subscriptionLink, keys[k]->subscriptionLink);
        QCOMPARE((*back)[k]->vlessStatics.size(), keys[k]->vlessStatics.size());
        for (std::size_t i = 0; i < keys[k]->vlessStatics.size(); ++i)
            QVERIFY(*(*back)[k]->vlessStatics[i] == *keys[k]->vlessStatics[i]);
    }
}

void TstStoredKeyList::byteArrayWriterMatchesStringWriter()
{
    // Strings long enough for the block-wise escaping, with every kind of
    // character at block edges; a lone surrogate goes through Qt's conversion.
    VlessStaticPtr e = VlessStaticNew::fromJson(OrderedJson::parse(kEntry));
    QVERIFY(e);
    QStringList odd;
    // 33 plain characters surround the special one, which stands at each offset from 0 to 33 in
    // turn: 34 positions times 8 characters make 272 strings.
    for (int at = 0; at < 34; ++at) {
        for (const QString &c : {QStringLiteral("\""), QStringLiteral("\\"), QStringLiteral("\n"), QStringLiteral("\x01"),
                                 QStringLiteral("\x7f"), QStringLiteral("é"), QStringLiteral("🚀"), QString(QChar(0xD800))})
            odd << QString(at, QLatin1Char('a')) + c + QString(33 - at, QLatin1Char('b'));
    }
    std::vector<VpnKeyPtr> keys;
    auto key = std::make_shared<VpnKeyNew>();
    key->id = QStringLiteral("k");
    for (const QString &s : odd) {
        // A copy for each string: the key holds pointers, so pushing the same entry again would
        // give them all the last title.
        auto copy = std::make_shared<VlessStaticNew>(*e);
        copy->title = s;
        // Doubling puts the special character at a second offset as well, 34 units further on, or
        // 35 for the rocket, which takes two UTF-16 units.
        copy->staticLink = s + s;
        key->vlessStatics.push_back(copy);
    }
    keys.push_back(key);
    const std::string text = storedKeyList(keys);
    QCOMPARE(storedKeyListUtf8(keys), QByteArray::fromStdString(text));
    // The library's own output is the third side of the comparison; without it, a mistake made by
    // both writers would pass.
    QCOMPARE(QString::fromStdString(text), QString::fromStdString(OrderedJson::array({key->toJson()}).dump()));
    // Escaped as the preference file holds it, in one pass: the same as
    // escaping the text.
    std::string escaped(jsontext::maxEscapedSize(text.size()) + 16, '\0');
    // escapeInto() writes through a bare pointer and returns the end of what it wrote. The string
    // must have its room beforehand, and the distance from its start is the real length it is cut
    // to.
    escaped.resize(std::size_t(jsontext::escapeInto(escaped.data(), text.data(), text.data() + text.size()) - escaped.data()));
    QByteArray twice;
    writeStoredKeyListEscaped(twice, keys);
    QCOMPARE(twice, QByteArray::fromStdString(escaped));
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

} // namespace

void TstStoredKeyList::writingOverAnEarlierText()
{
    const std::vector<VpnKeyPtr> longList = someKeys(3, 20);
    const std::vector<VpnKeyPtr> shortList = someKeys(1, 2);
    QByteArray text;
    writeStoredKeyList(text, longList);
    QCOMPARE(text, storedKeyListUtf8(longList));
    // A shorter list over it leaves nothing of the longer one behind.
    const char *memory = text.constData();
    // The array is the sole owner of its memory here, which is what allows writing in place; the
    // pointer check below holds only under that condition.
    writeStoredKeyList(text, shortList);
    QCOMPARE(text, storedKeyListUtf8(shortList));
    QVERIFY(text.constData() == memory); // written in place
    // A text shared with another byte array is not written over.
    const QByteArray held = text;
    // held shares the memory now, so the writer has to move to a block of its own before its first
    // byte, or held would change as well.
    writeStoredKeyList(text, longList);
    QCOMPARE(held, storedKeyListUtf8(shortList));
    QCOMPARE(text, storedKeyListUtf8(longList));
    writeStoredKeyList(text, {});
    QCOMPARE(text, QByteArray("[]"));
}

void TstStoredKeyList::savesReuseMemoryWithoutTouchingHeldTexts()
{
    Preferences::resetForTesting();
    // Clears what an earlier run may have stored, so that the provider starts with no keys and the
    // count at the end is right.
    QVERIFY(Preferences::getInstance().remove(VpnKeysProvider::kStorageKey).ok());
    VpnKeysProvider store;
    QVERIFY(store.isLoaded());
    QList<QByteArray> held; // texts read back between saves must keep their bytes
    QList<QByteArray> expected;
    for (const VpnKeyPtr &key : someKeys(4, 5)) {
        QVERIFY(store.addKey(key));
        // Saving after each key makes every pass replace the text before it, while held still has
        // hold of the earlier ones.
        store.saveNow();
        const std::optional<QByteArray> stored = Preferences::getInstance().getUtf8(VpnKeysProvider::kStorageKey);
        QVERIFY(stored);
        QCOMPARE(*stored, storedKeyListUtf8(store.vpnKeys()));
        // This copy may share memory with what the preferences hold, and that is the point: the
        // next save must not write into it.
        held << *stored;
        // This constructor copies the bytes, so the expected text can't change along with the one
        // being watched.
        expected << QByteArray(stored->constData(), stored->size()); // a deep copy
    }
    store.deleteKey(store.vpnKeys().front());
    store.saveNow();
    QCOMPARE(Preferences::getInstance().getUtf8(VpnKeysProvider::kStorageKey), std::optional(storedKeyListUtf8(store.vpnKeys())));
    // Compared only after the last save, so a save that wrote into any of the held texts shows up
    // here.
    QCOMPARE(held, expected);
    // And the file holds the last save.
    Preferences::resetForTesting();
    VpnKeysProvider reloaded;
    // Four keys added and one deleted.
    QCOMPARE(reloaded.vpnKeys().size(), 3u);
    QCOMPARE(storedKeyListUtf8(reloaded.vpnKeys()), storedKeyListUtf8(store.vpnKeys()));
}

void TstStoredKeyList::readTextsAreIndependentStrings()
{
    // An entry's own texts share one block of memory: each must still behave
    // as a string of its own (0-terminated, changed without touching the
    // others, alive for as long as anyone holds it), for ASCII and other
    // text alike, and repeated lists must read back equal.
    std::vector<VpnKeyPtr> keys = someKeys(1, 3);
    // Replaced by a changed copy, so that one entry has Cyrillic and emoji text while the two
    // after it keep their Latin text.
    auto e0 = std::make_shared<VlessStaticNew>(*keys[0]->vlessStatics[0]);
    e0->title = QStringLiteral("🇩🇪 Германия \"1\"");
    e0->tags = {QStringLiteral("streaming"), QStringLiteral("игры")};
    keys[0]->vlessStatics[0] = e0;
    // The last two entries get equal tags, so the list of one repeats directly in the next.
    for (const VlessStaticPtr &e : keys[0]->vlessStatics)
        if (e != e0)
            e->tags = {QStringLiteral("a"), QStringLiteral("b")};

    std::optional<std::vector<VpnKeyPtr>> back = readStoredKeyList(storedKeyListUtf8(keys));
    QVERIFY(back);
    QCOMPARE(back->size(), 1u);
    const std::vector<VlessStaticPtr> &entries = back->front()->vlessStatics;
    QCOMPARE(entries.size(), 3u);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        QVERIFY(*entries[i] == *keys[0]->vlessStatics[i]);
        for (const QString *s : {&entries[i]->staticLink, &entries[i]->tag, &entries[i]->title, &entries[i]->address,
                                 &entries[i]->uuid, &entries[i]->sni}) {
            // The 0 must come right after the text. The next line reads without a length and stops
            // at the first 0, so a missing one would pull in whatever follows in the block.
            QCOMPARE(s->utf16()[s->size()], char16_t(0));
            QCOMPARE(QString::fromUtf16(s->utf16()), *s);
        }
    }

    // Changing one text leaves the entry's other texts as they were.
    VlessStaticNew copy = *entries[1];
    const QString link = entries[1]->staticLink;
    // Growing and overwriting are both tried: an append that believed it had room would run into
    // the text behind it, and a write in place would reach the entry this copy shares its text
    // with.
    copy.title.append(QStringLiteral(" (edited)"));
    copy.tag[0] = QLatin1Char('#');
    QCOMPARE(entries[1]->staticLink, link);
    QCOMPARE(entries[1]->title, keys[0]->vlessStatics[1]->title);
    QCOMPARE(entries[1]->tag, keys[0]->vlessStatics[1]->tag);
    QCOMPARE(copy.staticLink, link);

    // A text outlives the list it was read with.
    const QString title = entries[0]->title;
    const QString tag = entries[2]->tag;
    // entries refers into this list and is dangling from here on; only the strings copied before
    // may be used.
    back.reset();
    QCOMPARE(title, e0->title);
    // keys was never read from the text, so it still holds the expected values.
    QCOMPARE(tag, keys[0]->vlessStatics[2]->tag);
}

void TstStoredKeyList::sharedListsHoldNoEntrysTexts()
{
    // Equal lists of following entries share the first one's list: its
    // texts must not lie in the first entry's block, which would then stay
    // in memory (link and user id included) for as long as any of them.
    const QByteArray first = entryWith("tags", R"(["fast"])");
    // Changes the link and the title, which both contain "Germany 1". Tags and alpn stay equal to
    // the first entry's, which is the case in which the list is shared.
    const QByteArray second = entryWith("tags", R"(["fast"])").replace("Germany 1", "Germany 2");
    const std::optional<std::vector<VpnKeyPtr>> back = readStoredKeyList(listOf(first + ',' + second));
    QVERIFY(back);
    const std::vector<VlessStaticPtr> &entries = back->front()->vlessStatics;
    QCOMPARE(entries.size(), 2u);
    QCOMPARE(entries[1]->tags, QStringList{QStringLiteral("fast")});
    // A copy of a string shares its memory: the block it lies in.
    const auto blockOf = [](QString s) { return static_cast<const void *>(s.data_ptr().d_ptr()); };
    for (const VlessStaticPtr &e : entries) {
        // Both entries are checked against the first one's link, since the second may hold the
        // first one's list. An equal address would mean that the tag keeps the block with the link
        // alive.
        QVERIFY(blockOf(e->tags.at(0)) != blockOf(entries[0]->staticLink));
        QVERIFY(e->alpn && blockOf(e->alpn->at(0)) != blockOf(entries[0]->staticLink));
    }
}

TOVRA_TEST_MAIN(TstStoredKeyList)
#include "tst_stored_key_list.moc"
