// Helpers of the program window tests: GTK on the test display, running the main loop, reading widgets,
// the four programs as they must be laid out, and a PDF file whose answers differ from question to
// question.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "programs/common/uProgramForm.h"

namespace kavrel::test {

// True when GTK could be initialised on a display (once per process).
bool GtkReady();
// Runs the main loop until no event is pending.
void PumpEvents();
// Runs the main loop until the condition holds or the time is up; answers the condition. The wait ends as
// soon as the condition holds: its limit only ends a wait for what never comes, so it is long enough for a
// display served on a busy machine.
bool PumpUntil(const std::function<bool()>& condition, int milliseconds = 60000);
// Shows the window and waits until it has been drawn on the display; false when that did not happen.
bool ShowAndWaitForDraw(programs::TProgramForm& form);

// The X11 window id of a shown window; 0 when the display is not an X11 one.
unsigned long X11WindowId(GtkWindow* window);

// The text of an entry, a button's caption, a label's text.
std::string EntryText(GtkWidget* entry);
std::string ButtonCaption(GtkWidget* button);
// Left and top of a child of a GtkFixed.
std::pair<int, int> FixedPosition(GtkWidget* child);
std::pair<int, int> SizeRequest(GtkWidget* widget);
// Clicks a button (its "clicked" signal, as a press and release would) and runs the pending events.
void Click(GtkWidget* button);
// The text of Edit2 after a click on the named button.
std::string AnswerOf(programs::TProgramForm& form, const char* button);

// The windows of the four programs: captions, places, sizes, buttons and their exports, tab order.
using TIntExport = int (*)(const char*);
using TTextExport = const char* (*)(const char*);
struct TExpectedButton {
  const char* Name;
  int Top;
  const char* Caption;
  std::variant<TIntExport, TTextExport> Export;
};
struct TExpectedProgram {
  const char* Name;
  std::function<std::unique_ptr<programs::TProgramForm>()> Create;
  const char* Caption;
  int Left, Top, Width, Height;
  int LabelHeight;
  const char* LabelText;
  const char* LibraryFile;               // the shared object the program needs
  std::vector<TExpectedButton> Buttons;  // listed by their top edge
  std::vector<const char*> TabOrder;
};
const std::vector<TExpectedProgram>& ExpectedPrograms();

// The answer of an export called directly with a Windows-1252 path, as UTF-8 text.
std::string DirectAnswer(const TExpectedButton& button, const std::string& ansiPath);

// A one-page A4 document with an information dictionary (title "Caf\xE9" in Windows-1252), a file
// identifier, an outline, a form field, a link, an image, a font, JavaScript, XMP metadata and a
// compressed content stream.
std::string RichDocument();
// A three-page landscape document that differs from the rich one in every raw-scan and engine answer:
// no outline and no image but image-like entries, two form fields, a linearization dictionary, RGB
// colour, other layout and mode words, a page content in two uncompressed streams.
std::string LeanDocument();

}  // namespace kavrel::test
