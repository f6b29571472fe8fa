// The window of H_Pallow: integer answers, and a text for the embedded fonts.
#include "programs/H_Pallow/uMainForm.h"

#include "libs/pallow/Pallow.h"

namespace kavrel::h_pallow {

namespace {

using programs::TQuestion;

// Fills the common question window from constant data; the type of a row's export selects the
// TQuestion constructor, so that QuestionClick later knows whether to print a number or copy a
// text.
constexpr TQuestion kQuestions[] = {
    {"Button2", 59, "printformat", GetPDFFormat},
    {"Button3", 295, "page mode", GetPDFPageMode},
    {"Button4", 98, "width", GetPDFPageWidth},
    {"Button5", 138, "height", GetPDFPageHeight},
    {"Button6", 177, "colour scheme", GetPDFColourStyle},
    {"Button7", 217, "documentlayers count", GetPDFLayerCount},
    {"Button8", 256, "page layout", GetPDFPageLayout},
    {"Button9", 335, "embedded fonts", GetPDFeFonts},
};

// The lowest button starts at 335 and ends at 366, within the height of 422; a row added below
// must still fit.
constexpr programs::TFormLayout kLayout{
    .ProgramName = "H_Pallow",
    .Caption = "H_Pallow ... call-/test-program for Pallow.dll",
    .Left = 243,
    .Top = 138,
    .Width = 654,
    .Height = 422,
    .LabelHeight = 149,
    .LabelText = "If you want to know the meaning of the returned values please read the document Pallow.txt.",
    .Questions = kQuestions,
};

}  // namespace

TForm1::TForm1() : TProgramForm(kLayout) {}

}  // namespace kavrel::h_pallow
