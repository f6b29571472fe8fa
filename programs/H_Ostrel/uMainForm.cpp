// The window of H_Ostrel: integer answers, and texts for the document id, the links and the compression.
#include "programs/H_Ostrel/uMainForm.h"

#include "libs/ostrel/Ostrel.h"

namespace kavrel::h_ostrel {

namespace {

using programs::TQuestion;

// Feeds the shared form a table of questions whose exports differ in type: the overloaded
// TQuestion constructor stores an integer or a text export according to the function's signature,
// and a click calls whichever is set.
constexpr TQuestion kQuestions[] = {
    {"Button2", 59, "page count", GetPDFPageCount},
    {"Button3", 295, "linearized?", GetPDFfwView},
    {"Button4", 98, "javascript content?", GetPDFjs},
    {"Button5", 138, "rdf-/xml-content?", GetPDFrdf},
    {"Button6", 177, "image count", GetPDFImageCount},
    {"Button7", 217, "bookmark count", GetPDFbmCount},
    {"Button8", 256, "formfield count", GetPDFffCount},
    {"Button9", 335, "are there images?", GetPDFImages},
    {"Button10", 374, "doc-id", GetPDFDocid},
    {"Button11", 414, "are there www-links?", GetPDFwwwlinks},
    {"Button12", 453, "type of compression", GetPDFCompression},
};

// Button12, the lowest at top 453, is 31 pixels high and ends at 484, inside the window height of
// 551.
constexpr programs::TFormLayout kLayout{
    .ProgramName = "H_Ostrel",
    .Caption = "H_Ostrel... call-/test-program for Ostrel.dll",
    .Left = 243,
    .Top = 138,
    .Width = 663,
    .Height = 551,
    .LabelHeight = 140,
    .LabelText = "If you want to know the meaning of the returned values please read the document Ostrel.txt.",
    .Questions = kQuestions,
};

}  // namespace

// The form's copy of the layout still refers to kQuestions itself.
TForm1::TForm1() : TProgramForm(kLayout) {}

}  // namespace kavrel::h_ostrel
