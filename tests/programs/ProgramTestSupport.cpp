/*
 * Drives the windows of the four programs inside the test process and supplies what they are
 * checked against. GtkReady has to answer true before a form is created, because it initialises
 * GTK. Showing and clicking rest on PumpEvents and PumpUntil, since GTK handles events only while
 * its main loop is run. ExpectedPrograms is the one table of layouts and exports; AnswerOf gets an
 * answer through the window and DirectAnswer gets it from the export itself, so the two can be
 * compared. RichDocument and LeanDocument build the PDF bytes to ask about.
 */
#include "tests/programs/ProgramTestSupport.h"

#include <gdk/gdkx.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>

#include "libs/merrin/Merrin.h"
#include "libs/ostrel/Ostrel.h"
#include "libs/pallow/Pallow.h"
#include "libs/wendak/Wendak.h"
#include "programs/H_Merrin/uMainForm.h"
#include "programs/H_Ostrel/uMainForm.h"
#include "programs/H_Pallow/uMainForm.h"
#include "programs/H_Wendak/uMainForm.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

namespace kavrel::test {

bool GtkReady() {
  // GTK's settings, bookmarks and recently used files go to a private folder for the life of the
  // process, not into the home of the user running the tests.
  static TTempDir home;
  // Runs once; later calls return the stored answer. The variables must be set before GTK starts,
  // because GLib reads the XDG folders once and keeps them.
  static const bool ready = [] {
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
      setenv(variable, home.Path().c_str(), 1);
    // Keep the tests away from the session's services and settings.
    setenv("NO_AT_BRIDGE", "1", 0);
    // The last argument 0 keeps a value the caller has already set, while the 1 used for the XDG
    // folders replaces it.
    setenv("GSETTINGS_BACKEND", "memory", 0);
    // Unlike gtk_init, this returns FALSE instead of ending the process when no display can be
    // opened, so the tests can skip.
    return gtk_init_check(nullptr, nullptr) != FALSE;
  }();
  return ready;
}

// Never blocks: with nothing pending it returns at once, so an event that the display sends later
// needs PumpUntil. A source that is ready again each time would keep it from returning.
void PumpEvents() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

bool PumpUntil(const std::function<bool()>& condition, int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  // The condition is tested before the clock, so one that already holds gives true even with a
  // limit of 0. The clock is read only between events, so a slow handler can stretch the wait.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // The iteration does not block, so the deadline is still checked when no event comes; the 2 ms
    // sleep keeps the idle wait from using up the processor.
    if (gtk_events_pending())
      gtk_main_iteration_do(FALSE);
    else
      g_usleep(2000);
  }
  return true;
}

bool ShowAndWaitForDraw(programs::TProgramForm& form) {
  bool drawn = false;
  GtkWidget* window = GTK_WIDGET(form.Window());
  // Connected before Show so that the first draw is not missed, and after the default handler so
  // that the window has painted itself when the flag is set.
  const gulong handler = g_signal_connect_after(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) {
                                                  *static_cast<bool*>(data) = true;
                                                  return FALSE;
                                                }),
                                                &drawn);
  form.Show();
  const bool ok = PumpUntil([&] { return drawn; });
  // The handler holds the address of a local variable, so it must be gone before this function
  // returns, also when the wait timed out.
  g_signal_handler_disconnect(window, handler);
  PumpEvents();
  // Waits until the display has handled the requests sent so far, so that another process taking a
  // picture finds the window's content there.
  gdk_display_sync(gtk_widget_get_display(window));
  return ok;
}

unsigned long X11WindowId(GtkWindow* window) {
  // A widget has no GdkWindow before it is realized, so a form that was not shown gives 0 as well.
  GdkWindow* gdkWindow = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  if (!gdkWindow || !GDK_IS_X11_WINDOW(gdkWindow)) return 0;
  return gdk_x11_window_get_xid(gdkWindow);
}

std::string EntryText(GtkWidget* entry) {
  // "(none)" tells a control that does not exist from an entry that is empty.
  return entry ? gtk_entry_get_text(GTK_ENTRY(entry)) : "(none)";
}

std::string ButtonCaption(GtkWidget* button) {
  const char* label = button ? gtk_button_get_label(GTK_BUTTON(button)) : nullptr;
  return label ? label : "(none)";
}

std::pair<int, int> FixedPosition(GtkWidget* child) {
  int x = -1, y = -1;
  // "x" and "y" are child properties of GtkFixed, so the parent must be one. They hold the
  // position asked for, whether or not the window is shown; without a parent the answer is (-1,
  // -1).
  if (GtkWidget* parent = child ? gtk_widget_get_parent(child) : nullptr)
    gtk_container_child_get(GTK_CONTAINER(parent), child, "x", &x, "y", &y, nullptr);
  return {x, y};
}

std::pair<int, int> SizeRequest(GtkWidget* widget) {
  // GTK also reports -1 for a dimension that was never requested, so a null widget and an unset
  // size look alike.
  int width = -1, height = -1;
  if (widget) gtk_widget_get_size_request(widget, &width, &height);
  return {width, height};
}

void Click(GtkWidget* button) {
  if (!button) return;
  gtk_button_clicked(GTK_BUTTON(button));
  PumpEvents();
}

std::string AnswerOf(programs::TProgramForm& form, const char* button) {
  // Click ignores a null button, so for a name the form does not know the text already in Edit2
  // comes back.
  Click(form.Control(button));
  return EntryText(form.Control("Edit2"));
}

std::string DirectAnswer(const TExpectedButton& button, const std::string& ansiPath) {
  std::string answer;
  // The type of the export picks the form: a number becomes decimal text, a text is copied into
  // the string at once and must not be null.
  if (auto* f = std::get_if<TIntExport>(&button.Export))
    answer = std::to_string((*f)(ansiPath.c_str()));
  else
    answer = std::get<TTextExport>(button.Export)(ansiPath.c_str());
  return programs::AnsiToUtf8Text(answer);
}

// Built on the first call and kept, so references and addresses of entries stay valid. The order
// matters: the layout test takes H_Wendak by index 1. The numbers follow the struct's members, so
// H_Merrin's 220, 182, 660, 469, 149 are left, top, width, height and label height. Buttons go by
// top edge, not by number: Button3 at 295 comes after Button8 at 256.
const std::vector<TExpectedProgram>& ExpectedPrograms() {
  static const std::vector<TExpectedProgram> programs = {
      {"H_Merrin",
       [] { return std::make_unique<h_merrin::TForm1>(); },
       "H_Merrin ... call-/test-program for Merrin.dll",
       220,
       182,
       660,
       469,
       149,
       "If you want to know the meaning of the returned values please read the document Merrin.txt.",
       "libMerrin.so",
       {{"Button2", 59, "title", GetPDFTitle},
        {"Button4", 98, "subject", GetPDFSubject},
        {"Button5", 138, "author", GetPDFAuthor},
        {"Button6", 177, "made with", GetPDFCreator},
        {"Button7", 217, "the pdf-engine", GetPDFCreatedWith},
        {"Button8", 256, "keywords", GetPDFKeywords},
        {"Button3", 295, "version", GetPDFVersion},
        {"Button9", 335, "created at", GetPDFCreDateTime},
        {"Button10", 374, "modified at", GetPDFModDateTime}},
       {"Edit1", "Button1", "Button2", "Edit2", "Button3", "Button4", "Button5", "Button6", "Button7", "Button8",
        "Button9", "Button10"}},
      {"H_Wendak",
       [] { return std::make_unique<h_wendak::TForm1>(); },
       "H_Wendak ... call-/test-program for Wendak.dll",
       188,
       114,
       663,
       542,
       130,
       "If you want to know the meaning of the returned values please read the document Wendak.txt.",
       "libWendak.so",
       {{"Button2", 59, "printing allowed?", GetPDFPrintA},
        {"Button4", 98, "copying allowed?", GetPDFCopyA},
        {"Button5", 138, "changing allowed?", GetPDFChangeA},
        {"Button6", 177, "using formfields allowed?", GetPDFFFieldA},
        {"Button7", 217, "comments allowed?", GetPDFCommentA},
        {"Button3", 256, "content access allowed?", GetPDFContentA},
        {"Button9", 295, "document assembling?", GetPDFDocAssemblyA},
        {"Button10", 335, "main password?", GetPDFMPassw},
        {"Button11", 374, "user password?", GetPDFUPassw},
        {"Button12", 414, "security level", GetPDFSecMethod},
        {"Button13", 453, "encryption level", GetPDFEncLevel}},
       {"Edit1", "Button1", "Button2", "Edit2", "Button3", "Button4", "Button5", "Button6", "Button7", "Button9",
        "Button10", "Button11", "Button12", "Button13"}},
      {"H_Ostrel",
       [] { return std::make_unique<h_ostrel::TForm1>(); },
       "H_Ostrel... call-/test-program for Ostrel.dll",
       243,
       138,
       663,
       551,
       140,
       "If you want to know the meaning of the returned values please read the document Ostrel.txt.",
       "libOstrel.so",
       {{"Button2", 59, "page count", GetPDFPageCount},
        {"Button4", 98, "javascript content?", GetPDFjs},
        {"Button5", 138, "rdf-/xml-content?", GetPDFrdf},
        {"Button6", 177, "image count", GetPDFImageCount},
        {"Button7", 217, "bookmark count", GetPDFbmCount},
        {"Button8", 256, "formfield count", GetPDFffCount},
        {"Button3", 295, "linearized?", GetPDFfwView},
        {"Button9", 335, "are there images?", GetPDFImages},
        {"Button10", 374, "doc-id", GetPDFDocid},
        {"Button11", 414, "are there www-links?", GetPDFwwwlinks},
        {"Button12", 453, "type of compression", GetPDFCompression}},
       {"Edit1", "Button1", "Button2", "Edit2", "Button3", "Button4", "Button5", "Button6", "Button7", "Button8",
        "Button9", "Button10", "Button11", "Button12"}},
      {"H_Pallow",
       [] { return std::make_unique<h_pallow::TForm1>(); },
       "H_Pallow ... call-/test-program for Pallow.dll",
       243,
       138,
       654,
       422,
       149,
       "If you want to know the meaning of the returned values please read the document Pallow.txt.",
       "libPallow.so",
       {{"Button2", 59, "printformat", GetPDFFormat},
        {"Button4", 98, "width", GetPDFPageWidth},
        {"Button5", 138, "height", GetPDFPageHeight},
        {"Button6", 177, "colour scheme", GetPDFColourStyle},
        {"Button7", 217, "documentlayers count", GetPDFLayerCount},
        {"Button8", 256, "page layout", GetPDFPageLayout},
        {"Button3", 295, "page mode", GetPDFPageMode},
        {"Button9", 335, "embedded fonts", GetPDFeFonts}},
       {"Edit1", "Button1", "Button2", "Edit2", "Button3", "Button4", "Button5", "Button6", "Button7", "Button8",
        "Button9"}},
  };
  return programs;
}

namespace {

std::string Deflated(const std::string& data) {
  // size goes in as the room available, the upper bound for this input, and comes back as the
  // length written, to which the string is then cut.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
           static_cast<uLong>(data.size()));
  out.resize(size);
  return out;
}

}  // namespace

std::string RichDocument() {
  TPdfBuilder b("%PDF-1.6\n%\xE2\xE3\xCF\xD3\n");
  b.Add(1,
        "<< /Type /Catalog /Pages 2 0 R /Outlines 7 0 R /AcroForm << /Fields [8 0 R] >> /PageLayout /TwoColumnLeft"
        " /PageMode /UseThumbs /Metadata 10 0 R /OpenAction << /S /JavaScript /JS (app.alert\\(1\\)) >> >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  // 595.276 by 841.89 points at 72 to the inch are 210 by 297 mm.
  b.Add(3,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.276 841.89] /Contents 11 0 R /Annots [9 0 R 8 0 R]"
        " /Resources << /Font << /F1 5 0 R /F2 13 0 R >> /XObject << /Im1 6 0 R >> >> >>");
  // The hex escape ends at the closing parenthesis; a following hex digit would be read as part of
  // it. The two dates use different zone forms, an offset and Z.
  b.Add(4,
        "<< /Title (Caf\xE9) /Subject (Menu of the day) /Author (Ann Smith) /Creator (Writer 2) /Producer (Press 3)"
        " /Keywords (food, drink) /CreationDate (D:20240102030405+01'00') /ModDate (D:20240203040506Z) >>");
  b.Add(5, "<< /Type /Font /Subtype /Type1\n/BaseFont /Helvetica\n>>");
  // One pixel of four CMYK components at 8 bits takes exactly four bytes.
  b.AddStream(6, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceCMYK /BitsPerComponent 8",
              std::string("\x10\x20\x30\x40", 4));
  // No other object refers to this one. It makes the raw text hold /BitsPerComponent twice
  // although there is one image.
  b.Add(15, "<< /Decode [0 1] /BitsPerComponent 8 >>");
  b.Add(7, "<< /Type /Outlines /First 12 0 R /Last 14 0 R /Count 2 >>");
  // Both a form field, listed in /AcroForm, and an annotation, listed in the page's /Annots.
  b.Add(8, "<< /FT /Tx /T (name) /V (x) /Type /Annot /Subtype /Widget /Rect [10 10 100 30] /P 3 0 R >>");
  b.Add(9, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (http://www.example.org/menu) >> >>");
  b.AddStream(
      10, "/Type /Metadata /Subtype /XML",
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "</rdf:RDF></x:xmpmeta>");
  b.AddStream(11, "/Filter /FlateDecode", Deflated("BT /F1 12 Tf 72 720 Td (Caf\xE9) Tj ET"));
  b.Add(12, "<< /Title (Start) /Parent 7 0 R /Next 14 0 R /Dest [3 0 R /Fit] >>");
  b.Add(13, "<< /Type /Font /Subtype /Type1\n/BaseFont /Courier\n>>");
  b.Add(14, "<< /Title (End) /Parent 7 0 R /Prev 12 0 R /Dest [3 0 R /Fit] >>");
  // The two identifier strings differ, so an answer shows which of them was read.
  b.EndSection("/Root 1 0 R /Info 4 0 R /ID [<0123456789ABCDEF0123456789ABCDEF> <FEDCBA9876543210FEDCBA9876543210>]");
  return b.Text();
}

std::string LeanDocument() {
  TPdfBuilder b("%PDF-1.4\n");
  // Added first despite its number, because a linearization dictionary belongs at the start of the
  // file. /N agrees with the three pages below.
  b.Add(20, "<< /Linearized 1 /L 1000 /N 3 >>");
  b.Add(1,
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R 7 0 R] >> /PageLayout /OneColumn"
        " /PageMode /FullScreen /Metadata 8 0 R /Names << /JavaScript 9 0 R >> >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>");
  // Landscape comes from the box itself, wider than high, without a /Rotate entry. The two content
  // streams count as one content, read in this order.
  b.Add(3,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 841.89 595.276] /Contents [10 0 R 11 0 R]"
        " /Resources << /ColorSpace << /CS0 /DeviceRGB >> /Font << /F1 12 0 R >> >> >>");
  b.Add(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 841.89 595.276] >>");
  b.Add(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 841.89 595.276] >>");
  b.Add(6, "<< /FT /Tx /T (first) /V (a) >>");
  b.Add(7, "<< /FT /Btn /T (second) >>");
  b.AddStream(8, "/Type /Metadata /Subtype /XML", "<rdf:RDF></rdf:RDF>");
  // The script hangs on the catalog's name tree, through object 13, where the rich document uses
  // /OpenAction.
  b.Add(9, "<< /Names [(start) 13 0 R] >>");
  b.AddStream(10, "", "0.5 g");
  b.AddStream(11, "", "BT /F1 10 Tf (Lean) Tj ET");
  b.Add(12, "<< /Type /Font /Subtype /Type1\n/BaseFont /Times-Roman\n>>");
  b.Add(13, "<< /S /JavaScript /JS (1) >>");
  // Objects 14 to 17 put /BitsPerComponent into the raw text four times without a single image.
  for (int n = 14; n < 18; ++n) b.Add(n, "<< /BitsPerComponent 1 >>");
  b.Add(18,
        "<< /Title (Lean) /Subject (Plain) /Author (Bo) /Creator (Editor) /Producer (Maker)"
        " /Keywords (none) /CreationDate (D:20230506070809Z) /ModDate (D:20230607080910-05'00') >>");
  b.EndSection("/Root 1 0 R /Info 18 0 R /ID [<AAAABBBBCCCCDDDDEEEEFFFF00001111> <22223333444455556666777788889999>]");
  return b.Text();
}

}  // namespace kavrel::test
