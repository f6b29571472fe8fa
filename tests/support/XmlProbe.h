// xmllint as the outside judge of XML the engine writes.
#pragma once

#include <optional>
#include <string>

namespace kavrel::test {

// Whether xmllint accepts the text as well-formed (true when xmllint is missing).
bool XmllintAccepts(const std::string& text);
// What xmllint --xpath prints for the expression (one trailing line feed dropped); nullopt without
// xmllint or when it fails (it fails for an expression that selects nothing).
std::optional<std::string> XmllintXPath(const std::string& text, const std::string& expression);

}  // namespace kavrel::test
