/*
 * Turns a PDF text into short outline and catalog texts by piping qpdf's JSON through jq. Both
 * query functions go through RunOnFile, which writes the PDF and the jq program to a temporary
 * directory and gives nullopt for a failed pipe or no output. They differ in the JSON keys
 * requested, the jq output mode and the program.
 */
#include "tests/support/OutlineListing.h"

#include "tests/support/TestUtil.h"

namespace kavrel::test {

namespace {

// Titles, open states and pages come from the outlines section, but the counts are looked up in
// the raw objects of the qpdf section, so both keys must be requested.
constexpr const char* kListingProgram = R"JQ(
.qpdf[1] as $o
| def cnt(r): ($o["obj:" + r].value["/Count"] // "none") | tostring;
  def items(d): .[] | (d + .title + " open=" + (.open | tostring) + " page=" + (.destpageposfrom1 | tostring)
                       + " count=" + cnt(.object)), (.kids | items(d + ". "));
  ($o["obj:" + $o.trailer.value["/Root"]].value["/Outlines"]) as $root
| ("root count=" + (if $root then cnt($root) else "none" end)), (.outlines | items(""))
)JQ";

std::optional<std::string> RunOnFile(const std::string& pdfText, const std::string& qpdfArguments,
                                     const std::string& jqArguments, const std::string& program) {
  TTempDir dir;
  const std::string pdf = dir.File("in.pdf");
  const std::string jq = dir.File("program.jq");
  WriteFileBytes(pdf, pdfText);
  WriteFileBytes(jq, program);
  const TCommandResult r = RunCommand("qpdf --json " + qpdfArguments + " " + ShellQuote(pdf) + " 2>/dev/null | jq " +
                                      jqArguments + " -f " + ShellQuote(jq));
  if (r.ExitCode != 0 || r.Output.empty()) return std::nullopt;
  return r.Output;
}

}  // namespace

bool OutlineToolsAvailable() {
  return ToolAvailable("qpdf") && ToolAvailable("jq");
}

std::optional<std::string> QpdfOutlineListing(const std::string& pdfText) {
  return RunOnFile(pdfText, "--json-key=outlines --json-key=qpdf", "-r", kListingProgram);
}

std::optional<std::string> QpdfCatalogEntry(const std::string& pdfText, const std::string& key) {
  std::string program = ".qpdf[1] as $o | $o[\"obj:\" + $o.trailer.value[\"/Root\"]].value[\"" + key + "\"]";
  auto out = RunOnFile(pdfText, "--json-key=qpdf", "-c", program);
  // jq ends its output with a newline; dropping it lets callers compare the bare value.
  if (out && !out->empty() && out->back() == '\n') out->pop_back();
  return out;
}

}  // namespace kavrel::test
