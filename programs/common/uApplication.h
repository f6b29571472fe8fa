// The start of a test program: initialises GTK, creates the main form, puts an optional path from the
// command line into its path field and runs the main loop until the window is closed.
#pragma once

#include <functional>
#include <memory>

#include "programs/common/uProgramForm.h"

namespace kavrel::programs {

using TFormFactory = std::function<std::unique_ptr<TProgramForm>()>;

// Answers the exit code of the program: 0 after the window was closed, 1 when there is no display or the
// form could not be made.
int RunApplication(int argc, char** argv, const TFormFactory& createMainForm);

}  // namespace kavrel::programs
