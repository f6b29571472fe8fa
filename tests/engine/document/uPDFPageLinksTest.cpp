// Annotations added to the selected page: links as pdfinfo -url lists them, the entries links, notes and
// SVG annotations are written with, and the clean-up of a page's Annots array.
#include <gtest/gtest.h>

#include <string>

#include "engine/content/uPDFForm.h"
#include "engine/document/uPDFAnnots.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// Checks what adding and removing annotations leaves on a page. A test builds a small PDF as text,
// loads it, selects page 1, calls the page tree and then reads the page's Annots array back. Flat
// turns a value into text with references left as "4 0 R", so whole rectangles and actions compare
// as strings, and an absent entry reads "nil" and fails the comparison. Annot fetches one
// annotation by its place in the array. The page has to be selected first, because both the calls
// and the read-back work on the selected page.
std::string Flat(TPDFObject* o) {
  return o ? FlatText(o->WriteToString()) : "nil";
}

// The annotation dictionary at index i of the selected page's Annots.
TPDFDictionary* Annot(TPDFDocument& d, int32_t i) {
  // Items may be references or direct dictionaries, so each is resolved before the cast. An absent
  // or mistyped Annots array, or an item that is no dictionary, gives nullptr, which is why
  // callers assert on the result before using it.
  auto* annots = PDFCast<TPDFArray>(d.PageTree()->SelectedPage()->GetValue("Annots", true));
  return annots ? PDFCast<TPDFDictionary>(PDFResolved(annots->GetItem(i))) : nullptr;
}

// Page 2 is object 4, which is the reference a link to page 2 has to name. Neither page has an
// Annots entry, so the first annotation also has to create the array.
struct TTwoPages {
  TPDFDocument d;
  TTwoPages() {
    TPdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    b.Add(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    b.EndSection("/Size 5 /Root 1 0 R");
    // The fatal ASSERT macros return from the enclosing function and cannot be used in a
    // constructor, so a failed load is only recorded here.
    EXPECT_TRUE(d.LoadFromString(b.Text()));
    d.PageTree()->SelectPage(1);
  }
};

}  // namespace

TEST(PageLinks, LinkEntriesAndRectangles) {
  TTwoPages t;
  TPDFPageTree& tree = *t.d.PageTree();
  // Asking for the count before the first link matters: the answer 0 must not stick once the array
  // exists.
  EXPECT_EQ(tree.Annots().AnnotationCount(), 0);
  tree.AddLinkToWeb("https://example.com/a?b=(c)", 1, 100, 700, 50, 20);
  // The list is bound to the new array at once.
  EXPECT_EQ(tree.Annots().AnnotationCount(), 1);
  // Page 2, then left 10, top 500, width 30 and height 10; the closing 792 becomes the top
  // position in the /XYZ destination.
  tree.AddLinkToPage(2, 0, 10, 500, 30, 10, 792);
  tree.AddLinkToPage(3, 0, 10, 500, 30, 10, 792);  // no such page: nothing
  tree.AddLinkToFile("other.pdf", 1, 10, 400, 30, 10, 600, true, 2);
  tree.AddLinkToJavaScript("app.alert(1);", 1, 10, 300, 30, 10, true, false);
  // Five calls but four entries, since the link to page 3 leaves nothing behind, not even an empty
  // annotation.
  EXPECT_EQ(tree.Annots().AnnotationCount(), 4);
  // The index is the zero-based place in Annots, which follows the order of the calls. A link's
  // rectangle is written as left, top, left + width, top - height: 100, 700, 50, 20 gives [ 100
  // 700 150 680 ].
  struct Case {
    int32_t index;
    const char* rect;
    const char* border;
    const char* action;
  };
  // Brackets inside strings come out escaped. The file link asks for page 1 and expects 0, because
  // a GoToR destination counts the pages of the other file from zero, while a GoTo destination
  // names the page object.
  const Case cases[] = {
      {0, "[ 100 700 150 680 ]", "[ 0 0 1 ]", "<< /Type /Action /S /URI /URI (https://example.com/a?b=\\(c\\)) >>"},
      {1, "[ 10 500 40 490 ]", "[ 0 0 0 ]", "<< /Type /Action /S /GoTo /D [ 4 0 R /XYZ 0 792 0 ] >>"},
      {2, "[ 10 400 40 390 ]", "[ 0 0 0 ]",
       "<< /Type /Action /S /GoToR /F (other.pdf) /NewWindow true /D [ 0 /XYZ 0 600 0 ] >>"},
      {3, "[ 10 300 40 290 ]", "[ 0 0 1 ]", "<< /Type /Action /S /JavaScript /JS (app.alert\\(1\\);) >>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    TPDFDictionary* a = Annot(t.d, c.index);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetName("Subtype", true, ""), "Link");
    EXPECT_EQ(Flat(a->GetValue("Rect", true)), c.rect);
    EXPECT_EQ(Flat(a->GetValue("Border", true)), c.border);
    EXPECT_EQ(Flat(a->GetValue("A", true)), c.action);
  }
  // The checks above need no tool, so without pdfinfo the test ends here as passed rather than
  // skipped.
  if (!ToolAvailable("pdfinfo")) return;
  // Added only after the table has been checked, because a fifth entry would upset the count of 4
  // above.
  tree.AddLinkToWeb("http://second.example.org/", 0, 200, 200, 10, 10);
  TTempDir dir;
  ASSERT_TRUE(t.d.SaveToFile(dir.File("links.pdf")));
  TCommandResult r = RunCommand("pdfinfo -url " + ShellQuote(dir.File("links.pdf")));
  ASSERT_EQ(r.ExitCode, 0);
  EXPECT_NE(r.Output.find("https://example.com/a?b=(c)"), std::string::npos) << r.Output;
  EXPECT_NE(r.Output.find("http://second.example.org/"), std::string::npos) << r.Output;
  TCommandResult js = RunCommand("pdfinfo -js " + ShellQuote(dir.File("links.pdf")));
  EXPECT_NE(js.Output.find("app.alert(1);"), std::string::npos) << js.Output;
}

TEST(PageLinks, NotesAndTheirPopups) {
  struct Case {
    int32_t icon;
    const char* name;
    const char* rect;
    bool dated;
  };
  // 3 and 103 give the same icon, but 103 leaves out the date entry M. Both 9 and -1 give Note.
  // The point 100, 700 is the upper left corner and the icon sets the size: Insert is 14 by 14, so
  // its rectangle runs from 100 to 114 and from 686 to 700.
  const Case cases[] = {
      {3, "Insert", "[ 100 686 114 700 ]", true}, {103, "Insert", "[ 100 686 114 700 ]", false},
      {9, "Note", "[ 100 676 120 700 ]", true},   {-1, "Note", "[ 100 676 120 700 ]", true},
      {4, "Key", "[ 100 684 126 700 ]", true},    {106, "Paragraph", "[ 100 676 122 700 ]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.icon);
    TTwoPages t;
    t.d.PageTree()->AddNoteAnnotation(c.icon, "Title", 100, 700, 200, 600, 150, 100, "Some text", 1, 0.5, 0, true);
    // One call adds two entries, the note first and its popup second; the indexes below rely on
    // that order.
    EXPECT_EQ(t.d.PageTree()->Annots().AnnotationCount(), 2);
    TPDFDictionary* note = Annot(t.d, 0);
    TPDFDictionary* popup = Annot(t.d, 1);
    ASSERT_NE(note, nullptr);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(note->GetName("Subtype", true, ""), "Text");
    EXPECT_EQ(note->GetName("Name", true, ""), c.name);
    EXPECT_EQ(Flat(note->GetValue("Rect", true)), c.rect);
    EXPECT_EQ(note->IndexOf("M") >= 0, c.dated);
    EXPECT_EQ(Flat(note->GetValue("C", true)), "[ 1 0.5 0 ]");
    EXPECT_EQ(note->GetInteger("F", true, 0), 28);
    EXPECT_EQ(popup->GetName("Subtype", true, ""), "Popup");
    // Left 200, top 600, width 150 and height 100, written lower left corner first: 600 - 100 =
    // 500 and 200 + 150 = 350. The link rectangles put the top first instead.
    EXPECT_EQ(Flat(popup->GetValue("Rect", true)), "[ 200 500 350 600 ]");
    EXPECT_EQ(popup->GetInteger("F", true, 0), 25);
    EXPECT_EQ(Flat(popup->GetValue("Open", true)), "true");
    // Note and popup must refer to each other. Comparing the resolved pointers proves that the
    // references lead to these very objects and not to equal copies.
    EXPECT_EQ(PDFResolved(note->GetValue("Popup", false)), popup);
    EXPECT_EQ(PDFResolved(popup->GetValue("Parent", false)), note);
  }
}

// The SVG annotation embeds the stream from its position to its end: a stream read part way gives the
// rest, not as many bytes again as its whole size.
TEST(PageLinks, SvgAnnotationEmbedsTheRestOfTheStream) {
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect width=\"10\" height=\"10\"/></svg>";
  // The whole stream, a stream read five bytes in, and one already at its end. The last must still
  // give an annotation, with an empty embedded file.
  for (int64_t start : {int64_t{0}, int64_t{5}, static_cast<int64_t>(svg.size())}) {
    SCOPED_TRACE(start);
    TTwoPages t;
    TMemoryStream stream(svg);
    stream.SetPosition(start);
    t.d.PageTree()->AddSVGAnnotationFromFile(stream, "picture.svg", 50, 500, 100, 80);
    TPDFDictionary* a = Annot(t.d, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetName("Subtype", true, ""), "SVG");
    EXPECT_EQ(Flat(a->GetValue("Rect", true)), "[ 50 420 150 500 ]");
    EXPECT_EQ(a->GetInteger("Ff", true, 0), 65536);
    auto* names = PDFCast<TPDFArray>(PDFCast<TPDFDictionary>(a->GetValue("Resources", true))->GetValue("Names", true));
    ASSERT_NE(names, nullptr);
    // A Names array alternates names and values, so item 1 is the file specification that belongs
    // to the name at item 0.
    auto* spec = PDFCast<TPDFDictionary>(PDFResolved(names->GetItem(1)));
    ASSERT_NE(spec, nullptr);
    auto* file = PDFCast<TPDFStream>(PDFCast<TPDFDictionary>(spec->GetValue("EF", true))->GetValue("F", true));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetDecodedData(), svg.substr(static_cast<size_t>(start)));
    EXPECT_EQ(file->Dictionary()->GetName("Subtype", true, ""), "image/svg+xml");
  }
}

TEST(PageLinks, CheckPageAnnotsRemovesWhatIsNoAnnotation) {
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  // Both references to 5 and the one to 6 must go. 5 and 6 stand side by side and 5 also closes
  // the array, so a loop that skips an entry after a removal, or stops early, would fail. The
  // direct dictionary stays although its content equals object 5, and so does 99, which refers to
  // no object.
  b.Add(3,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R 5 0 R 6 0 R << /Type /XObject >> "
        "7 0 R 8 0 R 99 0 R 5 0 R] >>");
  b.Add(4, "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] >>");
  b.Add(5, "<< /Type /XObject >>");
  b.Add(6, "<< /Type /Annot /Subtype /Text >>");       // no Rect
  b.Add(7, "<< /Subtype /Widget /Rect [0 0 5 5] >>");  // no Type: an annotation
  b.Add(8, "[1 2 3]");                                 // not a dictionary: stays
  b.EndSection("/Size 9 /Root 1 0 R");
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(b.Text()));
  d.PageTree()->SelectPage(1);
  EXPECT_FALSE(d.PageTree()->CheckPageAnnots());  // the answer is False whatever was removed
  EXPECT_EQ(Flat(d.PageTree()->SelectedPage()->GetValue("Annots", true)),
            "[ 4 0 R << /Type /XObject >> 7 0 R 8 0 R 99 0 R ]");
  // The count follows the shortened array and counts entries of any kind: 8 - 3 = 5, including the
  // array in object 8 and the dangling 99.
  EXPECT_EQ(d.PageTree()->Annots().AnnotationCount(), 5);
  // A page without Annots: nothing to do.
  TPDFDocument blank;
  ASSERT_TRUE(blank.NewDocument());
  blank.PageTree()->SelectPage(1);
  EXPECT_FALSE(blank.PageTree()->CheckPageAnnots());
}

TEST(PageLinks, FormFieldWidgetsOnThePage) {
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 5 0 R] >> >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots 9 >>");  // Annots of the wrong kind
  // This field is its own widget, so object 4 itself goes into Annots. Field 5 has its widgets as
  // kids, and only 6 and 7 may stand there for it.
  b.Add(4, "<< /FT /Tx /T (name) /Rect [0 0 10 10] /Type /Annot /Subtype /Widget >>");
  b.Add(5, "<< /FT /Btn /T (choice) /Kids [6 0 R 7 0 R] >>");
  b.Add(6, "<< /Parent 5 0 R /Rect [0 0 5 5] /Type /Annot /Subtype /Widget >>");
  b.Add(7, "<< /Parent 5 0 R /Rect [5 5 9 9] /Type /Annot /Subtype /Widget >>");
  b.EndSection("/Size 8 /Root 1 0 R");
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(b.Text()));
  ASSERT_TRUE(d.LoadForm());
  d.PageTree()->SelectPage(1);
  TPDFField* name = d.Form()->GetField(0);
  ASSERT_NE(name, nullptr);
  d.PageTree()->AddFormFieldToPage(name);
  d.PageTree()->AddFormFieldToPage(name);  // once only
  // The number 9 has given way to a proper array, and the second call found the widget already
  // listed.
  EXPECT_EQ(Flat(d.PageTree()->SelectedPage()->GetValue("Annots", true)), "[ 4 0 R ]");
  EXPECT_EQ(d.PageTree()->Annots().AnnotationCount(), 1);
  // Fetched only now, because before the first field was added the entry was a number and the cast
  // would have failed.
  auto* annots = PDFCast<TPDFArray>(d.PageTree()->SelectedPage()->GetValue("Annots", true));
  annots->Add(d.Structure().NewIndRef(6, 0));
  annots->Add(d.Structure().NewIndRef(7, 0));
  // The reference is newly made, so the field has to be found by its object number and not by the
  // identity of the reference.
  TPDFField* choice = d.Form()->FindFieldByReference(d.Structure().NewIndRef(5, 0));
  ASSERT_NE(choice, nullptr);
  // Removing a field with kids takes out the widgets of both: [ 4 0 R 6 0 R 7 0 R ] shrinks to [ 4
  // 0 R ].
  d.PageTree()->RemoveFormFieldFromPage(choice);
  EXPECT_EQ(Flat(annots), "[ 4 0 R ]");
  d.PageTree()->RemoveFormFieldFromPage(name);
  // The array is edited in place, so the pointer taken earlier shows the result, and an emptied
  // array stays on the page.
  EXPECT_EQ(Flat(annots), "[ ]");
}
