// What the windows answer: every question button shows what its export answers for the path in Edit1,
// with the path handed over as the file's name (UTF-8) and the answer turned into UTF-8; the codes of the exports
// appear as they come; the open-file dialog; an exception in a handler.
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

// A file the test offers the windows: the path as UTF-8 (Edit1) and as the export is called with it.
struct TFile {
  std::string Utf8;
  std::string Library;
  bool Copy = false;  // the bytes of another file of the list under another name
};

// Names in Cyrillic, Greek and Chinese (UTF-8), none of which Windows-1252 can hold.
const char* const kNonLatinNames[] = {
    "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82.pdf",  // Otchyot
    "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1.pdf",  // Omega
    "\xE6\x96\x87\xE4\xBB\xB6.pdf",                  // wenjian
};

}  // namespace

TEST_F(ProgramAnswers, EveryButtonShowsItsExportsAnswer) {
  TTempDir dir;
  std::vector<TFile> files = {
      {dir.File("rich.pdf"), dir.File("rich.pdf")},
      // Names outside ASCII reach the library as the file's own name.
      {dir.File("Caf\xC3\xA9 cr\xC3\xA8me.pdf"), dir.File("Caf\xC3\xA9 cr\xC3\xA8me.pdf"), true},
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
          differ =
              differ || (!f.Copy && DirectAnswer(p.Buttons[i], f.Library) != DirectAnswer(p.Buttons[j], f.Library));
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
        EXPECT_EQ(shown, DirectAnswer(b, f.Library)) << b.Name << " (" << b.Caption << ") " << f.Utf8;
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

TEST_F(ProgramAnswers, NonLatinNamesReachTheirFile) {
  // A name Windows-1252 cannot hold, typed into Edit1, names its file in every window.
  TTempDir dir;
  struct TCase {
    size_t Program;
    const char* Button;
    const char* Shown;
  };
  const TCase cases[] = {
      {0, "Button2", "Caf\xC3\xA9"}, {1, "Button13", "0"}, {2, "Button2", "1"}, {3, "Button4", "595"}};
  for (const char* name : kNonLatinNames) {
    const std::string path = dir.File(name);
    WriteFileBytes(path, RichDocument());
    for (const TCase& c : cases) {
      auto form = ExpectedPrograms()[c.Program].Create();
      form->SetPath(path);
      EXPECT_EQ(AnswerOf(*form, c.Button), c.Shown)
          << ExpectedPrograms()[c.Program].Name << " " << c.Button << " " << path;
    }
  }
}

TEST_F(ProgramAnswers, ChosenNameThatIsNotUtf8KeepsItsBytes) {
  // A file whose name is not UTF-8 (a Latin-1 byte), chosen or given as the program's argument: Edit1 shows
  // it as well as UTF-8 can, and the library still gets the name's own bytes.
  TTempDir dir;
  const std::string raw = dir.File("caf\xE9.pdf");
  WriteFileBytes(raw, RichDocument());
  auto form = ExpectedPrograms()[2].Create();
  form->SetFileName(raw.c_str());
  const std::string shown = EntryText(form->Control("Edit1"));
  EXPECT_TRUE(g_utf8_validate(shown.c_str(), -1, nullptr));
  EXPECT_EQ(AnswerOf(*form, "Button2"), "1");
  // Once the path is typed anew, the typed text is what goes to the library.
  form->SetPath(dir.File("typed.pdf"));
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
  // A chosen file with a Cyrillic name.
  const std::string chosen = dir.File("\xD0\xB2\xD1\x8B\xD0\xB1\xD0\xBE\xD1\x80.pdf");
  WriteFileBytes(chosen, RichDocument());
  auto form = ExpectedPrograms()[0].Create();
  ASSERT_TRUE(ShowAndWaitForDraw(*form));

  // The dialog runs its own loop inside the click: a timer answers it the way the user would.
  struct TDialogScript {
    std::string Select;  // empty: cancel
    bool Seen = false;
    bool TitleEmpty = false;
    std::vector<std::string> Filters;  // names of the dialog's filters, in order
    std::string Filter;                // the filter shown first
    bool Done = false;                 // the timer has answered the dialog and removed itself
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
          if (s->Filters.empty()) {
            GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
            for (GSList* f = filters; f; f = f->next)
              s->Filters.push_back(gtk_file_filter_get_name(GTK_FILE_FILTER(f->data)));
            g_slist_free(filters);
            if (GtkFileFilter* shown = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog)))
              s->Filter = gtk_file_filter_get_name(shown);
          }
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
  EXPECT_EQ(cancel.Filters, (std::vector<std::string>{"PDF files (*.pdf)", "All files"}));
  EXPECT_EQ(cancel.Filter, "PDF files (*.pdf)");
  EXPECT_EQ(EntryText(form->Control("Edit1")), "typed by hand.pdf");

  TDialogScript confirm;
  confirm.Select = chosen;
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
