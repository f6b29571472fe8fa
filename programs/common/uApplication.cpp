// The start of a test program.
#include "programs/common/uApplication.h"

#include <cstdio>
#include <exception>

namespace kavrel::programs {

// Starts GTK, builds the form through the factory and blocks in the main loop until the window's
// destroy signal ends it.
int RunApplication(int argc, char** argv, const TFormFactory& createMainForm) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "%s: cannot open the display\n", argc > 0 ? argv[0] : "program");
    return 1;
  }
  try {
    std::unique_ptr<TProgramForm> form = createMainForm();
    // GTK has already taken its own options out of argv, so argv[1] is the first one left.
    if (argc > 1) form->SetFileName(argv[1]);
    g_signal_connect(form->Window(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    form->Show();
    gtk_main();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}

}  // namespace kavrel::programs
