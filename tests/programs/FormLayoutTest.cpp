// The windows of the four programs: caption, place and size of the window, the common controls, the
// question buttons with their captions and geometry, the tab order, the geometry that stands once the
// window is on the display, and a screenshot of each window.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/programs/ProgramTestSupport.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

struct TCommonControl {
  const char* Name;
  int Left, Top, Width, Height;  // Height -1: the program's label height
};

const TCommonControl kCommonControls[] = {
    {"Edit1", 20, 20, 602, 24},
    {"Button1", 20, 59, 158, 31},
    {"Edit2", 354, 59, 268, 24},
    {"Label1", 354, 98, 268, -1},
};

int ExpectedHeight(const TCommonControl& c, const TExpectedProgram& p) {
  return c.Height < 0 ? p.LabelHeight : c.Height;
}

// The size of a font in pixels of the screen (GTK keeps CSS pixel sizes as points).
double PixelSize(const PangoFontDescription* font) {
  const double size = static_cast<double>(pango_font_description_get_size(font)) / PANGO_SCALE;
  if (pango_font_description_get_size_is_absolute(font)) return size;
  double dpi = gdk_screen_get_resolution(gdk_screen_get_default());
  if (dpi <= 0) dpi = 96.0;
  return size * dpi / 72.0;
}

class ProgramForm : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!GtkReady()) GTEST_SKIP() << "no display";
  }
};

}  // namespace

TEST_F(ProgramForm, WindowAndCommonControls) {
  for (const TExpectedProgram& p : ExpectedPrograms()) {
    SCOPED_TRACE(p.Name);
    auto form = p.Create();
    GtkWindow* window = form->Window();
    ASSERT_NE(window, nullptr);
    EXPECT_STREQ(gtk_window_get_title(window), p.Caption);
    int width = 0, height = 0;
    gtk_window_get_default_size(window, &width, &height);
    EXPECT_EQ(width, p.Width);
    EXPECT_EQ(height, p.Height);
    for (const TCommonControl& c : kCommonControls) {
      GtkWidget* w = form->Control(c.Name);
      ASSERT_NE(w, nullptr) << c.Name;
      EXPECT_EQ(FixedPosition(w), std::make_pair(c.Left, c.Top)) << c.Name;
      EXPECT_EQ(SizeRequest(w), std::make_pair(c.Width, ExpectedHeight(c, p))) << c.Name;
    }
    EXPECT_EQ(ButtonCaption(form->Control("Button1")), "load a file ...");
    EXPECT_EQ(EntryText(form->Control("Edit1")), "");
    EXPECT_EQ(EntryText(form->Control("Edit2")), "");
    GtkLabel* label = GTK_LABEL(form->Control("Label1"));
    EXPECT_STREQ(gtk_label_get_text(label), p.LabelText);
    EXPECT_TRUE(gtk_label_get_line_wrap(label));
    // The hint is bold, 15 pixels high; the other controls use the 14 pixel face.
    PangoFontDescription* font = nullptr;
    gtk_style_context_get(gtk_widget_get_style_context(GTK_WIDGET(label)), GTK_STATE_FLAG_NORMAL, "font", &font,
                          nullptr);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(pango_font_description_get_weight(font), PANGO_WEIGHT_BOLD);
    EXPECT_DOUBLE_EQ(PixelSize(font), 15.0);
    pango_font_description_free(font);
    gtk_style_context_get(gtk_widget_get_style_context(form->Control("Edit1")), GTK_STATE_FLAG_NORMAL, "font", &font,
                          nullptr);
    ASSERT_NE(font, nullptr);
    EXPECT_DOUBLE_EQ(PixelSize(font), 14.0);
    EXPECT_EQ(pango_font_description_get_weight(font), PANGO_WEIGHT_NORMAL);
    pango_font_description_free(font);
  }
}

TEST_F(ProgramForm, QuestionButtons) {
  for (const TExpectedProgram& p : ExpectedPrograms()) {
    SCOPED_TRACE(p.Name);
    auto form = p.Create();
    for (const TExpectedButton& b : p.Buttons) {
      GtkWidget* w = form->Control(b.Name);
      ASSERT_NE(w, nullptr) << b.Name;
      EXPECT_EQ(ButtonCaption(w), b.Caption) << b.Name;
      EXPECT_EQ(FixedPosition(w), std::make_pair(187, b.Top)) << b.Name;
      const int height = b.Top == 217 || b.Top == 414 ? 30 : 31;
      EXPECT_EQ(SizeRequest(w), std::make_pair(159, height)) << b.Name;
    }
    // Nothing else on the form: the common controls and exactly the listed buttons.
    GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(form->Window()))));
    EXPECT_EQ(g_list_length(children), 4 + p.Buttons.size());
    g_list_free(children);
  }
  // The gaps in the numbering stay gaps.
  auto wendak = ExpectedPrograms()[1].Create();
  EXPECT_EQ(wendak->Control("Button8"), nullptr);
}

TEST_F(ProgramForm, TabOrder) {
  for (const TExpectedProgram& p : ExpectedPrograms()) {
    SCOPED_TRACE(p.Name);
    auto form = p.Create();
    ASSERT_TRUE(ShowAndWaitForDraw(*form));
    GtkWindow* window = form->Window();
    // Edit1 has the focus at the start; the tab key walks the listed order and wraps around.
    std::vector<std::string> visited;
    for (size_t i = 0; i <= p.TabOrder.size(); ++i) {
      GtkWidget* focus = gtk_window_get_focus(window);
      visited.push_back(focus ? gtk_widget_get_name(focus) : "(none)");
      g_signal_emit_by_name(window, "move-focus", GTK_DIR_TAB_FORWARD);
      PumpEvents();
    }
    std::vector<std::string> expected(p.TabOrder.begin(), p.TabOrder.end());
    expected.push_back(p.TabOrder.front());
    EXPECT_EQ(visited, expected);
  }
}

TEST_F(ProgramForm, GeometryHoldsOnTheDisplayAndScreenshot) {
  const bool canShoot = ToolAvailable("import") && ToolAvailable("identify");
  const std::filesystem::path shots = KAVREL_SCREENSHOT_DIR;
  std::filesystem::create_directories(shots);
  for (const TExpectedProgram& p : ExpectedPrograms()) {
    SCOPED_TRACE(p.Name);
    auto form = p.Create();
    ASSERT_TRUE(ShowAndWaitForDraw(*form));
    GtkWindow* window = form->Window();
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &width, &height);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(p.Left, p.Top));
    EXPECT_EQ(std::make_pair(width, height), std::make_pair(p.Width, p.Height));
    // The theme must not widen or heighten any control beyond its fixed size, whatever the caption.
    auto expectAllocation = [&](const char* name, int left, int top, int w, int h) {
      GtkAllocation a;
      gtk_widget_get_allocation(form->Control(name), &a);
      EXPECT_EQ(a.x, left) << name;
      EXPECT_EQ(a.y, top) << name;
      EXPECT_EQ(a.width, w) << name;
      EXPECT_EQ(a.height, h) << name;
    };
    for (const TCommonControl& c : kCommonControls)
      expectAllocation(c.Name, c.Left, c.Top, c.Width, ExpectedHeight(c, p));
    for (const TExpectedButton& b : p.Buttons)
      expectAllocation(b.Name, 187, b.Top, 159, b.Top == 217 || b.Top == 414 ? 30 : 31);

    if (!canShoot) continue;
    const unsigned long windowId = X11WindowId(window);
    if (windowId == 0) continue;
    const std::string file = (shots / (std::string(p.Name) + ".png")).string();
    std::filesystem::remove(file);
    const std::string xid = std::to_string(windowId);
    ASSERT_EQ(RunCommand("import -window " + xid + " " + ShellQuote(file)).ExitCode, 0);
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_GT(std::filesystem::file_size(file), 0u);
    // The picture has the window's size and more than a blank face: text and frames are drawn.
    EXPECT_EQ(RunCommand("identify -format '%w %h' " + ShellQuote(file)).Output,
              std::to_string(p.Width) + " " + std::to_string(p.Height));
    const std::string colours = RunCommand("identify -format '%k' " + ShellQuote(file)).Output;
    EXPECT_GT(std::atoi(colours.c_str()), 8) << colours;
  }
  if (!canShoot) GTEST_SKIP() << "ImageMagick's import or identify missing: no screenshots";
}
