// The main window of H_Wendak, the program that calls the exports of the Wendak library by hand.
#pragma once

#include "programs/common/uProgramForm.h"

namespace kavrel::h_wendak {

// Form1: the common window with the questions of Wendak.
class TForm1 : public programs::TProgramForm {
 public:
  TForm1();
};

}  // namespace kavrel::h_wendak
