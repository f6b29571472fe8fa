// The parser and the writer over every object of real files: parse, write, parse again gives the same
// values, and a file rebuilt from the written objects is judged sound by qpdf.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "engine/object/uPDFStructure.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

struct TRawObject {
  int Number = 0;
  int Generation = 0;
  std::string Body;  // the object's text, for a stream only its dictionary
  bool IsStream = false;
  std::string StreamData;  // the raw stream bytes
};

// Splits a QDF file (one object per "N G obj" line, streams uncompressed or raw) into its objects and
// returns the trailer dictionary text.
std::vector<TRawObject> SplitQdf(const std::string& file, std::string& trailer) {
  std::vector<TRawObject> objects;
  // Every line "N G obj" starts an object.
  for (size_t line = 0, next = 0; line < file.size(); line = next) {
    const size_t eol = file.find('\n', line);
    if (eol == std::string::npos) break;
    next = eol + 1;
    const std::string_view text = std::string_view(file).substr(line, eol - line);
    const size_t space = text.find(' ');
    // The shortest match, "1 0 obj", has its blank at 1 and is 7 characters long, hence space + 6.
    // The generation is what stands between the blank and the last four characters: in "12 0 obj"
    // that is 8 - 4 - 2 - 1 = 1 character.
    if (space == std::string_view::npos || text.size() < space + 6 || text.substr(text.size() - 4) != " obj" ||
        !AllDigits(text.substr(0, space)) || !AllDigits(text.substr(space + 1, text.size() - 4 - space - 1)))
      continue;
    TRawObject o;
    o.Number = std::stoi(std::string(text.substr(0, space)));
    o.Generation = std::stoi(std::string(text.substr(space + 1)));
    size_t start = next;
    size_t end = file.find("\nendobj", start);
    if (end == std::string::npos) break;
    std::string body = file.substr(start, end - start);
    size_t streamPos = body.find("\nstream\n");
    // A stream needs both marks: "stream" on a line of its own and "endstream" as the last thing
    // before "endobj". Otherwise the text stays an ordinary body.
    if (streamPos != std::string::npos && body.compare(body.size() - 10, 10, "\nendstream") == 0) {
      o.IsStream = true;
      // The marks take 8 and 10 characters. With a dictionary of 4 characters and the data "AB"
      // the body is 24 long, so the data start at 4 + 8 = 12 and are 24 - 10 - 12 = 2 long. They
      // are copied before the resize below cuts them off the body.
      o.StreamData = body.substr(streamPos + 8, body.size() - 10 - (streamPos + 8));
      body.resize(streamPos + 1);
    }
    o.Body = body;
    objects.push_back(std::move(o));
  }
  // The last trailer in the file is taken, and 7 is the length of the word itself. Without one the
  // caller's string stays as it was.
  size_t t = file.rfind("trailer");
  if (t != std::string::npos) {
    size_t e = file.find("startxref", t);
    trailer = file.substr(t + 7, e == std::string::npos ? std::string::npos : e - t - 7);
  }
  return objects;
}

const char* kFiles[] = {
    "sample-files/001-trivial/minimal-document.pdf",
    "sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf",
    "sample-files/006-pdflatex-outline/pdflatex-outline.pdf",
    "sample-files/011-google-doc-document/google-doc-document.pdf",
    "sample-files/012-libreoffice-form/libreoffice-form.pdf",
    "sample-files/015-arabic/habibi.pdf",
    "sample-files/020-xmp/output_with_metadata_pymupdf.pdf",
    "sample-files/022-pdfkit/pdfkit.pdf",
    "sample-files/024-annotations/annotated_pdf.pdf",
    "qpdf/qpdf/qtest/qpdf/11-pages-with-labels.pdf",
};

}  // namespace

class PDFCorpusRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(PDFCorpusRoundTrip, ParseWriteParse) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const std::string source = CorpusPath(GetParam());
  if (!std::filesystem::exists(source)) GTEST_SKIP() << "corpus file missing";
  TTempDir dir;
  const std::string qdf = dir.File("in.qdf.pdf");
  // Without object streams the objects stand in the file as plain "N G obj" text that SplitQdf can
  // cut, and preserved stream data still fit the Filter in their dictionary.
  RunCommand("qpdf --qdf --object-streams=disable --stream-data=preserve " + ShellQuote(source) + " " +
             ShellQuote(qdf));
  ASSERT_TRUE(std::filesystem::exists(qdf));
  std::string trailerText;
  std::vector<TRawObject> objects = SplitQdf(ReadFileBytes(qdf), trailerText);
  ASSERT_GT(objects.size(), 3u);

  // Rebuild a file from our own written text of every object.
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::pair<int, size_t>> offsets;
  int maxNumber = 0;
  for (const TRawObject& o : objects) {
    TPDFStructure s;
    TPDFObject* first = s.ParseObject(o.Body);
    ASSERT_NE(first, nullptr) << "object " << o.Number << ": " << o.Body.substr(0, 200);
    const std::string written = first->WriteToString();
    TPDFObject* second = s.ParseObject(written);
    ASSERT_NE(second, nullptr) << written;
    // Written text is compared with written text, not with the source, because the writer spaces
    // and spells values in its own way. What must hold is that a second pass changes nothing.
    EXPECT_EQ(second->WriteToString(), written) << "object " << o.Number;
    EXPECT_EQ(first->Kind(), second->Kind());

    // Taken before the object's header is appended, so it is the byte position that the
    // cross-reference table has to give.
    offsets.emplace_back(o.Number, out.size());
    maxNumber = std::max(maxNumber, o.Number);
    out += std::to_string(o.Number) + " " + std::to_string(o.Generation) + " obj\n";
    if (o.IsStream) {
      auto* dict = PDFCast<TPDFDictionary>(first);
      ASSERT_NE(dict, nullptr);
      // Sets a direct number in place of whatever Length held, counting the data without the line
      // break before "endstream". This comes after the round trip is checked, so it does not
      // disturb that comparison.
      dict->SetValue("Length", s.NewNumeric(static_cast<double>(o.StreamData.size())));
      out += dict->WriteToString() + "stream\n" + o.StreamData + "\nendstream";
    } else {
      out += written;
    }
    out += "\nendobj\n";
  }
  TPDFStructure ts;
  auto* trailer = PDFCast<TPDFDictionary>(ts.ParseObject(trailerText));
  ASSERT_NE(trailer, nullptr);
  trailer->SetValue("Size", ts.NewNumeric(maxNumber + 1));
  const size_t xref = out.size();
  // The loop below walks the numbers upwards with a single index into this list, which works only
  // in sorted order.
  std::sort(offsets.begin(), offsets.end());
  out += "xref\n0 " + std::to_string(maxNumber + 1) + "\n0000000000 65535 f \n";
  size_t k = 0;
  // A number without an object gets a free entry, because the table needs one entry per number:
  // with objects 1 and 3, number 2 is free and k waits at 1 until n is 3.
  for (int n = 1; n <= maxNumber; ++n) {
    if (k < offsets.size() && offsets[k].first == n)
      out += Offset10(offsets[k++].second) + " 00000 n \n";
    else
      out += "0000000000 65535 f \n";
  }
  out += "trailer\n" + trailer->WriteToString() + "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
  const std::string rebuilt = dir.File("rebuilt.pdf");
  WriteFileBytes(rebuilt, out);

  TCommandResult check = RunCommand("qpdf --check " + ShellQuote(rebuilt));
  EXPECT_NE(check.Output.find("No syntax or stream encoding errors"), std::string::npos) << check.Output;
  EXPECT_EQ(check.ExitCode, 0) << check.Output;
  EXPECT_EQ(RunCommand("qpdf --show-npages " + ShellQuote(rebuilt)).Output,
            RunCommand("qpdf --show-npages " + ShellQuote(source)).Output);
}

INSTANTIATE_TEST_SUITE_P(Corpus, PDFCorpusRoundTrip, ::testing::ValuesIn(kFiles));
