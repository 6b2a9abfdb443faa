#include "stored_keys_writer.h"

#include <string_view>

namespace tovra {

namespace {

// Escapes as the JSON library's compact dump does: quote, backslash and
// control characters; everything else (UTF-8 included) as it is.
void appendString(std::string &out, const QString &value)
{
    static constexpr char kHex[] = "0123456789abcdef";
    const QByteArray utf8 = value.toUtf8();
    out += '"';
    const char *p = utf8.constData();
    const char *end = p + utf8.size();
    const char *run = p;
    for (; p != end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(run, size_t(p - run));
        run = p + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    out.append(run, size_t(end - run));
    out += '"';
}

void appendOptional(std::string &out, const std::optional<QString> &value)
{
    if (value)
        appendString(out, *value);
    else
        out += "null";
}

void appendStringArray(std::string &out, const QStringList &list)
{
    out += '[';
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i)
            out += ',';
        appendString(out, list.at(i));
    }
    out += ']';
}

void appendMember(std::string &out, std::string_view name)
{
    out += name; // names are plain ASCII, quoted, with their separator
}

} // namespace

void appendStoredForm(std::string &out, const VlessStaticNew &e)
{
    appendMember(out, R"({"staticLink":)");
    appendString(out, e.staticLink);
    appendMember(out, R"(,"tag":)");
    appendString(out, e.tag);
    appendMember(out, R"(,"title":)");
    appendString(out, e.title);
    appendMember(out, R"(,"location":)");
    appendOptional(out, e.location ? std::optional<QString>(location(*e.location)) : std::nullopt);
    appendMember(out, R"(,"address":)");
    appendString(out, e.address);
    appendMember(out, R"(,"port":)");
    out += std::to_string(e.port);
    appendMember(out, R"(,"uuid":)");
    appendString(out, e.uuid);
    appendMember(out, R"(,"sni":)");
    appendString(out, e.sni);
    appendMember(out, R"(,"security":)");
    appendString(out, e.security);
    appendMember(out, R"(,"publicKey":)");
    appendOptional(out, e.publicKey);
    appendMember(out, R"(,"shortId":)");
    appendOptional(out, e.shortId);
    appendMember(out, R"(,"fingerprint":)");
    appendString(out, e.fingerprint);
    appendMember(out, R"(,"flow":)");
    appendOptional(out, e.flow);
    appendMember(out, R"(,"type":)");
    appendString(out, e.type);
    appendMember(out, R"(,"xhttpParams":)");
    if (e.xhttpParams) {
        appendMember(out, R"({"mode":)");
        appendString(out, e.xhttpParams->mode);
        appendMember(out, R"(,"path":)");
        appendString(out, e.xhttpParams->path);
        out += '}';
    } else {
        out += "null";
    }
    appendMember(out, R"(,"wsParams":)");
    if (e.wsParams) {
        appendMember(out, R"({"path":)");
        appendString(out, e.wsParams->path);
        appendMember(out, R"(,"host":)");
        appendString(out, e.wsParams->host);
        out += '}';
    } else {
        out += "null";
    }
    appendMember(out, R"(,"alpn":)");
    if (e.alpn)
        appendStringArray(out, *e.alpn);
    else
        out += "null";
    appendMember(out, R"(,"fragmentParams":)");
    if (e.fragmentParams) {
        appendMember(out, R"({"packets":)");
        appendString(out, e.fragmentParams->packets);
        appendMember(out, R"(,"lenght":)");
        appendString(out, e.fragmentParams->length);
        appendMember(out, R"(,"interval":)");
        appendString(out, e.fragmentParams->interval);
        out += '}';
    } else {
        out += "null";
    }
    appendMember(out, R"(,"muxConcurrency":)");
    out += e.muxConcurrency ? std::to_string(*e.muxConcurrency) : std::string("null");
    appendMember(out, R"(,"tags":)");
    appendStringArray(out, e.tags);
    out += '}';
}

void appendStoredForm(std::string &out, const VpnKeyNew &key)
{
    appendMember(out, R"({"id":)");
    appendString(out, key.id);
    appendMember(out, R"(,"title":)");
    appendString(out, key.title);
    appendMember(out, R"(,"subscriptionLink":)");
    appendOptional(out, key.subscriptionLink);
    appendMember(out, R"(,"vlessStatics":[)");
    bool first = true;
    for (const VlessStaticPtr &e : key.vlessStatics) {
        if (!e)
            continue;
        if (!first)
            out += ',';
        first = false;
        appendStoredForm(out, *e);
    }
    out += "]}";
}

std::string storedKeyList(const std::vector<VpnKeyPtr> &keys)
{
    std::string out;
    std::size_t entries = 0;
    for (const VpnKeyPtr &k : keys)
        entries += k->vlessStatics.size();
    out.reserve(64 + entries * 900);
    out += '[';
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i)
            out += ',';
        appendStoredForm(out, *keys[i]);
    }
    out += ']';
    return out;
}

} // namespace tovra
