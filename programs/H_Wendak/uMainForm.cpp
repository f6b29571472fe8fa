// The window of H_Wendak: every answer of Wendak is an integer. There is no Button8.
#include "programs/H_Wendak/uMainForm.h"

#include "libs/wendak/Wendak.h"

namespace kavrel::h_wendak {

namespace {

using programs::TQuestion;

// Supplies the shared form with its rows and geometry; on a click the form calls the row's export
// and shows the integer as decimal text. The row order sets the tab order, whatever the tops are:
// focus goes from Button2 at 59 through Edit2 to Button3 at 256, then back up to Button4 at 98.
constexpr TQuestion kQuestions[] = {
    {"Button2", 59, "printing allowed?", GetPDFPrintA},
    {"Button3", 256, "content access allowed?", GetPDFContentA},
    {"Button4", 98, "copying allowed?", GetPDFCopyA},
    {"Button5", 138, "changing allowed?", GetPDFChangeA},
    {"Button6", 177, "using formfields allowed?", GetPDFFFieldA},
    {"Button7", 217, "comments allowed?", GetPDFCommentA},
    {"Button9", 295, "document assembling?", GetPDFDocAssemblyA},
    {"Button10", 335, "main password?", GetPDFMPassw},
    {"Button11", 374, "user password?", GetPDFUPassw},
    {"Button12", 414, "security level", GetPDFSecMethod},
    {"Button13", 453, "encryption level", GetPDFEncLevel},
};

constexpr programs::TFormLayout kLayout{
    .ProgramName = "H_Wendak",
    .Caption = "H_Wendak ... call-/test-program for Wendak.dll",
    .Left = 188,
    .Top = 114,
    .Width = 663,
    .Height = 542,
    .LabelHeight = 130,
    .LabelText = "If you want to know the meaning of the returned values please read the document Wendak.txt.",
    .Questions = kQuestions,
};

}  // namespace

// The rows have static storage, so the pointers the form keeps to them stay valid.
TForm1::TForm1() : TProgramForm(kLayout) {}

}  // namespace kavrel::h_wendak
