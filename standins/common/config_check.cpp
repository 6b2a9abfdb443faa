/*
 * Reads JSON values as checked C++ values, stopping at the first mismatch. Each check passes its
 * place and the problem to fail(), whose exception readConfig() turns into the error text.
 * member(), object() and array() return references into the caller's document, which must outlive
 * them.
 */
#include "config_check.h"

#include <stdexcept>

namespace standin::check {

namespace {

struct ConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace

void fail(const std::string &where, const std::string &what)
{
    throw ConfigError(where + ": " + what);
}

const json &member(const json &obj, const std::string &where, const char *key)
{
    if (!obj.contains(key))
        fail(where, std::string("missing \"") + key + "\"");
    return obj.at(key);
}

const json &object(const json &v, const std::string &where)
{
    if (!v.is_object())
        fail(where, "not an object");
    return v;
}

const json &array(const json &v, const std::string &where)
{
    if (!v.is_array())
        fail(where, "not a list");
    return v;
}

std::string string(const json &v, const std::string &where, bool nonEmpty)
{
    if (!v.is_string())
        fail(where, "not a text");
    std::string s = v.get<std::string>();
    if (nonEmpty && s.empty())
        fail(where, "empty");
    return s;
}

std::vector<std::string> strings(const json &v, const std::string &where)
{
    std::vector<std::string> out;
    array(v, where);
    // The index becomes part of the place: a number as second entry of "users" gives "users[1]:
    // not a text". An empty list passes.
    for (size_t i = 0; i < v.size(); ++i)
        out.push_back(string(v[i], where + "[" + std::to_string(i) + "]"));
    return out;
}

int port(const json &v, const std::string &where)
{
    if (!v.is_number_integer())
        fail(where, "not a port number");
    // Read wide before the range check: 4294967376 would become 80 in a 32-bit int and pass.
    const auto p = v.get<long long>();
    if (p < 1 || p > 65535)
        fail(where, "port out of range");
    return int(p);
}

bool optionalBool(const json &obj, const std::string &where, const char *key, bool fallback)
{
    // Only an absent member gives the fallback; an explicit null throws.
    if (!obj.contains(key))
        return fallback;
    if (!obj.at(key).is_boolean())
        fail(where + "." + key, "not a boolean");
    return obj.at(key).get<bool>();
}

void oneOf(const std::string &value, const std::set<std::string> &allowed, const std::string &where)
{
    if (!allowed.count(value))
        fail(where, "unknown value");
}

bool isLoopback(const std::string &host)
{
    return host == "127.0.0.1" || host == "::1" || host == "localhost";
}

} // namespace standin::check
