// The main window shared by the four test programs of the information libraries: a path field, a button
// that picks a file, one button per question of the library, an answer field and a hint label, laid out
// at fixed pixel positions in a GtkFixed. The programs differ only in the layout table they pass in.
//
// GTK works in UTF-8. The libraries take a path as the bytes of the file's name (UTF-8 on this system, as
// the file chooser gives it; GLib's file-name encoding where one is set) and answer Windows-1252 texts:
// the path goes to the library as the file system names it, and the answer is turned into UTF-8 before it
// is shown. An exception that
// reaches a click handler is shown in a modal message box; the window stays open.
#pragma once

#include <gtk/gtk.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel::programs {

using TIntegerExport = int (*)(const char* path);
using TTextExport = const char* (*)(const char* path);

// One question button: its widget name, top edge, caption and the export it calls (exactly one of the
// two export pointers is set).
struct TQuestion {
  constexpr TQuestion(const char* name, int top, const char* caption, TIntegerExport answer)
      : Name(name), Top(top), Caption(caption), IntegerExport(answer) {}
  constexpr TQuestion(const char* name, int top, const char* caption, TTextExport answer)
      : Name(name), Top(top), Caption(caption), TextExport(answer) {}

  const char* Name;
  int Top;
  const char* Caption;
  TIntegerExport IntegerExport = nullptr;
  TTextExport TextExport = nullptr;
};

// What differs between the programs. Positions and sizes are in pixels.
struct TFormLayout {
  const char* ProgramName;  // title of the message box
  const char* Caption;
  int Left, Top, Width, Height;
  int LabelHeight;
  const char* LabelText;
  std::span<const TQuestion> Questions;  // in the order of their button numbers (the tab order)
};

// The fixed geometry every program shares.
inline constexpr int kQuestionLeft = 187;
inline constexpr int kQuestionWidth = 159;
// Height of a question button; the buttons at the tops 217 and 414 are one pixel lower.
constexpr int QuestionHeight(int top) {
  return top == 217 || top == 414 ? 30 : 31;
}

// Windows-1252 to UTF-8; every byte has its character.
std::string AnsiToUtf8Text(std::string_view ansi);
// A file name as the system hands it over (GLib's file name encoding) as UTF-8 for display in an entry.
std::string FileNameToUtf8(const char* fileName);
// The path typed into (or shown in) an entry as the bytes of the file's name: GLib's file-name encoding
// (UTF-8 unless G_FILENAME_ENCODING says otherwise); the text itself where it has no such form.
std::string Utf8ToFileName(std::string_view utf8);

// The window `Form1`. Owns its GtkWindow: the destructor destroys it unless the user has closed it.
class TProgramForm {
 public:
  explicit TProgramForm(const TFormLayout& layout);
  virtual ~TProgramForm();
  TProgramForm(const TProgramForm&) = delete;
  TProgramForm& operator=(const TProgramForm&) = delete;

  // The window; nullptr once it has been destroyed.
  GtkWindow* Window() const { return FWindow ? GTK_WINDOW(FWindow) : nullptr; }
  // A control by its name ("Edit1", "Button1", "Edit2", "Label1", "Button2" ...); nullptr when there is
  // no such control or the window has been destroyed.
  GtkWidget* Control(std::string_view name) const;
  const TFormLayout& Layout() const { return FLayout; }

  // Shows the window with all its controls.
  void Show();
  // Sets the text of Edit1 (UTF-8).
  void SetPath(std::string_view utf8);
  // Sets Edit1 to a file's name as the system gives it (a chosen file, a program argument): shown as
  // UTF-8, handed to the library as its own bytes.
  void SetFileName(const char* fileName);

  // "load a file ...": the open-file dialog, showing PDF files first (a filter for *.pdf, and one for
  // all files); the full name of a confirmed file becomes the text of Edit1, a cancelled dialog changes
  // nothing.
  void Button1Click();
  // A question button: the path of Edit1 as the file's name to the export (the chosen file's own bytes
  // while Edit1 shows it, which keeps a name that is not UTF-8 intact), its answer (an integer as its
  // decimal text, a text copied at once) as UTF-8 into Edit2.
  void QuestionClick(const TQuestion& question);
  // The bytes a question hands to the export for the text of Edit1.
  std::string PathForLibrary() const;
  // What the application does with an exception that reached a handler: a modal message box with the
  // message, over the window.
  void ShowException(std::string_view message) noexcept;

 private:
  struct TBinding {
    TProgramForm* Form;
    const TQuestion* Question;
  };
  struct TControl {
    std::string Name;
    GtkWidget* Widget;
  };

  GtkWidget* AddControl(GtkWidget* widget, const char* name, int left, int top, int width, int height);
  template <class F>
  void Guarded(F&& handler) noexcept;
  static void OnButton1Clicked(GtkButton* button, gpointer data);
  static void OnQuestionClicked(GtkButton* button, gpointer data);
  static void OnWindowDestroyed(GtkWidget* widget, gpointer data);

  TFormLayout FLayout;
  GtkWidget* FWindow = nullptr;
  GtkWidget* FFixed = nullptr;
  GtkWidget* FEdit1 = nullptr;
  GtkWidget* FEdit2 = nullptr;
  std::vector<TControl> FControls;
  std::vector<TBinding> FBindings;  // sized once: the buttons' signal data points into it
  // The file last confirmed in the dialog: its name's own bytes and the text Edit1 showed for it.
  std::string FChosenFileName;
  std::string FChosenShown;
};

}  // namespace kavrel::programs
