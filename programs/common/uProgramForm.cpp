// The shared main window of the test programs.
#include "programs/common/uProgramForm.h"

#include <exception>
#include <memory>
#include <utility>

#include "platform/pfFiles.h"

namespace kavrel::programs {

namespace {

// The common controls.
constexpr int kEdit1Left = 20, kEdit1Top = 20, kEdit1Width = 602, kEdit1Height = 24;
// The columns line up by hand: Button1 ends at 178, 9 pixels before the question buttons at 187;
// those end at 346, 8 before Edit2 and Label1 at 354, whose right edge 622 is also that of Edit1.
constexpr int kButton1Left = 20, kButton1Top = 59, kButton1Width = 158, kButton1Height = 31;
constexpr int kEdit2Left = 354, kEdit2Top = 59, kEdit2Width = 268, kEdit2Height = 24;
constexpr int kLabel1Left = 354, kLabel1Top = 98, kLabel1Width = 268;

// Has to match the class in the selectors of kFormCss, or the style no longer applies to the form.
constexpr const char* kFormStyleClass = "kavrel-program-form";

// The look of the windows: a 14 pixel sans-serif face, the hint bold at 15 pixels, and entries and buttons
// without the theme's minimum heights so that the fixed pixel sizes hold.
constexpr const char* kFormCss =
    "window.kavrel-program-form, window.kavrel-program-form * {"
    "  font-family: \"MS Sans Serif\", \"Liberation Sans\", \"Nimbus Sans\", Arial, sans-serif;"
    "  font-size: 14px; }"
    "window.kavrel-program-form #Label1 { font-weight: bold; font-size: 15px; }"
    "window.kavrel-program-form entry { min-height: 0; min-width: 0; padding-top: 0; padding-bottom: 0; }"
    "window.kavrel-program-form button { min-height: 0; min-width: 0; padding: 0; }";

// Adds the style sheet to the default screen once per process. Without a screen it returns before
// the flag is set, so the next form tries again.
void InstallStyle() {
  static bool installed = false;
  if (installed) return;
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen) return;
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, kFormCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The screen holds its own reference to the provider; this drops the one from its creation.
  g_object_unref(provider);
  installed = true;
}

// Strings that GLib allocates must go back through g_free, so TGString carries this deleter.
struct TGFree {
  void operator()(gchar* p) const { g_free(p); }
};
using TGString = std::unique_ptr<gchar, TGFree>;

// Destroys a widget when it goes out of scope.
class TWidgetGuard {
 public:
  explicit TWidgetGuard(GtkWidget* widget) : FWidget(widget) {}
  ~TWidgetGuard() { gtk_widget_destroy(FWidget); }
  TWidgetGuard(const TWidgetGuard&) = delete;
  TWidgetGuard& operator=(const TWidgetGuard&) = delete;

 private:
  GtkWidget* FWidget;
};

// A button with a caption that is clipped (ellipsized) instead of widening the button.
GtkWidget* NewButton(const char* caption) {
  GtkWidget* button = gtk_button_new_with_label(caption);
  if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(button)); label && GTK_IS_LABEL(label))
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  return button;
}

}  // namespace

std::string AnsiToUtf8Text(std::string_view ansi) {
  return WideToUtf8(AnsiToWide(ansi));
}

// Tries the exact conversion first. A name that cannot be converted falls back to GLib's display
// name, which puts substitutes for the bad bytes and so cannot be turned back into the file's
// name; SetFileName keeps the original bytes for that reason. A null name gives an empty text.
std::string FileNameToUtf8(const char* fileName) {
  if (!fileName) return {};
  if (TGString utf8{g_filename_to_utf8(fileName, -1, nullptr, nullptr, nullptr)}) return utf8.get();
  TGString shown{g_filename_display_name(fileName)};
  return shown ? shown.get() : "";
}

// The view is copied so that GLib gets a terminated string. The length comes from the converted
// name, which may differ from that of the UTF-8 text.
std::string Utf8ToFileName(std::string_view utf8) {
  const std::string text(utf8);
  gsize written = 0;
  if (TGString name{g_filename_from_utf8(text.c_str(), static_cast<gssize>(text.size()), nullptr, &written, nullptr)})
    return std::string(name.get(), written);
  return text;
}

// Builds the whole window but does not show it. FFixed must exist before the first AddControl,
// which places widgets in it. The layout is copied, yet its strings and question rows stay with
// the caller and must outlive the form.
TProgramForm::TProgramForm(const TFormLayout& layout) : FLayout(layout) {
  InstallStyle();
  FWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(FWindow, "Form1");
  gtk_style_context_add_class(gtk_widget_get_style_context(FWindow), kFormStyleClass);
  gtk_window_set_title(GTK_WINDOW(FWindow), FLayout.Caption);
  gtk_window_move(GTK_WINDOW(FWindow), FLayout.Left, FLayout.Top);
  gtk_window_set_default_size(GTK_WINDOW(FWindow), FLayout.Width, FLayout.Height);
  // The user can close the window while this object lives on; the handler then clears the widget
  // pointers.
  g_signal_connect(FWindow, "destroy", G_CALLBACK(OnWindowDestroyed), this);

  FFixed = gtk_fixed_new();
  gtk_widget_set_name(FFixed, "Form1Client");
  gtk_container_add(GTK_CONTAINER(FWindow), FFixed);

  // Four common controls (Edit1, Button1, Edit2, Label1) plus the questions: nine questions
  // reserve 13 entries.
  FControls.reserve(4 + FLayout.Questions.size());
  FEdit1 = AddControl(gtk_entry_new(), "Edit1", kEdit1Left, kEdit1Top, kEdit1Width, kEdit1Height);
  GtkWidget* button1 =
      AddControl(NewButton("load a file ..."), "Button1", kButton1Left, kButton1Top, kButton1Width, kButton1Height);
  g_signal_connect(button1, "clicked", G_CALLBACK(OnButton1Clicked), this);
  FEdit2 = AddControl(gtk_entry_new(), "Edit2", kEdit2Left, kEdit2Top, kEdit2Width, kEdit2Height);

  GtkWidget* label = gtk_label_new(FLayout.LabelText);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_yalign(GTK_LABEL(label), 0.0f);
  AddControl(label, "Label1", kLabel1Left, kLabel1Top, kLabel1Width, FLayout.LabelHeight);

  // The buttons' signal data points into FBindings: it is sized here once and never grows.
  FBindings.reserve(FLayout.Questions.size());
  // The loop variable is a reference to the table's row, not a copy, because its address is kept
  // in the binding after the loop.
  for (const TQuestion& question : FLayout.Questions) {
    GtkWidget* button = AddControl(NewButton(question.Caption), question.Name, kQuestionLeft, question.Top,
                                   kQuestionWidth, QuestionHeight(question.Top));
    FBindings.push_back({this, &question});
    g_signal_connect(button, "clicked", G_CALLBACK(OnQuestionClicked), &FBindings.back());
  }

  // Tab order: Edit1, Button1, the first question button, Edit2, then the other question buttons.
  GList* chain = nullptr;
  chain = g_list_append(chain, FEdit1);
  chain = g_list_append(chain, button1);
  for (size_t i = 0; i < FLayout.Questions.size(); ++i) {
    chain = g_list_append(chain, Control(FLayout.Questions[i].Name));
    // Edit2 follows the first question only, as in Edit1, Button1, Button2, Edit2, Button3.
    if (i == 0) chain = g_list_append(chain, FEdit2);
  }
  // Without questions the loop never adds Edit2, so it is added here.
  if (FLayout.Questions.empty()) chain = g_list_append(chain, FEdit2);
  // GTK marks the focus chain call as deprecated; the macros silence the compiler's warning for it
  // alone.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_container_set_focus_chain(GTK_CONTAINER(FFixed), chain);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_list_free(chain);
  gtk_widget_grab_focus(FEdit1);
}

// When the user has closed the window, FWindow is already null and nothing is left to destroy.
// Otherwise the handlers that carry this object are disconnected first, so that OnWindowDestroyed
// does not run during the destruction.
TProgramForm::~TProgramForm() {
  if (!FWindow) return;
  g_signal_handlers_disconnect_by_data(FWindow, this);
  gtk_widget_destroy(FWindow);
}

// The name serves both Control's lookup and the style sheet, where #Label1 selects the hint. The
// container owns the widget; FControls only borrows the pointer.
GtkWidget* TProgramForm::AddControl(GtkWidget* widget, const char* name, int left, int top, int width, int height) {
  gtk_widget_set_name(widget, name);
  gtk_widget_set_size_request(widget, width, height);
  gtk_fixed_put(GTK_FIXED(FFixed), widget, left, top);
  FControls.push_back({name, widget});
  return widget;
}

// Compares names exactly, including case. The list is emptied when the window is destroyed, so no
// stale widget is returned.
GtkWidget* TProgramForm::Control(std::string_view name) const {
  for (const TControl& control : FControls)
    if (control.Name == name) return control.Widget;
  return nullptr;
}

void TProgramForm::Show() {
  if (FWindow) gtk_widget_show_all(FWindow);
}

// The copy supplies the terminating NUL that a string_view need not have. The remembered file
// stays as it is; PathForLibrary notices a different text by comparison.
void TProgramForm::SetPath(std::string_view utf8) {
  if (FEdit1) gtk_entry_set_text(GTK_ENTRY(FEdit1), std::string(utf8).c_str());
}

void TProgramForm::Button1Click() {
  if (!FWindow) return;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(nullptr, GTK_WINDOW(FWindow), GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  // Destroys the dialog on each way out of this method, including a cancel and an exception.
  TWidgetGuard guard(dialog);
  gtk_widget_set_name(dialog, "OpenDialog1");
  // Like the platform's open dialog without an initial folder: start in the current directory.
  if (TGString folder{g_get_current_dir()}) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.get());
  // PDF files first (the extension in any case), all files on request. The chooser owns the filters.
  GtkFileFilter* pdfFiles = gtk_file_filter_new();
  gtk_file_filter_set_name(pdfFiles, "PDF files (*.pdf)");
  gtk_file_filter_add_pattern(pdfFiles, "*.[Pp][Dd][Ff]");
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), pdfFiles);
  GtkFileFilter* allFiles = gtk_file_filter_new();
  gtk_file_filter_set_name(allFiles, "All files");
  gtk_file_filter_add_pattern(allFiles, "*");
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), allFiles);
  gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(dialog), pdfFiles);
  // Runs a nested main loop, so other events are handled before it returns. Cancelling or closing
  // the dialog gives a different response and leaves Edit1 unchanged.
  if (gtk_dialog_run(GTK_DIALOG(dialog)) != GTK_RESPONSE_ACCEPT) return;
  TGString fileName{gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))};
  // The window may have been closed while the dialog ran.
  if (fileName && FEdit1) SetFileName(fileName.get());
}

// Keeps the name in two forms, the raw bytes and the text shown for them, so that PathForLibrary
// can get back from the text to the bytes.
void TProgramForm::SetFileName(const char* fileName) {
  if (!fileName || !FEdit1) return;
  FChosenFileName = fileName;
  FChosenShown = FileNameToUtf8(fileName);
  SetPath(FChosenShown);
}

std::string TProgramForm::PathForLibrary() const {
  if (!FEdit1) return {};
  const std::string shown = gtk_entry_get_text(GTK_ENTRY(FEdit1));
  // With UTF-8 file names, a chosen name holding the lone byte 0xE9 is shown with a substitute,
  // but as long as Edit1 still shows that text the original bytes are returned. After an edit the
  // text itself is converted.
  if (!FChosenFileName.empty() && shown == FChosenShown) return FChosenFileName;
  return Utf8ToFileName(shown);
}

// Does nothing once the window is gone. The path is kept in a local string so that the pointer
// given to the export stays valid for the whole call.
void TProgramForm::QuestionClick(const TQuestion& question) {
  if (!FEdit1 || !FEdit2) return;
  const std::string path = PathForLibrary();
  std::string answer;
  if (question.IntegerExport) {
    answer = std::to_string(question.IntegerExport(path.c_str()));
  } else if (question.TextExport) {
    // The text belongs to the library and changes with its next call: copy it at once.
    const char* text = question.TextExport(path.c_str());
    answer = text ? text : "";
  }
  // Integer answers take the same way: digits and the minus sign are the same bytes in
  // Windows-1252 and UTF-8.
  gtk_entry_set_text(GTK_ENTRY(FEdit2), AnsiToUtf8Text(answer).c_str());
}

void TProgramForm::ShowException(std::string_view message) noexcept {
  try {
    // Engine messages may carry Windows-1252 bytes; GTK wants UTF-8.
    std::string text(message);
    // Text that is already valid UTF-8 is kept; converting it as well would turn each non-ASCII
    // character into several wrong ones.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) text = AnsiToUtf8Text(text);
    // The message is passed as an argument to "%s", so a percent sign in it is not read as a
    // format. After the window is destroyed, Window() gives null and the box has no parent.
    GtkWidget* dialog =
        gtk_message_dialog_new(Window(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_widget_set_name(dialog, "ExceptionDialog");
    gtk_window_set_title(GTK_WINDOW(dialog), FLayout.ProgramName);
    // The box is only shown, not waited for: this method returns at once, and any response
    // destroys the box later.
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
  } catch (...) {
    // Nothing is left to report with; the window stays usable.
  }
}

// Both click callbacks run their work through here. As the template is defined in this source
// file, only code in it can use it.
template <class F>
void TProgramForm::Guarded(F&& handler) noexcept {
  // No exception may unwind through GTK's C frames.
  try {
    std::forward<F>(handler)();
  } catch (const std::exception& e) {
    ShowException(e.what());
  } catch (...) {
    ShowException("An unknown exception occurred.");
  }
}

void TProgramForm::OnButton1Clicked(GtkButton*, gpointer data) {
  auto* form = static_cast<TProgramForm*>(data);
  form->Guarded([form] { form->Button1Click(); });
}

// The binding tells which form and which question the button stands for. It outlives the button,
// because the destructor destroys the window before the members go.
void TProgramForm::OnQuestionClicked(GtkButton*, gpointer data) {
  const auto* binding = static_cast<const TBinding*>(data);
  binding->Form->Guarded([binding] { binding->Form->QuestionClick(*binding->Question); });
}

// Null pointers are the sign of a closed window: Show, SetPath, Button1Click and QuestionClick
// test them and do nothing, and PathForLibrary answers an empty path.
void TProgramForm::OnWindowDestroyed(GtkWidget*, gpointer data) {
  auto* form = static_cast<TProgramForm*>(data);
  form->FWindow = form->FFixed = form->FEdit1 = form->FEdit2 = nullptr;
  form->FControls.clear();
}

}  // namespace kavrel::programs
