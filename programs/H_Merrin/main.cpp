// H_Merrin: a window to ask the Merrin library about a PDF file. An optional argument fills in the path.
#include <memory>

#include "programs/H_Merrin/uMainForm.h"
#include "programs/common/uApplication.h"

int main(int argc, char** argv) {
  return kavrel::programs::RunApplication(argc, argv, [] { return std::make_unique<kavrel::h_merrin::TForm1>(); });
}
