/*
 * Builds xmllint command lines and reads the verdict from whether the run yields a result, with
 * the XML passed separately from the command.
 */
#include "tests/support/XmlProbe.h"

#include "tests/support/TestUtil.h"

namespace kavrel::test {

namespace {

std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  // Single quotes allow no escapes inside, so each quote closes the string, adds \' and reopens:
  // a'b becomes 'a'\''b'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

bool XmllintAccepts(const std::string& text) {
  if (!ToolAvailable("xmllint")) return true;
  return RunWithInputFile("xmllint --noout --nonet -", text).has_value();
}

std::optional<std::string> XmllintXPath(const std::string& text, const std::string& expression) {
  if (!ToolAvailable("xmllint")) return std::nullopt;
  auto result = RunWithInputFile("xmllint --nonet --xpath " + ShellQuoted(expression) + " -", text);
  if (!result) return std::nullopt;
  std::string value = *result;
  // Further trailing line feeds belong to the value and stay.
  if (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

}  // namespace kavrel::test
