// What the windows answer: every question button shows what its export answers for the path in Edit1,
// with the path turned into Windows-1252 and the answer back into UTF-8; the codes of the exports appear
// as they come; the open-file dialog; an exception in a handler.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "libs/ostrel/Ostrel.h"
#include "tests/programs/ProgramTestSupport.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

class ProgramAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!GtkReady()) GTEST_SKIP() << "no display";
  }
};

// A file the test offers the windows: the path as UTF-8 (Edit1) and as Windows-1252 (the export).
struct TFile {
  std::string Utf8;
  std::string Ansi;
};

}  // namespace

TEST_F(ProgramAnswers, EveryButtonShowsItsExportsAnswer) {
  TTempDir dir;
  std::vector<TFile> files = {
      {dir.File("rich.pdf"), dir.File("rich.pdf")},
      // A name outside ASCII reaches the library in Windows-1252.
      {dir.File("Caf\xC3\xA9 cr\xC3\xA8me.pdf"), dir.File("Caf\xE9 cr\xE8me.pdf")},
      {dir.File("lean.pdf"), dir.File("lean.pdf")},
      {dir.File("missing.pdf"), dir.File("missing.pdf")},
      {dir.File("rich.txt"), dir.File("rich.txt")},
  };
  WriteFileBytes(files[0].Utf8, RichDocument());
  WriteFileBytes(files[1].Utf8, RichDocument());
  WriteFileBytes(files[2].Utf8, LeanDocument());
  WriteFileBytes(files[4].Utf8, RichDocument());
  // Encrypted variants give each security question its own pattern of answers.
  const bool haveQpdf = ToolAvailable("qpdf");
  if (haveQpdf) {
    const char* encryptions[] = {
        "'' owner 256 --print=none --extract=y --modify-other=n --annotate=y --form=n --accessibility=y --assemble=n",
        ("user owner 128 --use-aes=n --print=full --extract=n --modify-other=y --annotate=y --form=n"
         " --accessibility=n --assemble=y"),
        "user owner 40 --print=y --modify=n --extract=y --annotate=n",
        "'' owner 256 --print=low --extract=n --modify-other=n --annotate=n --form=y --accessibility=y --assemble=y",
    };
    int n = 0;
    for (const char* args : encryptions) {
      const std::string out = dir.File("secured" + std::to_string(++n) + ".pdf");
      ASSERT_TRUE(QpdfEncrypt(files[0].Utf8, args, out)) << args;
      files.push_back({out, out});
    }
  }
  // The files tell every two questions of a program apart, so a button bound to the wrong export shows.
  for (const TExpectedProgram& p : ExpectedPrograms()) {
    if (!haveQpdf) break;
    for (size_t i = 0; i < p.Buttons.size(); ++i)
      for (size_t j = i + 1; j < p.Buttons.size(); ++j) {
        bool differ = false;
        for (const TFile& f : files)
          differ = differ || DirectAnswer(p.Buttons[i], f.Ansi) != DirectAnswer(p.Buttons[j], f.Ansi);
        EXPECT_TRUE(differ) << p.Name << ": no file tells " << p.Buttons[i].Caption << " from " << p.Buttons[j].Caption;
      }
  }
  for (const TExpectedProgram& p : ExpectedPrograms()) {
    SCOPED_TRACE(p.Name);
    auto form = p.Create();
    for (const TFile& f : files) {
      form->SetPath(f.Utf8);
      for (const TExpectedButton& b : p.Buttons) {
        const std::string shown = AnswerOf(*form, b.Name);
        EXPECT_EQ(shown, DirectAnswer(b, f.Ansi)) << b.Name << " (" << b.Caption << ") " << f.Utf8;
        EXPECT_TRUE(g_utf8_validate(shown.c_str(), -1, nullptr)) << b.Name;
      }
      EXPECT_EQ(EntryText(form->Control("Edit1")), f.Utf8) << "the question leaves the path alone";
    }
  }
}

TEST_F(ProgramAnswers, KnownAnswersOfTheRichDocument) {
  TTempDir dir;
  WriteFileBytes(dir.File("rich.pdf"), RichDocument());
  struct TCase {
    size_t Program;
    const char* Button;
    const char* Shown;
  };
  const TCase cases[] = {
      // The Windows-1252 title shows as UTF-8.
      {0, "Button2", "Caf\xC3\xA9"}, {0, "Button5", "Ann Smith"}, {0, "Button3", "1.6"},
      {1, "Button2", "1"},           {1, "Button13", "0"},        {2, "Button2", "1"},
      {2, "Button7", "2"},           {2, "Button8", "1"},         {3, "Button2", "1"},
      {3, "Button4", "595"},         {3, "Button5", "842"},       {3, "Button6", "2"},
      {3, "Button8", "3"},           {3, "Button3", "3"},         {3, "Button9", "Helvetica||Courier"},
  };
  std::vector<std::unique_ptr<programs::TProgramForm>> forms;
  for (const TExpectedProgram& p : ExpectedPrograms()) {
    forms.push_back(p.Create());
    forms.back()->SetPath(dir.File("rich.pdf"));
  }
  for (const TCase& c : cases)
    EXPECT_EQ(AnswerOf(*forms[c.Program], c.Button), c.Shown) << ExpectedPrograms()[c.Program].Name << " " << c.Button;
}

TEST_F(ProgramAnswers, EmptyPathShows9001) {
  for (const TExpectedProgram& p : ExpectedPrograms()) {
    auto form = p.Create();
    for (const TExpectedButton& b : p.Buttons) EXPECT_EQ(AnswerOf(*form, b.Name), "9001") << p.Name << " " << b.Name;
  }
}

TEST_F(ProgramAnswers, PathCharacterOutsideWindows1252NamesNoFile) {
  // The library takes 8-bit paths: a character Windows-1252 cannot hold becomes '?' and names no file,
  // even when a file of that name exists.
  TTempDir dir;
  const std::string path = dir.File("\xCE\xA9.pdf");  // Greek capital omega
  WriteFileBytes(path, RichDocument());
  auto form = ExpectedPrograms()[2].Create();
  form->SetPath(path);
  EXPECT_EQ(AnswerOf(*form, "Button2"), "9001");
}

TEST_F(ProgramAnswers, OstrelTextsAreCopiedBeforeTheNextCall) {
  TTempDir dir;
  const std::string path = dir.File("rich.pdf");
  WriteFileBytes(path, RichDocument());
  // The library keeps one buffer for its three texts: each answer must be taken before the next call.
  const std::string expectedId = GetPDFDocid(path.c_str());
  const std::string expectedCompression = GetPDFCompression(path.c_str());
  const std::string expectedLinks = GetPDFwwwlinks(path.c_str());
  ASSERT_NE(expectedId, expectedCompression);
  ASSERT_NE(expectedCompression, expectedLinks);
  auto form = ExpectedPrograms()[2].Create();
  form->SetPath(path);
  const std::string id = AnswerOf(*form, "Button10");
  EXPECT_EQ(id, expectedId);
  EXPECT_EQ(AnswerOf(*form, "Button12"), expectedCompression);
  EXPECT_EQ(AnswerOf(*form, "Button11"), expectedLinks);
  EXPECT_EQ(AnswerOf(*form, "Button10"), id);
}

TEST_F(ProgramAnswers, OpenDialogCancelAndConfirm) {
  TTempDir dir;
  const std::string chosen = dir.File("chosen.pdf");
  WriteFileBytes(chosen, RichDocument());
  auto form = ExpectedPrograms()[0].Create();
  ASSERT_TRUE(ShowAndWaitForDraw(*form));

  // The dialog runs its own loop inside the click: a timer answers it the way the user would.
  struct TDialogScript {
    std::string Select;  // empty: cancel
    bool Seen = false;
    bool TitleEmpty = false;
    bool Done = false;  // the timer has answered the dialog and removed itself
  };
  auto runDialog = [&](TDialogScript& script) {
    const guint timer = g_timeout_add(
        20,
        +[](gpointer data) -> gboolean {
          auto* s = static_cast<TDialogScript*>(data);
          GList* windows = gtk_window_list_toplevels();
          GtkWidget* dialog = nullptr;
          for (GList* w = windows; w; w = w->next)
            if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
              dialog = GTK_WIDGET(w->data);
          g_list_free(windows);
          if (!dialog) return G_SOURCE_CONTINUE;
          s->Seen = true;
          const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
          s->TitleEmpty = !title || !*title;
          if (s->Select.empty()) {
            s->Done = true;
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
            return G_SOURCE_REMOVE;
          }
          // The selection lands once the folder has been read: wait for it before confirming.
          gchar* current = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
          const bool selected = current && s->Select == current;
          g_free(current);
          if (!selected) {
            gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), s->Select.c_str());
            return G_SOURCE_CONTINUE;
          }
          s->Done = true;
          gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
          return G_SOURCE_REMOVE;
        },
        &script);
    // Should the script fail to answer, the dialog is cancelled after a while instead of hanging the test.
    bool watchdogFired = false;
    const guint watchdog = g_timeout_add(
        15000,
        +[](gpointer data) -> gboolean {
          *static_cast<bool*>(data) = true;
          GList* windows = gtk_window_list_toplevels();
          for (GList* w = windows; w; w = w->next)
            if (GTK_IS_FILE_CHOOSER_DIALOG(w->data)) gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_CANCEL);
          g_list_free(windows);
          return G_SOURCE_REMOVE;
        },
        &watchdogFired);
    Click(form->Control("Button1"));
    if (!script.Done) g_source_remove(timer);
    if (!watchdogFired) g_source_remove(watchdog);
    EXPECT_FALSE(watchdogFired) << "the dialog was not answered";
  };

  form->SetPath("typed by hand.pdf");
  TDialogScript cancel;
  runDialog(cancel);
  EXPECT_TRUE(cancel.Seen);
  EXPECT_TRUE(cancel.TitleEmpty);
  EXPECT_EQ(EntryText(form->Control("Edit1")), "typed by hand.pdf");

  TDialogScript confirm{chosen};
  runDialog(confirm);
  EXPECT_TRUE(confirm.Seen);
  EXPECT_EQ(EntryText(form->Control("Edit1")), chosen);
  EXPECT_EQ(AnswerOf(*form, "Button2"), "Caf\xC3\xA9");
}

namespace {

int Throwing(const char*) {
  throw std::runtime_error("the export failed");
}
int Seven(const char*) {
  return 7;
}

const programs::TQuestion kThrowingQuestions[] = {
    {"Button2", 59, "throws", Throwing},
    {"Button3", 98, "seven", Seven},
};

const programs::TFormLayout kThrowingLayout{
    "H_Test", "test window", 100, 100, 660, 469, 149, "hint", kThrowingQuestions,
};

GtkWidget* ExceptionDialogOver(GtkWindow* parent) {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next)
    if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_window_get_transient_for(GTK_WINDOW(w->data)) == parent)
      found = GTK_WIDGET(w->data);
  g_list_free(windows);
  return found;
}

}  // namespace

TEST_F(ProgramAnswers, ExceptionShowsMessageBoxAndWindowStaysOpen) {
  programs::TProgramForm form(kThrowingLayout);
  ASSERT_TRUE(ShowAndWaitForDraw(form));
  form.SetPath("/nowhere.pdf");
  gtk_entry_set_text(GTK_ENTRY(form.Control("Edit2")), "before");
  Click(form.Control("Button2"));
  GtkWidget* dialog = ExceptionDialogOver(form.Window());
  ASSERT_NE(dialog, nullptr);
  gchar* text = nullptr;
  g_object_get(dialog, "text", &text, nullptr);
  EXPECT_STREQ(text, "the export failed");
  g_free(text);
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  GtkMessageType type = GTK_MESSAGE_OTHER;
  g_object_get(dialog, "message-type", &type, nullptr);
  EXPECT_EQ(type, GTK_MESSAGE_ERROR);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "H_Test");
  EXPECT_EQ(EntryText(form.Control("Edit2")), "before");
  // The window is still there and answers the next question once the box is dismissed.
  ASSERT_NE(form.Window(), nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(form.Window())));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  PumpEvents();
  EXPECT_EQ(ExceptionDialogOver(form.Window()), nullptr);
  EXPECT_EQ(AnswerOf(form, "Button3"), "7");
}

TEST_F(ProgramAnswers, ClosedWindowLeavesTheFormSafe) {
  auto form = ExpectedPrograms()[3].Create();
  ASSERT_TRUE(ShowAndWaitForDraw(*form));
  gtk_widget_destroy(GTK_WIDGET(form->Window()));
  PumpEvents();
  EXPECT_EQ(form->Window(), nullptr);
  EXPECT_EQ(form->Control("Edit1"), nullptr);
  form->SetPath("x.pdf");
  form->Button1Click();
}
