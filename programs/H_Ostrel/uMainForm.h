// The main window of H_Ostrel, the program that calls the exports of the Ostrel library by hand.
#pragma once

#include "programs/common/uProgramForm.h"

namespace kavrel::h_ostrel {

// Form1: the common window with the questions of Ostrel.
class TForm1 : public programs::TProgramForm {
 public:
  TForm1();
};

}  // namespace kavrel::h_ostrel
