#pragma once

// The outline of a stored JSON text: its arrays' elements and its objects'
// members found as parts of the text, without parsing what they hold. The
// stored key list is read so, a part at a time: no parser needs a buffer
// for more than one part.

#include <functional>
#include <string_view>

namespace tovra::storedtext {

// Calls `element` with each element's text of the JSON array `text` (white
// space around it allowed), in order, until it returns false. False when the
// text is not an array in form (a missing or extra separator, an unclosed
// string or bracket, text after the array) or a call returned false. The
// elements themselves are not checked.
bool forEachElement(std::string_view text, const std::function<bool(std::string_view)> &element);

// The same for the members of a JSON object: each member's name (its string
// token, quotes included, not unescaped) and its value's text.
bool forEachMember(std::string_view text, const std::function<bool(std::string_view, std::string_view)> &member);

} // namespace tovra::storedtext
