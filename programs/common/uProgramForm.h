// The main window shared by the four test programs of the information libraries: a path field, a button
// that picks a file, one button per question of the library, an answer field and a hint label, laid out
// at fixed pixel positions in a GtkFixed. The programs differ only in the layout table they pass in.
//
// The libraries take and answer Windows-1252 texts, GTK works in UTF-8: the path is converted to
// Windows-1252 before each call and the answer back to UTF-8 before it is shown. An exception that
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

// UTF-8 (GTK) to Windows-1252 (the libraries); a character without a byte in that code page becomes '?'.
std::string Utf8ToAnsiText(std::string_view utf8);
// Windows-1252 to UTF-8; every byte has its character.
std::string AnsiToUtf8Text(std::string_view ansi);
// A file name as the system hands it over (GLib's file name encoding) as UTF-8 for display in an entry.
std::string FileNameToUtf8(const char* fileName);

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

  // "load a file ...": the open-file dialog; the full name of a confirmed file becomes the text of
  // Edit1, a cancelled dialog changes nothing.
  void Button1Click();
  // A question button: the text of Edit1 as Windows-1252 to the export, its answer (an integer as its
  // decimal text, a text copied at once) as UTF-8 into Edit2.
  void QuestionClick(const TQuestion& question);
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
};

}  // namespace kavrel::programs
