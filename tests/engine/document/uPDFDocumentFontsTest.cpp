// The document's font registry: generated resource names, standard and form fonts, finding the fonts of a
// loaded document (against pdffonts on the corpus), replacing TrueType fonts, font resources of pages,
// the fonts of HTML-styled text; the image registry of a document without images.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "engine/content/uPDFPainter.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/fonts/uPDFFont.h"
#include "platform/pfFiles.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// Looks up generation 0 only, which is the generation these tests give their objects. The callers
// dereference the result without a check, so the number must name an object that is a dictionary.
TPDFDictionary* Object(TPDFDocument& d, int32_t number) {
  return PDFCast<TPDFDictionary>(d.ResolveObject(number, 0));
}

}  // namespace

TEST(PDFDocumentFonts, StandardFontsGetFreshNames) {
  TPDFDocument d;
  ASSERT_TRUE(d.NewDocument());
  // Valid indices run from 0 to 13. A call just outside either end must answer null and must not
  // use up a number of the counter, or the first real font would no longer start from zero.
  EXPECT_EQ(d.AddStandardFont(-1), nullptr);
  EXPECT_EQ(d.AddStandardFont(14), nullptr);
  EXPECT_EQ(d.ResourceCounter(), 0);
  std::set<std::string> names;
  // cKVLF and eight lower-case hexadecimal digits.
  auto wellFormed = [](const std::string& name) {
    // Five characters of prefix plus eight digits make 13. The length is tested first, and the
    // digit search starts at position 5 because the prefix itself holds letters that are no
    // hexadecimal digits.
    return name.size() == 13 && name.compare(0, 5, "cKVLF") == 0 &&
           name.find_first_not_of("0123456789abcdef", 5) == std::string::npos;
  };
  // The names go into a set, so two equal names would show up as a size below 14 after the loop.
  for (int32_t i = 0; i < 14; ++i) {
    TPDFFont* f = d.AddStandardFont(i);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(wellFormed(f->GetResourceName())) << f->GetResourceName();
    names.insert(f->GetResourceName());
    EXPECT_EQ(f->FontName, StandardFontNames[static_cast<size_t>(i)]);
    EXPECT_EQ(f->FontKind, 1);
    // The dictionary is an indirect object of the document.
    EXPECT_EQ(d.ResolveObject(f->FontReference->RefObjectNumber, 0), f->FontDict);
    // The registry position equals the standard font index here only because the document started
    // empty and the two refused calls registered nothing.
    EXPECT_EQ(d.GetFont(i), f);
    EXPECT_TRUE(d.IsFont(f));
  }
  EXPECT_EQ(names.size(), 14u);  // added within the same moment, told apart by the counter
  EXPECT_EQ(d.FontCount(), 14);
  EXPECT_EQ(d.ResourceCounter(), 14);
  // With 14 fonts registered the last valid position is 13, so 14 is the first one past the end.
  EXPECT_EQ(d.GetFont(-1), nullptr);
  EXPECT_EQ(d.GetFont(14), nullptr);
  EXPECT_FALSE(d.IsFont(nullptr));
  // The other document adds a standard face that this one has as well. IsFont must still answer
  // false, so membership goes by the font object and not by its name.
  TPDFDocument other;
  other.NewDocument();
  EXPECT_FALSE(d.IsFont(other.AddStandardFont(4)));
  // Names are told apart across documents as well.
  EXPECT_EQ(names.count(other.GetFont(0)->GetResourceName()), 0u);
}

TEST(PDFDocumentFonts, FormFonts) {
  struct Case {
    int32_t index;
    const char* resource;
    const char* base;
  };
  // Indices outside 0 to 13 fall back to Helvetica here, while AddStandardFont answers null for
  // them. The cases 20 and -1 therefore expect the same names as index 4.
  for (const Case& c :
       {Case{4, "Helv", "Helvetica"}, Case{20, "Helv", "Helvetica"}, Case{-1, "Helv", "Helvetica"},
        Case{0, "Cour", "Courier"}, Case{11, "TiBI", "Times-BoldItalic"}, Case{13, "ZaDb", "ZapfDingbats"}}) {
    // A new document for each case keeps the font at position 0 and the counter at zero, whatever
    // the cases before it did.
    TPDFDocument d;
    d.NewDocument();
    TPDFIndRef* ref = d.AddFormStandardFont(c.index);
    ASSERT_EQ(d.FontCount(), 1);
    TPDFFont* f = d.GetFont(0);
    EXPECT_EQ(ref, f->FontReference);
    EXPECT_EQ(f->GetResourceName(), c.resource);
    EXPECT_EQ(Object(d, ref->RefObjectNumber)->GetName("BaseFont", true, ""), c.base);
    // Form fonts carry fixed resource names such as Helv, so no generated name is needed and the
    // counter must stay where it was.
    EXPECT_EQ(d.ResourceCounter(), 0);
  }
}

TEST(PDFDocumentFonts, FindFonts) {
  TPDFDocument d;
  // Objects 4, 5 and 6 have the type Font and give the expected count of three. Objects 7 and 8
  // are dictionaries of other types and must be passed over, although 7 carries a font name.
  // Object 5 is named by no page resource, only by the descendant array of 4.
  ASSERT_TRUE(d.LoadFromString(OnePageDocument(
      "/Resources << /Font << /F1 4 0 R /F2 6 0 R >> >>", "",
      {{4, "<< /Type /Font /Subtype /Type0 /BaseFont /Dj-Identity-H /Encoding /Identity-H /DescendantFonts [5 0 R] >>"},
       {5, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans /W [0 [500]] >>"},
       {6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
       {7, "<< /Type /FontDescriptor /FontName /DejaVuSans >>"},
       {8, "<< /Type /XObject >>"}})));
  EXPECT_EQ(d.FindFonts(), 3);
  ASSERT_EQ(d.FontCount(), 3);
  // Keyed by object number so that the checks do not depend on the order in which the search
  // registers the fonts.
  std::map<int32_t, TPDFFont*> byObject;
  for (int32_t i = 0; i < 3; ++i) byObject[d.GetFont(i)->FontReference->RefObjectNumber] = d.GetFont(i);
  EXPECT_EQ(byObject[4]->FontKind, 9);
  // The name comes from the descendant, object 5, and not from the composite font's own BaseFont,
  // which is Dj-Identity-H.
  EXPECT_EQ(byObject[4]->FontName, "DejaVuSans");
  EXPECT_EQ(byObject[5]->FontKind, 0);  // the descendant on its own
  EXPECT_EQ(byObject[6]->FontKind, 1);
  // Each font registered by the search takes one number of the counter, just as an added font
  // does.
  EXPECT_EQ(d.ResourceCounter(), 3);
  // A second search registers nothing more.
  EXPECT_EQ(d.FindFonts(), 3);
  EXPECT_EQ(d.FontCount(), 3);
  // A font added to the document is found as registered already.
  d.AddStandardFont(8);
  // The answer counts the fonts found, not the new ones: three from the file plus the added one
  // make four, while the registry does not grow.
  EXPECT_EQ(d.FindFonts(), 4);
  EXPECT_EQ(d.FontCount(), 4);
}

TEST(PDFDocumentFonts, HasFontResources) {
  // The page text goes into the page dictionary and the root text above it, so a case can place
  // the resources on either level.
  struct Case {
    const char* name;
    std::string page;
    std::vector<std::pair<int, std::string>> objects;
    std::string root;
    bool has;
  };
  // The answer depends on the Font entry being a dictionary once references are followed. An empty
  // dictionary counts, while a name in its place or a number for the whole resources does not.
  const Case cases[] = {
      {"font dictionary", "/Resources << /Font << /F1 4 0 R >> >>", {{4, "<< /Type /Font >>"}}, "", true},
      {"empty font dictionary", "/Resources << /Font << >> >>", {}, "", true},
      {"font entry through a reference", "/Resources 4 0 R", {{4, "<< /Font 5 0 R >>"}, {5, "<< >>"}}, "", true},
      {"font entry that is a name", "/Resources << /Font /F1 >>", {}, "", false},
      {"resources without fonts", "/Resources << /XObject << >> >>", {}, "", false},
      {"resources that are a number", "/Resources 7", {}, "", false},
      {"no resources", "", {}, "", false},
      {"inherited resources", "", {}, "/Resources << /Font << /F1 4 0 R >> >>", true},
  };
  for (const Case& c : cases) {
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(OnePageDocument(c.page, c.root, c.objects))) << c.name;
    EXPECT_EQ(d.HasFontResources(), c.has) << c.name;
  }
  // Neither loaded nor set up as a new document, so there is no page to ask. The answer must still
  // be a plain false.
  TPDFDocument empty;
  EXPECT_FALSE(empty.HasFontResources());
}

TEST(PDFDocumentFonts, ReplaceFonts) {
  // Three pages: the first holds four fonts that differ in how they are replaced, the second has
  // broken resources and the third shows whether the walk went on past it.
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Count 3 /Kids [3 0 R 10 0 R 11 0 R] >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 4 0 R /F2 7 0 R /F3 8 0 R /F4 9 0 R >> >> >>");
  b.Add(4,
        "<< /Type /Font /Subtype /TrueType /BaseFont /CourierNew,Bold /FirstChar 32 /LastChar 33 /Widths [600 600] "
        "/FontDescriptor 5 0 R /Encoding /WinAnsiEncoding >>");
  b.Add(5, "<< /Type /FontDescriptor /FontName /CourierNew,Bold /FontFile2 6 0 R >>");
  // The data is no valid Flate stream, so replacing the font must not depend on being able to
  // decode the old program.
  b.AddStream(6, "/Length1 4 /Filter /FlateDecode", "garbage");
  // The descriptor is written directly into the font instead of as a reference, and it names no
  // font program, so there is no stream to empty here.
  b.Add(7, "<< /Type /Font /Subtype /TrueType /BaseFont /Arial /FontDescriptor << /Flags 32 >> >>");
  b.Add(8, "<< /Type /Font /Subtype /Type1 /BaseFont /CourierNewPSMT /FirstChar 32 >>");
  b.Add(9, "<< /Type /Font /Subtype /TrueType /BaseFont /Courier-ish >>");
  b.Add(10, "<< /Type /Page /Parent 2 0 R /Resources 12 >>");  // broken: the next page still follows
  b.Add(11, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 13 0 R >> >> >>");
  b.Add(13, "<< /Type /Font /Subtype /TrueType /BaseFont /TimesNewRoman >>");
  b.EndSection("/Root 1 0 R");
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(b.Text()));
  d.ReplaceFonts();
  // The entries that describe the old program (FirstChar, LastChar, Widths and FontDescriptor) are
  // gone and the encoding stays. CourierNew,Bold has become Courier-Bold. The text comparison also
  // fixes the order of the keys, with Subtype now last.
  EXPECT_EQ(FlatText(Object(d, 4)->WriteToString()),
            "<< /Type /Font /BaseFont /Courier-Bold /Encoding /WinAnsiEncoding /Subtype /Type1 >>");
  // The program stream remains an object of the document but is emptied. Its Filter has to go as
  // well, because zero bytes are not a valid Flate stream.
  auto* program = PDFCast<TPDFStream>(d.ResolveObject(6, 0));
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(program->GetData(), "");
  EXPECT_EQ(program->Dictionary()->IndexOf("Filter"), -1);
  // Arial keeps its base name, and only the subtype changes and the descriptor is dropped.
  EXPECT_EQ(FlatText(Object(d, 7)->WriteToString()), "<< /Type /Font /BaseFont /Arial /Subtype /Type1 >>");
  EXPECT_EQ(Object(d, 8)->GetName("BaseFont", true, ""), "CourierNewPSMT");  // a Type1 font stays
  EXPECT_EQ(Object(d, 8)->GetInteger("FirstChar", true, 0), 32);
  // The name need not match exactly: Courier-ish is taken for Courier, without a bold or italic
  // face.
  EXPECT_EQ(Object(d, 9)->GetName("BaseFont", true, ""), "Courier");
  // Font 13 is used by the third page alone, so it is changed only if the broken second page did
  // not end the walk.
  EXPECT_EQ(Object(d, 13)->GetName("Subtype", true, ""), "Type1");
}

TEST(PDFDocumentFonts, HTMLFonts) {
  TPDFDocument d;
  d.NewDocument();
  TPDFFont* f = d.AddStandardFont(8);
  TPDFFont* g = d.AddStandardFont(9);
  d.SetHTMLFont(2, f);  // the first call sets every kind
  for (int32_t kind = 1; kind <= 4; ++kind) EXPECT_EQ(d.HTMLFont(kind), f) << kind;
  // Once the kinds are filled, a call changes its own kind only, so 1 and 4 must still hold the
  // first font.
  d.SetHTMLFont(3, g);
  EXPECT_EQ(d.HTMLFont(1), f);
  EXPECT_EQ(d.HTMLFont(3), g);
  EXPECT_EQ(d.HTMLFont(4), f);
  d.SetHTMLFont(7, g);  // no such kind
  EXPECT_EQ(d.HTMLFont(4), f);
  EXPECT_EQ(d.HTMLFont(0), nullptr);
  d.AddDefaultHTMLFonts();  // set already: nothing
  EXPECT_EQ(d.FontCount(), 2);
  // Passes the chosen fonts to the painter and enters them in the resources of the page, both of
  // which are checked below.
  d.PrepareHTMLFonts();
  TPDFPainter& p = d.PageTree()->Painter();
  EXPECT_EQ(p.GetHTMLNormalFont(), f);
  EXPECT_EQ(p.GetHTMLItalicFont(), g);
  auto* fonts = PDFCast<TPDFDictionary>(d.PageTree()->GetPageResources()->GetValue("Font", true));
  ASSERT_NE(fonts, nullptr);
  // Three of the four kinds share one font, so the page gets two entries and not four.
  EXPECT_EQ(fonts->Count(), 2);

  TPDFDocument e;
  e.NewDocument();
  e.PrepareHTMLFonts();  // without fonts: the four Helvetica faces
  ASSERT_EQ(e.FontCount(), 4);
  // In the order of the kinds: 1 is normal, 2 bold, 3 italic and 4 bold italic. The kinds start at
  // 1, hence the index kind - 1 below.
  const char* names[4] = {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique"};
  for (int32_t kind = 1; kind <= 4; ++kind) {
    ASSERT_NE(e.HTMLFont(kind), nullptr);
    EXPECT_EQ(e.HTMLFont(kind)->FontName, names[kind - 1]);
  }
  EXPECT_EQ(e.PageTree()->Painter().GetHTMLBoldItalicFont(), e.HTMLFont(4));
  auto* efonts = PDFCast<TPDFDictionary>(e.PageTree()->GetPageResources()->GetValue("Font", true));
  ASSERT_NE(efonts, nullptr);
  EXPECT_EQ(efonts->Count(), 4);
  // The kinds were filled by the preparation, so asking for the defaults again must not add a
  // second set.
  e.AddDefaultHTMLFonts();
  EXPECT_EQ(e.FontCount(), 4);
  // After the document is emptied its fonts are gone and the defaults are made again.
  e.NewDocument();
  EXPECT_EQ(e.HTMLFont(1), nullptr);
  e.PrepareHTMLFonts();
  // Four and not eight: the registry was emptied together with the document.
  EXPECT_EQ(e.FontCount(), 4);
  EXPECT_NE(e.HTMLFont(1), nullptr);
}

TEST(PDFDocumentFonts, ImagesOfADocumentWithoutImages) {
  TPDFDocument d;
  d.NewDocument();
  EXPECT_EQ(d.ImageCount(), 0);
  EXPECT_EQ(d.GetImage(0), nullptr);
  EXPECT_EQ(d.GetImage(-1), nullptr);
  EXPECT_FALSE(d.IsImage(nullptr));
  // A valid pointer to something that is no image, so the lookup must compare addresses and not
  // read what the pointer leads to as an image.
  EXPECT_FALSE(d.IsImage(&d));
}

// Every font pdffonts lists with an object number is found and bound to that object, with pdffonts's name
// and a kind that matches its type and embedding.
TEST(PDFDocumentFonts, FindFontsAgreesWithPdffonts) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  if (!ToolAvailable("pdffonts")) GTEST_SKIP() << "pdffonts missing";
  std::vector<std::string> files = CorpusFiles("sample-files");
  // Raised only for files that pass both name tests, since the conditions are evaluated from left
  // to right. Every fourth of the remaining files is taken, not every fourth of the whole folder.
  size_t index = 0;
  // Damaged files are left out: what a reader makes of them is not comparable.
  for (const std::string& f : CorpusFiles("qpdf"))
    if (f.find("bad") == std::string::npos && f.find("damaged") == std::string::npos && index++ % 4 == 0)
      files.push_back(f);
  // A row of pdffonts: name, type (one or more words), encoding, emb, sub, uni (yes or no), object and
  // generation numbers.
  auto yesNo = [](const std::string& w) { return w == "yes" || w == "no"; };
  const bool qpdf = ToolAvailable("qpdf");
  // Both counts are checked at the end, because the many ways to skip a file or a row could
  // otherwise let the test pass without comparing anything.
  int compared = 0, files_compared = 0;
  for (const std::string& file : files) {
    // A time limit: pdffonts loops on some of the damaged files.
    if (PopplerLoopsOn(file)) continue;
    // When the time runs out, timeout returns a nonzero exit code, so such a file is skipped by
    // the next check like one that pdffonts refuses.
    TCommandResult r = RunCommand("timeout 10 pdffonts " + ShellQuote(file));
    if (r.ExitCode != 0) continue;
    // Files whose cross-reference data qpdf cannot read either are repaired differently by each reader.
    if (qpdf && RunCommand("timeout 10 qpdf --show-npages " + ShellQuote(file)).ExitCode != 0) continue;
    TPDFDocument d;
    if (!d.LoadFromString(ReadFileBytes(file)) || d.EncryptionState() != 0) continue;
    d.FindFonts();
    // Keyed by object and generation number, the pair that pdffonts prints at the end of each row.
    std::map<std::pair<int32_t, int32_t>, TPDFFont*> bound;
    for (int32_t i = 0; i < d.FontCount(); ++i) {
      TPDFFont* font = d.GetFont(i);
      bound[{font->FontReference->RefObjectNumber, font->FontReference->RefGeneration}] = font;
    }
    ++files_compared;
    std::istringstream lines(r.Output);
    std::string line;
    while (std::getline(lines, line)) {
      const std::vector<std::string> w = Words(line);
      const size_t n = w.size();
      // The columns are checked from the end because the type may have several words. Eight words
      // is the least a row can have, and testing that first keeps the indices down to n - 5 valid.
      // The heading and the dashed line fail the digit test. A row that starts with a space has an
      // empty name, which would shift the words.
      if (n < 8 || !AllDigits(w[n - 1]) || !AllDigits(w[n - 2]) || !yesNo(w[n - 3]) || !yesNo(w[n - 4]) ||
          !yesNo(w[n - 5]) || line.empty() || line[0] == ' ')
        continue;
      const std::pair<int32_t, int32_t> id{std::stoi(w[n - 2]), std::stoi(w[n - 1])};
      // Object number 0 never names a usable object in a PDF file, so there is nothing to look up.
      if (id.first == 0) continue;
      std::string type = w[1];
      // The encoding stands at n - 6, and the type ends just before it. For "CID TrueType" n is 9:
      // i = 2 passes as 8 < 9 and adds TrueType, then i = 3 stops as 9 < 9 is false.
      for (size_t i = 2; i + 6 < n; ++i) type += " " + w[i];
      const std::string name = w[0], emb = w[n - 5];
      auto it = bound.find(id);
      if (it == bound.end()) {
        // Reports the missing font without ending the test, so the remaining rows and files are
        // still compared.
        ADD_FAILURE() << file << ": font " << id.first << " " << id.second << " (" << name << ") not found";
        continue;
      }
      ++compared;
      const TPDFFont& font = *it->second;
      const bool cid = type.rfind("CID", 0) == 0;
      // For the CID types, FontName may come from the descendant and differ from the name pdffonts
      // prints, so only the kind is compared.
      if (!cid && name != "[none]") {
        EXPECT_EQ(font.FontName, name) << file << " object " << id.first;
      }
      // The kinds this row allows. The type is matched by its beginning, so "Type 1C" falls under
      // "Type 1" and may be kind 1 or 5. For TrueType the embedding decides: 3 with a program, 2
      // without. A type not listed leaves the set empty and is not judged.
      std::set<int> kinds;
      if (type.rfind("Type 1", 0) == 0) kinds = {1, 5};
      if (type.rfind("Type 3", 0) == 0) kinds = {7};
      if (type.rfind("TrueType", 0) == 0) kinds = emb == "yes" ? std::set<int>{3} : std::set<int>{2};
      if (type.rfind("CID Type 0", 0) == 0) kinds = {8};
      if (type.rfind("CID TrueType", 0) == 0) kinds = {9};
      // pdffonts names the program it finds; a TrueType program in FontFile3 is not FontFile2.
      if (type.find("(OT)") != std::string::npos || kinds.empty()) continue;
      EXPECT_TRUE(kinds.count(font.FontKind))
          << file << " object " << id.first << " " << type << " emb " << emb << ": kind " << int(font.FontKind);
    }
  }
  EXPECT_GT(files_compared, 30);
  EXPECT_GT(compared, 100);
  std::printf("compared %d fonts of %d files with pdffonts\n", compared, files_compared);
}

// Every corpus file, damaged ones included: finding, measuring and replacing fonts never fails.
TEST(PDFDocumentFonts, EveryCorpusFileFailsCleanly) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  int32_t fonts = 0;
  for (const std::string& file : CorpusFiles("")) {
    TPDFDocument d;
    // The result is ignored on purpose: a document that failed to load must stand the same calls
    // as one that loaded.
    d.LoadFromString(ReadFileBytes(file));
    const int32_t found = d.FindFonts();
    EXPECT_GE(d.FontCount(), found > 0 ? 1 : 0) << file;
    for (int32_t i = 0; i < d.FontCount(); ++i) {
      TPDFFont* f = d.GetFont(i);
      // Becomes a string of all 256 byte values, so that EncodeText is run over every one of them
      // in each font.
      std::string all(256, '\0');
      for (int32_t c = 0; c < 256; ++c) {
        all[static_cast<size_t>(c)] = static_cast<char>(c);
        f->GetCharWidth(c);
      }
      f->EncodeText(all);
      f->GetSubsetString(u"Text \u20AC");
      f->GetFontFileSize();
      ++fonts;
    }
    d.HasFontResources();
    d.ReplaceFonts();
    // Runs after the replacement, so adding a font and entering it in page resources is tried on
    // whatever state the damaged file has left.
    d.PageTree()->AddFontResource(d.AddStandardFont(4));
  }
  // Guards against an empty or nearly empty corpus, with which the loop would pass without having
  // tested much.
  EXPECT_GT(fonts, 500);
}

TEST(PDFDocumentFonts, FormFontsEnterTheFormsResources) {
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(OnePageDocument("", "", {{4, "<< /Fields [] >>"}})));
  // The link from the catalog has to be set before LoadForm, which is expected to find the form
  // there.
  d.GetCatalog()->SetValue("AcroForm", d.Structure().NewIndRef(4, 0));
  ASSERT_TRUE(d.LoadForm());
  TPDFIndRef* ref = d.AddFormStandardFont(8);
  auto* form = Object(d, 4);
  // The form began with nothing but an empty Fields array, so both DR and its Font dictionary must
  // have been made by adding the font.
  auto* dr = PDFCast<TPDFDictionary>(form->GetValue("DR", true));
  ASSERT_NE(dr, nullptr);
  auto* fonts = PDFCast<TPDFDictionary>(dr->GetValue("Font", true));
  ASSERT_NE(fonts, nullptr);
  // With false the entry is returned as the reference itself, not as the dictionary it leads to.
  // The form must point to the registered font object and not hold a copy of it.
  EXPECT_EQ(FlatText(fonts->GetValue("Time", false)->WriteToString()), ref->WriteToString());
  EXPECT_EQ(Object(d, ref->RefObjectNumber)->GetName("Name", true, ""), "Time");
}

// The code tables of a composite font in an encrypted document come from its decrypted ToUnicode map.
TEST(PDFDocumentFonts, FindFontsInEncryptedDocuments) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TTempDir dir;
  TPdfBuilder b("%PDF-1.6\n");
  // The font is only in the form's resources: selecting a page decrypts nothing of it.
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] /DR << /Font << /F1 4 0 R >> >> >> >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R >>");
  b.Add(4, "<< /Type /Font /Subtype /Type0 /BaseFont /X /ToUnicode 6 0 R /DescendantFonts [5 0 R] >>");
  b.Add(5, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X >>");
  // Maps code 0003 to U+0041, the letter A. Read backwards, this is what turns "A" into the two
  // bytes 00 03 at the end of the test.
  b.AddStream(6, "", "1 beginbfchar\n<0003> <0041>\nendbfchar\n");
  // The older encryption revisions use the first file identifier when deriving the key, so the
  // trailer supplies one.
  b.EndSection("/Root 1 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]");
  const std::string plain = dir.File("plain.pdf"), out = dir.File("out.pdf");
  WriteFileBytes(plain, b.Text());
  // One round with a 128-bit key and no AES, one with a 256-bit key, so the map has to be
  // decrypted by two different methods.
  for (const char* args : {"'' owner 128 --use-aes=n", "'' owner 256"}) {
    RunCommand("qpdf --allow-weak-crypto --object-streams=disable --encrypt " + std::string(args) + " -- " +
               ShellQuote(plain) + " " + ShellQuote(out));
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(ReadFileBytes(out))) << args;
    // Makes sure the file really is encrypted; with a plain file the checks below would prove
    // nothing about decryption.
    ASSERT_NE(d.EncryptionState(), 0) << args;
    // The composite font and its descendant are each counted.
    EXPECT_EQ(d.FindFonts(), 2) << args;
    TPDFFont* composite = nullptr;
    for (int32_t i = 0; i < d.FontCount(); ++i)
      if (d.GetFont(i)->FontKind == 9) composite = d.GetFont(i);
    ASSERT_NE(composite, nullptr) << args;
    // The length is given because the text starts with a zero byte, at which a plain literal would
    // end.
    EXPECT_EQ(composite->EncodeText("A"), std::string("\x00\x03", 2)) << args;
  }
}

// The adders of outside fonts: every call raises the counter before the build; a build that answers
// false or raises registers nothing (the exception passes on); a font that is built is registered and
// gets the compress-fonts switch.
TEST(PDFDocumentFonts, OutsideFontAdders) {
  TTempDir dir;
  WriteFileBytes(dir.File("text.pkg"), "not a packaged font");
  TPDFDocument d;
  ASSERT_TRUE(d.NewDocument());
  // Raises tells the two ways of failing apart: an exception that reaches the caller, or a null
  // result.
  struct TCase {
    const char* Name;
    std::function<TPDFFont*()> Add;
    bool Raises;
  };
  const std::string missing = dir.File("missing");
  const TCase failing[] = {
      {"Type 1 without files", [&] { return d.AddType1Font(missing + ".pfm"); }, false},
      {"Type 1 from an AFM without program", [&] { return d.AddType1Font(missing + ".afm"); }, false},
      {"packaged file missing", [&] { return d.AddPackagedFont(missing + ".pkg"); }, true},
      {"packaged file damaged", [&] { return d.AddPackagedFont(dir.File("text.pkg")); }, true},
      {"TrueType file that is no font",
       [&] { return d.AddTrueTypeFontFromFile(dir.File("text.pkg"), true, false, true); }, false},
  };
  // Followed by hand from here on: each call below must raise the counter by exactly one, whether
  // or not a font results.
  int32_t counter = d.ResourceCounter();
  for (const TCase& c : failing) {
    SCOPED_TRACE(c.Name);
    if (c.Raises)
      EXPECT_ANY_THROW(c.Add());
    else
      EXPECT_EQ(c.Add(), nullptr);
    EXPECT_EQ(d.ResourceCounter(), ++counter);
    EXPECT_EQ(d.FontCount(), 0);
  }
  const std::string afm = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.afm";
  // The skip comes after the failing cases, so these are tested on machines without the font
  // package too.
  if (!FileExistsUtf8(afm)) GTEST_SKIP() << "fonts-urw-base35 missing";
  for (uint8_t compress : {0, 1}) {
    // Set before the font is added, since the font takes over the switch when it is registered.
    d.SetCompressFonts(compress);
    TPDFFont* f = d.AddType1Font(afm);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(d.ResourceCounter(), ++counter);
    EXPECT_TRUE(d.IsFont(f));
    EXPECT_EQ(f->CompressEmbedded, compress == 1);
    EXPECT_EQ(d.ResolveObject(f->FontReference->RefObjectNumber, 0), f->FontDict);
  }
  EXPECT_EQ(d.FontCount(), 2);
  // The same file was added twice, which gives two separate fonts, so their resource names must
  // differ to fit into one Font dictionary.
  EXPECT_NE(d.GetFont(0)->ResourceName, d.GetFont(1)->ResourceName);
}
