// The content-stream tokenizer and the text splitter: token tables, inline images, the two rewritten parts,
// hostile input, and real page contents judged by qpdf and pdftotext.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/graphics/uPDFContentStreamProcessor.h"
#include "engine/object/uPDFStructure.h"
#include "tests/support/CpuCeiling.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;
using namespace std::string_literals;

namespace {

// Collects the tokens handed to the processor, the final empty one included.
std::vector<std::string> Tokens(const std::string& content) {
  std::vector<std::string> tokens;
  TPDFContentStreamProcessor p;
  // The view is copied into a string at once, so the list does not depend on how long the bytes
  // behind it stay valid.
  p.OnToken = [&](std::string_view token) { tokens.emplace_back(token); };
  p.Process(content);
  return tokens;
}

// Brackets make the token borders visible, so one string comparison checks count, order and bytes
// together. The final empty token shows as "[]", and an array opener as "[[]".
std::string Join(const std::vector<std::string>& tokens) {
  std::string out;
  for (const std::string& t : tokens) out += "[" + t + "]";
  return out;
}

struct TParts {
  std::string Graphics, Text;
};

// A fresh splitter for each call, so no state carries over from one content to the next. The
// braces fill TParts in declaration order, graphics first; swapping the two fields there would
// swap the parts silently.
TParts Split(const std::string& content) {
  TPDFContentStreamTextSplitter s;
  s.Process(content);
  return {s.GraphicsPart(), s.TextPart()};
}

}  // namespace

TEST(ContentStreamTokenizer, TokenTable) {
  struct Case {
    const char* name;
    // A std::string and not a char pointer, because one row starts with a zero byte. That row
    // gives its length, 7: the zero byte, five other blanks and the q.
    std::string content;
    std::string tokens;  // each token in brackets, the final empty token included
  };
  // A closer counts only for the construct that is open. In "(a(b)c)" the depth goes 1, 2, 1, 0,
  // and the last parenthesis ends the token. In "/Alt (a>>b) /H <41>>>" the first ">>" lies inside
  // a string, the next ">" closes the hex string, and the two after it close the dictionary. A
  // plain token runs on to white space or an opener, so "0cm" stays in one piece.
  const Case cases[] = {
      {"operators and operands", "BT /F1 12 Tf (Hello) Tj ET", "[BT][/F1][12][Tf][(Hello)][Tj][ET][]"},
      {"nested parentheses", "(a(b)c)Tj", "[(a(b)c)][Tj][]"},
      {"escaped parenthesis", "(a\\)b)Tj", "[(a\\)b)][Tj][]"},
      {"escaped backslash before the close", "(a\\\\)Tj", "[(a\\\\)][Tj][]"},
      {"string holding delimiters", "(<</%[]>>)'", "[(<</%[]>>)]['][]"},
      {"hex string", "<48656C 6C6F>Tj", "[<48656C 6C6F>][Tj][]"},
      {"dictionary", "/Span<</MCID 0 /Alt (a>>b) /H <41>>>BDC", "[/Span][<</MCID 0 /Alt (a>>b) /H <41>>>][BDC][]"},
      {"nested dictionary", "/P <</A<</B 1>>/C [<</D 2>>]>> BDC", "[/P][<</A<</B 1>>/C [<</D 2>>]>>][BDC][]"},
      {"array", "[(a)-20(b)]TJ", "[[][(a)][-20][(b)][]][TJ][]"},
      {"names end at a slash", "/Name/Other 1 0 0 1 0 0cm", "[/Name][/Other][1][0][0][1][0][0cm][]"},
      {"comments are white space", "0 0 m % (not a string\n10 10 l%x\rh", "[0][0][m][10][10][l][h][]"},
      {"comment directly after a token", "m%comment", "[m][]"},
      {"other bytes stay in plain tokens", "a)b>c{d}", "[a)b>c{d}][]"},
      {"all white space", std::string("\0\t\n\f\r q", 7), "[q][]"},
      {"only white space", "  \n ", "[]"},
      {"one last byte", "Q q", "[Q][q][]"},
      {"quote operators", "(a)'1 2(b)\"", "[(a)]['][1][2][(b)][\"][]"},
      {"unterminated string", "(abc\\", "[(abc\\][]"},
      {"unterminated hex string", "<41 42", "[<41 42][]"},
      {"unterminated dictionary", "<</A (x>>", "[<</A (x>>][]"},
      {"lone opener at the end", "q (", "[q][(][]"},
      {"lone closers", "> ) >>", "[>][)][>>][]"},
  };
  for (const Case& c : cases) EXPECT_EQ(Join(Tokens(c.content)), c.tokens) << c.name;
  EXPECT_TRUE(Tokens("").empty());  // an empty content hands over nothing
}

// After "BI" everything up to and including the closing "EI" is one token, which begins with the
// blank that followed "BI". The rows differ in how the right "EI" is told from the same two
// letters inside the data.
TEST(ContentStreamTokenizer, InlineImages) {
  struct Case {
    const char* name;
    std::string content;
    std::string tokens;
  };
  // The literal is cut in pieces because a hex escape takes in all hex digits that follow:
  // "\x04EI" would swallow the E. The s suffix covers the joined literal and keeps its zero bytes.
  // The data holds "EI" twice before its end, once with a space on both sides, so a plain search
  // for the letters would stop too early.
  const std::string jpeg =
      "\xFF\xD8\xFF\xE0\x00\x04"
      "EI"
      "\xFF\xDA\x00\x02"
      "\x12 EI \x34\xFF\x00"
      "\xFF\xD3\x56\xFF\xD9"s;
  // With known sizes the data length is counted. 4 x 1 samples of 8 bits in one component make 4
  // bytes, so "EI E" after "ID " is data and the next "EI" closes the image. One RGB pixel makes 3
  // bytes, which covers "EIx".
  const Case cases[] = {
      {"unfiltered samples of known length", "q BI /W 4 /H 1 /BPC 8 /CS /G ID EI E\nEI Q",
       "[q][BI][ /W 4 /H 1 /BPC 8 /CS /G ID EI E\nEI][Q][]"},
      {"three components for RGB", "BI /W 1 /H 1 /BPC 8 /CS /RGB ID EIx EI Q",
       "[BI][ /W 1 /H 1 /BPC 8 /CS /RGB ID EIx EI][Q][]"},
      {"long key names", "BI /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray ID EI\nEI\n",
       "[BI][ /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray ID EI\nEI][]"},
      {"binary data: EI between white space", "BI /W 9 /H 9 /F /Fl ID xxEI yy\nEI\nQ",
       "[BI][ /W 9 /H 9 /F /Fl ID xxEI yy\nEI][Q][]"},
      {"filter array and parameters", "BI /F [/AHx] /DP <</K -1>> /D [1 0] ID 45 49 20 45 49 0A> EI Q",
       "[BI][ /F [/AHx] /DP <</K -1>> /D [1 0] ID 45 49 20 45 49 0A> EI][Q][]"},
      {"ASCII85 data ends at ~>", "BI /F /A85 ID ab EI cd~>EI Q", "[BI][ /F /A85 ID ab EI cd~>EI][Q][]"},
      {"ASCIIHex data ends at >", "BI /F /AHx ID EE EI 00> EI Q", "[BI][ /F /AHx ID EE EI 00> EI][Q][]"},
      {"JPEG data walked by markers", "BI /F /DCT ID " + jpeg + "\nEI Q", "[BI][ /F /DCT ID " + jpeg + "\nEI][Q][]"},
      {"sizes larger than the data", "BI /W 99999999 /H 99999999 /BPC 8 ID ab EI Q",
       "[BI][ /W 99999999 /H 99999999 /BPC 8 ID ab EI][Q][]"},
      {"sizes that are no integers", "BI /W 1.5 /H -3 /BPC x ID ab EI Q", "[BI][ /W 1.5 /H -3 /BPC x ID ab EI][Q][]"},
      {"EI at the very end", "BI /F /Fl ID ab\nEI", "[BI][ /F /Fl ID ab\nEI][]"},
      {"no ID: the rest is the image", "BI /W 1 Q q", "[BI][ /W 1 Q q][]"},
      {"no EI: the rest is the image", "BI /F /Fl ID abc", "[BI][ /F /Fl ID abc][]"},
      {"BI at the end", "q BI", "[q][BI][]"},
  };
  for (const Case& c : cases) EXPECT_EQ(Join(Tokens(c.content)), c.tokens) << c.name;
}

TEST(ContentStreamTextSplitter, Parts) {
  struct Case {
    const char* name;
    std::string content;
    // Strings between BT and ET, hex ones included, are emptied to "()", while their operators and
    // numbers stay. Strings outside a text object and those in a property list are kept.
    std::string graphics;
    // Text stays as it was, while painting operators turn into "n", which ends the path without
    // drawing. An XObject loses its name along with "Do", and an inline image goes completely.
    std::string text;
  };
  // A blank follows each token written, the final empty one too, hence the two blanks at the end
  // of most rows. White space alone yields just that last blank. A removed item leaves its blank
  // behind: "q /Im0 Do Q" becomes "q", two blanks and "Q", and an inline image leaves two, one for
  // "BI" and one for its data. In the painting row nine operators become "n" and join the "n"
  // already there, which makes ten, while "W" is kept and still clips.
  const Case cases[] = {
      {"text and a filled rectangle", "BT /F1 12 Tf 10 10 Td (Hello) Tj ET 0 0 10 10 re f",
       "BT /F1 12 Tf 10 10 Td () Tj ET 0 0 10 10 re f  ", "BT /F1 12 Tf 10 10 Td (Hello) Tj ET 0 0 10 10 re n  "},
      {"nested and escaped strings", "BT (a(b)c) Tj (x\\)y) Tj ET", "BT () Tj () Tj ET  ",
       "BT (a(b)c) Tj (x\\)y) Tj ET  "},
      {"arrays and hex strings", "BT [(a) -20 <0041>] TJ (q) ' 1 2 (r) \" ET",
       "BT [ () -20 () ] TJ () ' 1 2 () \" ET  ", "BT [ (a) -20 <0041> ] TJ (q) ' 1 2 (r) \" ET  "},
      {"XObject in the middle", "q /Im0 Do Q", "q /Im0 Do Q  ", "q  Q  "},
      {"inline image", "q BI /W 1 /H 1 /BPC 8 /CS /G ID \xFF EI Q", "q BI  /W 1 /H 1 /BPC 8 /CS /G ID \xFF EI Q  ",
       "q   Q  "},
      {"strings outside text objects", "/Span <</ActualText (Hi)>> BDC (x) Tj BT (y) Tj ET EMC",
       "/Span <</ActualText (Hi)>> BDC (x) Tj BT () Tj ET EMC  ",
       "/Span <</ActualText (Hi)>> BDC (x) Tj BT (y) Tj ET EMC  "},
      {"property list inside a text object", "BT /P <</MCID 0>> BDC (y) Tj EMC ET",
       "BT /P <</MCID 0>> BDC () Tj EMC ET  ", "BT /P <</MCID 0>> BDC (y) Tj EMC ET  "},
      {"painting operators", "S s f F f* B B* b b* n W n sh", "S s f F f* B B* b b* n W n sh  ",
       "n n n n n n n n n n W n sh  "},
      {"a lone EI", "q EI Q", "q EI Q  ", "q  Q  "},
      {"comments", "q % save\nQ", "q Q  ", "q Q  "},
      {"white space only", " \n", " ", " "},
      {"empty", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TParts parts = Split(c.content);
    EXPECT_EQ(parts.Graphics, c.graphics);
    EXPECT_EQ(parts.Text, c.text);
  }
}

namespace {

// The tokens of a content with white space around them dropped: splitting adds a blank after "BI", and a
// construct left open at the end of the content takes in the blanks that follow it.
std::vector<std::string> StableTokens(const std::string& content) {
  // Blanks are trimmed at the two ends of a token and kept inside it, so a change within a string
  // or dictionary still shows up as a difference.
  std::vector<std::string> tokens = Tokens(content);
  auto white = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; };
  for (std::string& t : tokens) {
    while (!t.empty() && white(t.back())) t.pop_back();
    // A token of nothing but blanks is already empty after the loop above, so i stays 0 and
    // nothing is erased.
    size_t i = 0;
    while (i < t.size() && white(t[i])) ++i;
    t.erase(0, i);
  }
  return tokens;
}

// Splitting its own output again changes nothing: the tokens are read back as they were written.
void ExpectStable(const std::string& content, const std::string& what) {
  // Each part is split again and compared with the same part of the second result. An emptied
  // string stays "()" and an "n" stays "n", so a second pass finds nothing left to change.
  TParts parts = Split(content);
  EXPECT_EQ(StableTokens(Split(parts.Graphics).Graphics), StableTokens(parts.Graphics)) << what;
  EXPECT_EQ(StableTokens(Split(parts.Text).Text), StableTokens(parts.Text)) << what;
}

}  // namespace

TEST(ContentStreamTextSplitter, HostileInputEndsQuickly) {
  // Long runs of openers, deep nesting, unterminated constructs and random bytes, under a time bound that
  // only linear work meets.
  std::vector<std::string> inputs = {
      std::string(200000, '('),
      std::string(200000, '<'),
      std::string(200000, '\\'),
      std::string(200000, '%'),
      std::string(100000, '[') + std::string(100000, ']'),
  };
  // 160,000 bytes without a single "EI". The first "BI" takes in all the rest, and a search that
  // started anew at every "BI" would grow with the square of the input.
  std::string bis;
  for (int i = 0; i < 20000; ++i) bis += "BI ID x ";
  inputs.push_back(bis);
  // Here 50,000 "EI" pairs stand between letters, so none can close the image and the search has
  // to pass over them all.
  std::string eis = "BI /F /Fl ID ";
  for (int i = 0; i < 50000; ++i) eis += "xEIx";
  inputs.push_back(eis);
  // The first "<<(" opens a dictionary with a string inside, and the later parentheses nest in
  // that string and are not closed.
  std::string dicts;
  for (int i = 0; i < 50000; ++i) dicts += "<<(";
  inputs.push_back(dicts);
  // The seed is fixed and the standard defines the sequence of mt19937, so a failing input number
  // means the same bytes on the next run.
  std::mt19937 random(12345);
  // The characters are delimiters, digits and the letters that can form BI, ID, EI, BT and ET by
  // chance. The terminating zero is left out of the draw by the "- 1"; zero bytes still come from
  // the one draw in four that takes any byte value.
  const char alphabet[] = "()<>[]{}/%\\ \n\rBIEDTfSsq0123456789~";
  for (int n = 0; n < 200; ++n) {
    std::string s;
    const int length = 1 + static_cast<int>(random() % 400);
    for (int i = 0; i < length; ++i)
      s += random() % 4 == 0 ? static_cast<char>(random() % 256) : alphabet[random() % (sizeof alphabet - 1)];
    inputs.push_back(s);
  }
  const double start = ThreadCpuSeconds();
  for (const std::string& input : inputs) {
    TParts parts = Split(input);
    // The worst growth is a blank after every one-byte token. The 200,000 brackets become 400,000
    // bytes plus the blank of the final empty token, within the bound of 400,004.
    EXPECT_LE(parts.Graphics.size(), 2 * input.size() + 4);
    EXPECT_LE(parts.Text.size(), 2 * input.size() + 4);
  }
  // Took 0.31 s of CPU under the sanitizers on a busy machine: 64x headroom.
  EXPECT_CPU_WITHIN(start, 20.0);
  // The random inputs were added last, so they are the final 200 entries; i starts at 8, after
  // five fixed inputs and three built in loops. This loop comes after the time check and does not
  // count towards it.
  for (size_t i = inputs.size() - 200; i < inputs.size(); ++i)
    ExpectStable(inputs[i], "random input " + std::to_string(i));
}

TEST(ContentStreamTextSplitter, WholeCorpusFilesAsContent) {
  // Every file of the corpus read as if it were a content stream: binary data, streams, damaged syntax.
  KAVREL_SKIP_WITHOUT_CORPUS();
  size_t files = 0;
  for (const std::string& folder : {std::string("qpdf"), std::string("sample-files")}) {
    for (const std::string& path : CorpusFiles(folder)) {
      std::string bytes = ReadFileBytes(path);
      if (bytes.size() > 4000000) continue;
      TParts parts = Split(bytes);
      // One byte is enough to give a non-empty part, since even white space yields the blank after
      // the final token.
      EXPECT_FALSE(parts.Graphics.empty()) << path;
      ++files;
    }
  }
  // Without this the test would pass when the folders list no file at all.
  EXPECT_GT(files, 0u);
}

// ---- Real page contents, judged by qpdf and pdftotext --------------------------------------------------

namespace {

// "N G R" references listed by qpdf --show-pages: each page, then its content streams.
struct TPageObjects {
  std::string Page;  // "N G"
  std::vector<std::string> Contents;
};

std::vector<TPageObjects> ShowPages(const std::string& file) {
  std::vector<TPageObjects> pages;
  TCommandResult r = RunCommand("qpdf --show-pages " + ShellQuote(file));
  // qpdf exits with 3 when it succeeded with warnings, which is usual for damaged samples. Any
  // other failure gives an empty list, and the callers then skip the file.
  if (r.ExitCode != 0 && r.ExitCode != 3) return pages;
  // "page K: N G R" starts a page; an indented "N G R" is one of its content streams.
  auto reference = [](const std::vector<std::string>& w, size_t at) {
    // The exact word count rejects lines with anything after the reference. It starts at word 2 on
    // a page line and at word 0 on a content line.
    return w.size() == at + 3 && AllDigits(w[at]) && AllDigits(w[at + 1]) && w[at + 2] == "R";
  };
  std::istringstream lines(r.Output);
  std::string line;
  while (std::getline(lines, line)) {
    const std::vector<std::string> w = Words(line);
    const bool indented = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    // "page 1: 5 0 R" splits into five words and stores "5 0". The size test on "1:" makes sure
    // that something stands before the colon.
    if (!indented && w.size() == 5 && w[0] == "page" && w[1].size() > 1 && w[1].back() == ':' &&
        AllDigits(w[1].substr(0, w[1].size() - 1)) && reference(w, 2))
      pages.push_back({w[2] + " " + w[3], {}});
    else if (!pages.empty() && indented && reference(w, 0))
      pages.back().Contents.push_back(w[0] + " " + w[1]);
  }
  return pages;
}

std::string ObjectNumber(const std::string& ref) {
  return ref.substr(0, ref.find(' '));
}

// The single-page file with an incremental update that gives the page the content (one new stream) and no
// annotations; empty when the file's trailer or page cannot be read.
std::string WithContent(const std::string& base, const std::string& pageRef, const std::string& pageText,
                        const std::string& trailerText, const std::string& content) {
  TPDFStructure s;
  auto* page = PDFCast<TPDFDictionary>(s.ParseObject(pageText));
  auto* trailer = PDFCast<TPDFDictionary>(s.ParseObject(trailerText));
  if (!page || !trailer) return {};
  // Size is one more than the highest object number in use, so it is the first free number and
  // becomes that of the new stream.
  const int32_t size = trailer->GetInteger("Size", false, 0);
  const size_t startxref = base.rfind("startxref");
  if (size <= 0 || startxref == std::string::npos) return {};
  // The 9 skips the word "startxref", and stoll passes over the line break and stops after the
  // digits. The value becomes /Prev, which leads a reader from the new table back to the old one.
  const std::string prev = std::to_string(std::stoll(base.substr(startxref + 9)));
  // One reference replaces whatever streams the page had, so the variant draws the given content
  // and nothing of the old one.
  page->SetValue("Contents", s.NewIndRef(size, 0));
  // Annotations are drawn apart from the page content, so their text would turn up in every
  // variant and blur the comparison.
  page->RemoveKey("Annots");

  std::string out = base;
  // back() is valid here because "startxref" was found in base, so it is not empty. The line break
  // has to come before the offset is taken.
  if (out.back() != '\n') out += '\n';
  const size_t streamOffset = out.size();
  // Length counts the content alone; the line break before "endstream" is outside it.
  out += std::to_string(size) + " 0 obj\n<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
         "\nendstream\nendobj\n";
  // The page is written again under its own number, so the page tree needs no change: the new
  // table simply points that number at this copy.
  const size_t pageOffset = out.size();
  out += pageRef + " obj\n" + page->WriteToString() + "endobj\n";
  const size_t xref = out.size();
  const std::string pageGen = pageRef.substr(pageRef.find(' ') + 1);
  // Pads the generation to five digits, "0" to "00000". The min keeps the unsigned subtraction
  // from wrapping if it is longer. An xref entry has a fixed size of 20 bytes: 10 for the offset,
  // 5 for the generation, "n", and 4 for blanks and the line end.
  std::string gen5 = std::string(5 - std::min<size_t>(5, pageGen.size()), '0') + pageGen;
  // Two subsections of one entry each, because the two numbers need not be neighbours. With page 3
  // and Size 9 their headers read "3 1" and "9 1".
  out += "xref\n" + ObjectNumber(pageRef) + " 1\n" + Offset10(pageOffset) + " " + gen5 + " n \n" +
         std::to_string(size) + " 1\n" + Offset10(streamOffset) + " 00000 n \n";
  // Size grows by one for the added stream. Root has to be repeated because a reader takes it from
  // the newest trailer.
  out += "trailer\n<< /Size " + std::to_string(size + 1) + " /Root " +
         trailer->GetValue("Root", false)->WriteToString() + " /Prev " + prev + " >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// Removing an object can change how pdftotext lays out lines, so just the visible characters are
// compared. This also drops the form feed it writes after a page, which lets a page without text
// compare equal to "". The cast is needed because isspace is undefined for negative values.
std::string WithoutWhiteSpace(const std::string& text) {
  std::string out;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) out += c;
  return out;
}

}  // namespace

TEST(ContentStreamTextSplitter, RealPagesStayValidAndSplitTheText) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  if (!ToolAvailable("qpdf") || !ToolAvailable("pdftotext")) GTEST_SKIP() << "qpdf or pdftotext missing";
  std::vector<std::string> files = CorpusFiles("sample-files");
  for (const char* name : {"inline-images.pdf", "large-inline-image.pdf", "inline-image-colorspace-lookup.pdf",
                           "split-content-stream.pdf", "damaged-inline-image.pdf", "content-stream-errors.pdf"})
    files.push_back(CorpusPath(std::string("qpdf/qpdf/qtest/qpdf/") + name));

  TTempDir dir;
  // checked counts pages whose unsplit rebuild passes qpdf, compared those of them without "Do",
  // and withText those that also have text to lose.
  int checked = 0, compared = 0, withText = 0;
  for (const std::string& file : files) {
    if (!std::filesystem::exists(file)) continue;
    std::vector<TPageObjects> pages = ShowPages(file);
    const int pageCount = std::min<int>(2, static_cast<int>(pages.size()));
    for (int n = 1; n <= pageCount; ++n) {
      const std::string where = file + " page " + std::to_string(n);
      // One page, no object streams, decrypted when the empty password opens it.
      const std::string one = dir.File("one.pdf");
      // The name is used again for every page. Without the removal a failed extraction would leave
      // the previous page's file, and the existence test below would accept it.
      std::filesystem::remove(one);
      // With object streams disabled qpdf writes a classic xref table, the kind that WithContent
      // appends to.
      TCommandResult extract = RunCommand("qpdf --decrypt --object-streams=disable " + ShellQuote(file) +
                                          " --pages . " + std::to_string(n) + " -- " + ShellQuote(one));
      if ((extract.ExitCode != 0 && extract.ExitCode != 3) || !std::filesystem::exists(one)) continue;
      std::vector<TPageObjects> onePage = ShowPages(one);
      if (onePage.size() != 1) continue;
      std::string content;
      bool readable = true;
      for (const std::string& ref : onePage[0].Contents) {
        TCommandResult data =
            RunCommand("qpdf --show-object=" + ObjectNumber(ref) + " --filtered-stream-data " + ShellQuote(one));
        if (data.ExitCode != 0) readable = false;
        // The line break keeps the last token of one stream from running into the first of the
        // next: "q" and "Q" would otherwise read as "qQ".
        content += data.Output + "\n";
      }
      if (!readable || content.empty()) continue;
      TCommandResult pageText =
          RunCommand("qpdf --show-object=" + ObjectNumber(onePage[0].Page) + " " + ShellQuote(one));
      TCommandResult trailerText = RunCommand("qpdf --show-object=trailer " + ShellQuote(one));
      const std::string base = ReadFileBytes(one);

      ExpectStable(content, where);
      TParts parts = Split(content);
      struct TVariant {
        const char* name;
        const std::string* content;
        std::string text;
        // Starts at a value that is not success, so a variant that was not run cannot pass for a
        // sound one.
        int check = -1;
      };
      // The unsplit content goes through the same rebuild and serves as the baseline, so a
      // difference in the others comes from the split and not from the rewriting. The checks below
      // rely on this order: 0 original, 1 graphics, 2 text.
      TVariant variants[] = {
          {"original", &content, {}, -1}, {"graphics", &parts.Graphics, {}, -1}, {"text", &parts.Text, {}, -1}};
      bool built = true;
      for (TVariant& v : variants) {
        const std::string pdf = WithContent(base, onePage[0].Page, pageText.Output, trailerText.Output, *v.content);
        if (pdf.empty()) {
          built = false;
          break;
        }
        const std::string path = dir.File(std::string(v.name) + ".pdf");
        WriteFileBytes(path, pdf);
        v.check = RunCommand("qpdf --check " + ShellQuote(path) + " >/dev/null").ExitCode;
        v.text = WithoutWhiteSpace(RunCommand("pdftotext -q " + ShellQuote(path) + " -").Output);
      }
      ASSERT_TRUE(built) << where;
      // Both parts are as sound as the page they come from.
      if (variants[0].check != 0) continue;
      ++checked;
      EXPECT_EQ(variants[1].check, 0) << where << ": graphics part";
      EXPECT_EQ(variants[2].check, 0) << where << ": text part";
      // Text drawn by form XObjects stays with the graphics; compare only pages that draw none.
      const std::vector<std::string> tokens = Tokens(content);
      if (std::find(tokens.begin(), tokens.end(), "Do") != tokens.end()) continue;
      ++compared;
      if (!variants[0].text.empty()) ++withText;
      EXPECT_EQ(variants[2].text, variants[0].text) << where << ": text part";
      EXPECT_EQ(variants[1].text, "") << where << ": graphics part";
    }
  }
  // Separates a corpus that could not be prepared from a real pass. The two counts below then
  // demand at least six pages each, so the comparisons cannot have been skipped almost everywhere.
  if (checked == 0) GTEST_SKIP() << "no page of the corpus could be prepared";
  EXPECT_GT(compared, 5);
  EXPECT_GT(withText, 5);
}
