// The window of H_Merrin: every answer of Merrin is a text.
#include "programs/H_Merrin/uMainForm.h"

#include "libs/merrin/Merrin.h"

namespace kavrel::h_merrin {

namespace {

using programs::TQuestion;

// Describes the window as two constant tables and hands them to the shared form, which builds one
// button per row and calls the row's export with the current path when that button is clicked.
constexpr TQuestion kQuestions[] = {
    {"Button2", 59, "title", GetPDFTitle},
    {"Button3", 295, "version", GetPDFVersion},
    {"Button4", 98, "subject", GetPDFSubject},
    {"Button5", 138, "author", GetPDFAuthor},
    {"Button6", 177, "made with", GetPDFCreator},
    {"Button7", 217, "the pdf-engine", GetPDFCreatedWith},
    {"Button8", 256, "keywords", GetPDFKeywords},
    {"Button9", 335, "created at", GetPDFCreDateTime},
    {"Button10", 374, "modified at", GetPDFModDateTime},
};

constexpr programs::TFormLayout kLayout{
    .ProgramName = "H_Merrin",
    .Caption = "H_Merrin ... call-/test-program for Merrin.dll",
    .Left = 220,
    .Top = 182,
    .Width = 660,
    .Height = 469,
    .LabelHeight = 149,
    .LabelText = "If you want to know the meaning of the returned values please read the document Merrin.txt.",
    .Questions = kQuestions,
};

}  // namespace

// The form copies the layout, but the copied span still points at kQuestions, so that table has to
// outlive the form.
TForm1::TForm1() : TProgramForm(kLayout) {}

}  // namespace kavrel::h_merrin
