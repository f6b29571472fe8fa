/*
 * Builds small PDFs with known texts and page sizes, saves documents to text, and reads files back
 * through pdftotext, pdfinfo and qpdf. ToolPageCount sets the page range for ToolPageBoxes and
 * ToolPageTexts, so its -1 leaves both lists empty. ToolPageText gives an empty text for a page
 * without text as well as for a failed tool, so a test cannot tell the two apart.
 */
#include "tests/support/PageFiles.h"

#include <sstream>

#include "engine/document/uPDFDocument.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

namespace kavrel::test {

std::string TextPagesDocument(int pages, const std::string& tag, int group) {
  TPdfBuilder b;
  const int font = 3;
  // Pages take even object numbers and their contents the odd one above: page 1 is 102 and 103,
  // page 2 is 104 and 105. Catalog, root and font are 1 to 3 and group nodes start at 10, which
  // leaves room for 92 nodes before page 1.
  auto pageNumber = [](int i) { return 100 + 2 * i; };
  std::string rootKids;
  int nodes = 0;
  for (int i = 1; i <= pages; ++i) {
    const std::string text = tag + "-page-" + std::to_string(i);
    const std::string content = "BT /F1 12 Tf 20 40 Td (" + text + ") Tj ET";
    b.AddStream(pageNumber(i) + 1, "", content);
    const std::string box = "[0 0 " + std::to_string(200 + 10 * i) + " " + std::to_string(300 + 10 * i) + "]";
    std::string entries = "/Type /Page /Contents " + std::to_string(pageNumber(i) + 1) + " 0 R";
    // The rotation is written on the page itself in both layouts, not inherited.
    if (i == 2) entries += " /Rotate 90";
    if (group > 0) {
      // With a group of 3, pages 1 to 3 give node 10 and page 4 gives node 11. The node loop below
      // must use the same formula, or Parent and Kids would not match.
      const int node = 10 + (i - 1) / group;
      entries += " /Parent " + std::to_string(node) + " 0 R";
    } else {
      entries += " /Parent 2 0 R /MediaBox " + box + " /Resources << /Font << /F1 3 0 R >> >>";
      rootKids += std::to_string(pageNumber(i)) + " 0 R ";
    }
    b.Add(pageNumber(i), "<< " + entries + " >>");
  }
  if (group > 0) {
    for (int first = 1; first <= pages; first += group) {
      const int node = 10 + (first - 1) / group;
      std::string kids;
      int count = 0;
      // The last node may be short, so its Count is what was listed: 5 pages in groups of 2 give
      // counts 2, 2 and 1.
      for (int i = first; i < first + group && i <= pages; ++i, ++count)
        kids += std::to_string(pageNumber(i)) + " 0 R ";
      const std::string box = "[0 0 " + std::to_string(200 + 10 * first) + " " + std::to_string(300 + 10 * first) + "]";
      b.Add(node, "<< /Type /Pages /Parent 2 0 R /Kids [" + kids + "] /Count " + std::to_string(count) + " /MediaBox " +
                      box + " >>");
      rootKids += std::to_string(node) + " 0 R ";
      ++nodes;
    }
    // The font sits on the root, so a grouped page finds it only by inheritance through its node.
    b.Add(2, "<< /Type /Pages /Kids [" + rootKids + "] /Count " + std::to_string(pages) +
                 " /Resources << /Font << /F1 3 0 R >> >> >>");
  } else {
    b.Add(2, "<< /Type /Pages /Kids [" + rootKids + "] /Count " + std::to_string(pages) + " >>");
  }
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(font, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  // Size is the highest object number plus one: 3 pages end with contents 107, so Size is 108.
  b.EndSection("/Size " + std::to_string(pageNumber(pages) + 2) + " /Root 1 0 R");
  return b.Text();
}

std::string WrittenDocument(TPDFDocument& document) {
  std::string text;
  if (!document.SaveToString(text)) return std::string();
  return text;
}

std::string ToolPageText(const std::string& file, int page) {
  std::string out;
  const std::string n = std::to_string(page);
  if (!RunCapture("pdftotext -q -f " + n + " -l " + n + " " + ShellQuote(file) + " -", out)) return std::string();
  // The form feed is trimmed as well because pdftotext ends each page with one.
  const size_t b = out.find_first_not_of(" \t\r\n\f");
  if (b == std::string::npos) return std::string();
  return out.substr(b, out.find_last_not_of(" \t\r\n\f") - b + 1);
}

int ToolPageCount(const std::string& file) {
  std::string out;
  if (!RunCapture("pdfinfo " + ShellQuote(file), out)) return -1;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("Pages:", 0) == 0) return std::stoi(line.substr(6));
  return -1;
}

std::vector<std::string> ToolPageBoxes(const std::string& file) {
  std::vector<std::string> boxes;
  const int count = ToolPageCount(file);
  if (count <= 0) return boxes;
  std::string out;
  if (!RunCapture("pdfinfo -box -f 1 -l " + std::to_string(count) + " " + ShellQuote(file), out)) return boxes;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("Page ", 0) == 0) boxes.push_back(line);
  return boxes;
}

std::vector<std::string> ToolPageTexts(const std::string& file) {
  std::vector<std::string> texts;
  const int count = ToolPageCount(file);
  for (int i = 1; i <= count; ++i) texts.push_back(ToolPageText(file, i));
  return texts;
}

std::string ToolCheckProblems(const std::string& file, const std::string& password) {
  const std::string given = password.empty() ? "" : " " + ShellQuote("--password=" + password);
  // Standard error is merged in so that warnings written there reach the search below.
  const TCommandResult r = RunCommand("qpdf --check" + given + " " + ShellQuote(file) + " 2>&1");
  if (r.ExitCode != 0) return "exit " + std::to_string(r.ExitCode) + ": " + r.Output;
  // "arning" matches both "Warning" and "warning"; the capitals need their own search.
  if (r.Output.find("WARNING") != std::string::npos || r.Output.find("arning") != std::string::npos) return r.Output;
  return std::string();
}

}  // namespace kavrel::test
