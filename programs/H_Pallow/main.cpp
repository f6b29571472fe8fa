// H_Pallow: a window to ask the Pallow library about a PDF file. An optional argument fills in the path.
#include <memory>

#include "programs/H_Pallow/uMainForm.h"
#include "programs/common/uApplication.h"

int main(int argc, char** argv) {
  return kavrel::programs::RunApplication(argc, argv, [] { return std::make_unique<kavrel::h_pallow::TForm1>(); });
}
