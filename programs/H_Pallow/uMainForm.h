// The main window of H_Pallow, the program that calls the exports of the Pallow library by hand.
#pragma once

#include "programs/common/uProgramForm.h"

namespace kavrel::h_pallow {

// Form1: the common window with the questions of Pallow.
class TForm1 : public programs::TProgramForm {
 public:
  TForm1();
};

}  // namespace kavrel::h_pallow
