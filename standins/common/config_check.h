#pragma once

// Checks the stand-ins' configuration readers are built of. Each names the
// place in the document ("inbounds[0].port") and what is wrong with it, never
// the value: documents hold user ids. A failed check throws; readConfig()
// turns that into an error text.

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace standin::check {

using nlohmann::json;

// Throws the problem "where: what".
[[noreturn]] void fail(const std::string &where, const std::string &what);

// The member `key` of `obj`, which must be present.
const json &member(const json &obj, const std::string &where, const char *key);
// `v` itself, when it is an object / a list.
const json &object(const json &v, const std::string &where);
const json &array(const json &v, const std::string &where);
// A text (optionally a non-empty one).
std::string string(const json &v, const std::string &where, bool nonEmpty = false);
// A list of texts.
std::vector<std::string> strings(const json &v, const std::string &where);
// A port number, 1-65535.
int port(const json &v, const std::string &where);
// The boolean member `key` of `obj`, or `fallback` when it is absent.
bool optionalBool(const json &obj, const std::string &where, const char *key, bool fallback = false);
// `value` must be one of `allowed`.
void oneOf(const std::string &value, const std::set<std::string> &allowed, const std::string &where);

// The stand-ins serve without authentication: they only ever listen on loopback.
bool isLoopback(const std::string &host);

// Parses `text` and hands the document to `read`, which returns the
// configuration or throws on a problem. On a problem returns nothing and sets
// *error ("malformed JSON", or the problem naming its place).
template <typename Read>
auto readConfig(const std::string &text, std::string *error, Read read) -> std::optional<decltype(read(json()))>
{
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
        if (error)
            *error = "malformed JSON";
        return std::nullopt;
    }
    try {
        return read(doc);
    } catch (const std::exception &e) {
        if (error)
            *error = e.what();
        return std::nullopt;
    }
}

} // namespace standin::check
