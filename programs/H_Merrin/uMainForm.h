// The main window of H_Merrin, the program that calls the exports of the Merrin library by hand.
#pragma once

#include "programs/common/uProgramForm.h"

namespace kavrel::h_merrin {

// Form1: the common window with the questions of Merrin.
class TForm1 : public programs::TProgramForm {
 public:
  TForm1();
};

}  // namespace kavrel::h_merrin
