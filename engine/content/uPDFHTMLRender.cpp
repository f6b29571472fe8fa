#include "engine/content/uPDFHTMLRender.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/content/uPDFPainter.h"
#include "engine/object/uPDFExtra.h"

namespace kavrel {

namespace {

constexpr std::string_view kStackStart = "<stack><!--";
constexpr std::string_view kStackEnd = "--></stack>";
// Characters of one encoded stack item: font, size, colour, background (8 each), underline letter, flags.
constexpr size_t kStackItemLength = 41;
constexpr std::string_view kUnderlineLetters = "NUDSO";
constexpr std::string_view kAlignmentLetters = "LCRJFT";
constexpr double kNoLimit = 999999;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The pair at i as a fraction of 255; 0 when either digit is not hexadecimal.
double PairValue(std::string_view s, size_t i) {
  const int hi = HexValue(s[i]);
  const int lo = HexValue(s[i + 1]);
  if (hi < 0 || lo < 0) return 0;
  return (hi * 16 + lo) / 255.0;
}

bool IsRGBColorText(std::string_view color) {
  if (color.size() != 8 || color[0] != '#' || color[1] != '#') return false;
  for (size_t i = 2; i < 8; ++i)
    if (HexValue(color[i]) < 0) return false;
  return true;
}

void ApplyTextColor(TPDFPainter& p, std::string_view color) {
  if (color.size() != 8)
    p.SetTextColor(0, 0, 0);
  else if (IsRGBColorText(color))
    p.SetTextColor(PairValue(color, 2), PairValue(color, 4), PairValue(color, 6));
  else
    p.SetTextColorCMYK(PairValue(color, 0), PairValue(color, 2), PairValue(color, 4), PairValue(color, 6));
}

void ApplyFillColor(TPDFPainter& p, std::string_view color) {
  if (color.size() != 8)
    p.SetFillColor(0, 0, 0);
  else if (IsRGBColorText(color))
    p.SetFillColor(PairValue(color, 2), PairValue(color, 4), PairValue(color, 6));
  else
    p.SetFillColorCMYK(PairValue(color, 0), PairValue(color, 2), PairValue(color, 4), PairValue(color, 6));
}

// Cut or filled with "0" to 8 characters.
std::string EightCharacters(std::string_view s) {
  std::string out(s.substr(0, std::min<size_t>(s.size(), 8)));
  out.resize(8, '0');
  return out;
}

// The value of an attribute "name=value" (one pair of enclosing double quotes stripped); false when the
// attribute has another name.
bool AttributeValue(std::string_view attr, std::string_view name, std::string& value) {
  if (attr.size() <= name.size() || attr.substr(0, name.size()) != name || attr[name.size()] != '=') return false;
  std::string_view v = attr.substr(name.size() + 1);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  value.assign(v);
  return true;
}

// True when one of the attributes is name=value, with or without double quotes around the value.
bool HasAttribute(const std::vector<std::string>& attrs, std::string_view name, std::string_view value) {
  std::string v;
  for (const std::string& a : attrs)
    if (AttributeValue(a, name, v) && v == value) return true;
  return false;
}

size_t CountBlanks(std::string_view s) {
  return static_cast<size_t>(std::count(s.begin(), s.end(), ' '));
}

// Words written back as text: "<" and ">" as their entities, so that they stay text.
void AppendEscapedWord(std::string& out, std::string_view word) {
  for (char c : word) {
    if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
}

// The word with every "&nbsp;" as the no-break space 0xA0, in one pass over it.
void AssignWithNoBreakSpaces(std::string& out, std::string_view word) {
  constexpr std::string_view kEntity = "&nbsp;";
  out.clear();
  size_t from = 0;
  for (size_t at = word.find(kEntity); at != std::string_view::npos; at = word.find(kEntity, from)) {
    out.append(word, from, at - from);
    out += '\xA0';
    from = at + kEntity.size();
  }
  out.append(word, from);
}

std::string Hex8(uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%08X", value);
  return buffer;
}

bool ReadHex8(std::string_view s, uint32_t& value) {
  value = 0;
  for (char c : s) {
    const int d = HexValue(c);
    if (d < 0) return false;
    value = value * 16 + static_cast<uint32_t>(d);
  }
  return true;
}

}  // namespace

// ---- Elements ------------------------------------------------------------------------------------------

std::string THTMLTag::AsText() const {
  std::string out = "<" + TagName;
  for (const std::string& a : AttrList) out += " " + a;
  return out + ">";
}

std::string THTMLWords::AsText() const {
  std::string out;
  for (size_t i = 0; i < WordList.size(); ++i) {
    if (i > 0) out += ' ';
    out += WordList[i];
  }
  return out;
}

// ---- Parser --------------------------------------------------------------------------------------------

void THTMLParser::Parse(std::string_view text) {
  // The next "<" and ">" at or after pos, each searched again only once pos has passed it, so that the
  // whole text is scanned once.
  struct TNext {
    char Char;
    size_t Found = 0;
    bool Known = false;
    size_t At(std::string_view t, size_t pos) {
      if (!Known || (Found != std::string_view::npos && Found < pos)) {
        Found = t.find(Char, pos);
        Known = true;
      }
      return Found;
    }
  };
  TNext lt{'<'};
  TNext gt{'>'};
  size_t pos = 0;
  const auto position = [](size_t at) { return static_cast<int32_t>(std::min<size_t>(at + 1, INT32_MAX)); };
  while (pos < text.size()) {
    const size_t l = lt.At(text, pos);
    const size_t g = gt.At(text, pos);
    if (l == std::string_view::npos) {
      AddWords(text.substr(pos), position(pos));
      break;
    }
    if (g != std::string_view::npos && l < g) {
      if (l == pos) {
        AddTag(text.substr(pos + 1, g - pos - 1), position(pos));
        pos = g + 1;
      } else {
        AddWords(text.substr(pos, l - pos), position(pos));
        pos = l;
      }
      continue;
    }
    // ">" comes before "<" (it is text) or is missing.
    if (l > pos) AddWords(text.substr(pos, l - pos), position(pos));
    if (g == std::string_view::npos) {
      AddWords(text.substr(l), position(l));
      break;
    }
    pos = l;
  }
}

void THTMLParser::AddTag(std::string_view inner, int32_t pos) {
  auto tag = std::make_unique<THTMLTag>();
  tag->SourcePos = pos;
  // Line breaks and tabs inside a tag separate like blanks.
  std::string text(inner);
  for (char& c : text)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  const size_t blank = text.find(' ');
  if (blank == std::string::npos) {
    tag->TagName = Lower(text);
    Elements.push_back(std::move(tag));
    return;
  }
  tag->TagName = Lower(std::string_view(text).substr(0, blank));
  std::string rest(TrimText(std::string_view(text).substr(blank)));
  rest += ' ';
  const std::string_view r = rest;
  // Every step takes at least one character; the next "=" is searched again only once passed.
  size_t p = 0;
  size_t eq = r.find('=');
  while (true) {
    while (p < r.size() && r[p] == ' ') ++p;
    if (eq != std::string_view::npos && eq < p) eq = r.find('=', p);
    if (p >= r.size() || eq == std::string_view::npos) break;
    const size_t sp = r.find(' ', p);  // there is always one: rest ends with a blank
    if (sp < eq) {
      // An item without "=" before the next attribute.
      tag->AttrList.emplace_back(r.substr(p, sp - p));
      p = sp;
      continue;
    }
    size_t end = sp;
    if (eq + 1 < r.size() && r[eq + 1] == '"') {
      const size_t quote = r.find('"', eq + 2);
      end = quote == std::string_view::npos ? r.size() : quote + 1;
    }
    tag->AttrList.push_back(Lower(TrimText(r.substr(p, end - p))));
    p = end;
  }
  Elements.push_back(std::move(tag));
}

void THTMLParser::AddWords(std::string_view text, int32_t pos) {
  if (text.empty()) return;
  std::string s;
  s.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    size_t step = 1;
    if (c == '&' && text.substr(i, 4) == "&lt;") {
      c = '<';
      step = 4;
    } else if (c == '&' && text.substr(i, 4) == "&gt;") {
      c = '>';
      step = 4;
    } else if (c == '\r' || c == '\n' || c == '\t') {
      c = ' ';
    }
    i += step;
    if (c == ' ' && !s.empty() && s.back() == ' ') continue;
    s += c;
  }
  auto words = std::make_unique<THTMLWords>();
  words->SourcePos = pos;
  size_t start = 0;
  while (true) {
    const size_t blank = s.find(' ', start);
    if (blank == std::string::npos) {
      words->WordList.push_back(s.substr(start));
      break;
    }
    words->WordList.push_back(s.substr(start, blank - start));
    start = blank + 1;
  }
  Elements.push_back(std::move(words));
}

// ---- Format stack text ---------------------------------------------------------------------------------

std::string EncodeHTMLFormatStack(const std::vector<THTMLStackItem>& stack, uint8_t alignment) {
  std::string out(kStackStart);
  out.reserve(kStackStart.size() + 8 + stack.size() * kStackItemLength + 1 + kStackEnd.size());
  char count[16];
  std::snprintf(count, sizeof count, "%08u", static_cast<unsigned>(std::min<size_t>(stack.size(), 99999999)));
  out += count;
  size_t written = 0;
  for (const THTMLStackItem& item : stack) {
    if (written++ >= 99999999) break;
    out += Hex8(item.Font ? static_cast<uint32_t>(item.Font->GetFontObjectId()) : 0);
    // The size field has room for 4 integer digits.
    out += FormatPDFNumber(8, 3, std::clamp(item.Size, 0.0, 9999.999));
    out += EightCharacters(item.Color);
    std::string background = item.Background.substr(0, std::min<size_t>(item.Background.size(), 8));
    background.resize(8, ' ');
    out += background;
    out += kUnderlineLetters[std::min<size_t>(item.UnderlineStyle, kUnderlineLetters.size() - 1)];
    out += Hex8(static_cast<uint32_t>(item.Flags));
  }
  out += kAlignmentLetters[std::min<size_t>(alignment, kAlignmentLetters.size() - 1)];
  out += kStackEnd;
  return out;
}

bool DecodeHTMLFormatStack(std::string_view text, const THTMLSettings& settings, std::vector<THTMLStackItem>& stack,
                           uint8_t& alignment) {
  const size_t start = text.find(kStackStart);
  if (start == std::string_view::npos) return false;
  const size_t body = start + kStackStart.size();
  const size_t end = text.find(kStackEnd, body);
  if (end == std::string_view::npos) return false;
  std::string_view s = text.substr(body, end - body);
  const double count = ParsePDFNumber(s.substr(0, std::min<size_t>(s.size(), 8)));
  s.remove_prefix(std::min<size_t>(s.size(), 8));
  // Only the four fonts of the call can come back; any other identifier is the normal font.
  const auto fontOf = [&settings](uint32_t id) -> TPDFPainterFont* {
    for (TPDFPainterFont* f : {settings.NormalFont, settings.BoldFont, settings.ItalicFont, settings.BoldItalicFont})
      if (f && id != 0 && static_cast<uint32_t>(f->GetFontObjectId()) == id) return f;
    return settings.NormalFont;
  };
  for (double i = 0; i < count && s.size() > kStackItemLength - 1; ++i) {
    THTMLStackItem item;
    uint32_t id = 0;
    item.Font = fontOf(ReadHex8(s.substr(0, 8), id) ? id : 0);
    item.Size = ParsePDFNumber(s.substr(8, 8));
    item.Color = EightCharacters(TrimText(s.substr(16, 8)));
    item.Background = std::string(TrimText(s.substr(24, 8)));
    const size_t style = kUnderlineLetters.find(s[32]);
    item.UnderlineStyle = style == std::string_view::npos ? 0 : static_cast<uint8_t>(style);
    uint32_t flags = 0;
    item.Flags = ReadHex8(s.substr(33, 8), flags) ? static_cast<int32_t>(flags) : 0;
    stack.push_back(std::move(item));
    s.remove_prefix(kStackItemLength);
  }
  if (!s.empty()) {
    const size_t a = kAlignmentLetters.find(s[0]);
    if (a != std::string_view::npos) alignment = static_cast<uint8_t>(a);
  }
  return true;
}

// ---- Layout --------------------------------------------------------------------------------------------

struct THTMLRenderer::TLayout {
  TPDFPainter& P;
  THTMLSettings S;
  bool MeasureOnly = false;
  double Limit = kNoLimit;
  std::vector<THTMLStackItem> Stack;
  uint8_t Align = kHTMLAlignLeft;
  double X = 0;
  double Y = 0;
  std::vector<THTMLTextBlock> Blocks;
  double LastDepth = 0;
  bool FirstParagraph = true;
  bool SkipEmptyWord = false;
  // Something has been laid out in this call; until then the height test does not stop the layout.
  bool Placed = false;

  TLayout(TPDFPainter& painter, const THTMLSettings& settings) : P(painter), S(settings) {}

  const THTMLStackItem& Top() const { return Stack.back(); }

  void SelectTop() {
    P.SelectFont(Top().Font, Top().Size);
    ApplyTextColor(P, Top().Color);
    ApplyFillColor(P, Top().Background);
  }

  void Push(THTMLStackItem item) {
    item.Color = EightCharacters(item.Color);
    Stack.push_back(std::move(item));
  }

  void Pop() {
    if (Stack.size() > 1) Stack.pop_back();
    SelectTop();
  }

  THTMLTextBlock MakeBlock(std::string text, double x) const {
    THTMLTextBlock b;
    b.Font = P.GetFont();
    b.Size = P.GetFontSize();
    b.Width = P.GetTextWidth(text);
    b.Text = std::move(text);
    b.X = x;
    b.Y = Y;
    b.Color = Top().Color;
    b.Background = Top().Background;
    b.UnderlineStyle = Top().UnderlineStyle;
    b.Flags = Top().Flags;
    return b;
  }

  void AddBlock(std::string text, double x) {
    Blocks.push_back(MakeBlock(std::move(text), x));
    Placed = true;
  }

  // The current text height, the height used so far, the last line's depth and the line spacing fit.
  bool HeightFits() const { return P.GetTextHeight() + (S.Top - Y) + LastDepth + S.LineSpacing <= Limit; }

  void FlushLine(uint8_t align);
  void ApplyTag(const THTMLTag& tag, const THTMLElement* previous);
  bool PlaceWords(const THTMLWords& words, bool lastElement, std::string& unplaced);
  // The longest front part of the word (at least one character) that fits from X to the right edge.
  size_t FittingPrefix(std::string_view word) const;
  // The word's width is above the room.
  bool WiderThan(std::string_view word, double room) const;
};

void THTMLRenderer::TLayout::FlushLine(uint8_t align) {
  if (!Blocks.empty() && Blocks.back().Text.empty()) Blocks.pop_back();
  if (Blocks.empty()) return;
  TPDFPainterFont* keptFont = P.GetFont();
  const double keptSize = P.GetFontSize();
  Placed = true;

  double lineHeight = 0;
  double depth = 0;
  bool measured = false;
  for (const THTMLTextBlock& b : Blocks) {
    if (b.Text.empty()) continue;
    P.SelectFont(b.Font, b.Size);
    const double h = P.GetTextHeight();
    const double d = -P.GetTextBound(4);
    lineHeight = measured ? std::max(lineHeight, h) : h;
    depth = measured ? std::max(depth, d) : d;
    measured = true;
  }
  THTMLTextBlock& last = Blocks.back();
  if (!last.Text.empty() && last.Text.back() == ' ') {
    last.Text.pop_back();
    P.SelectFont(last.Font, last.Size);
    last.Width = P.GetTextWidth(last.Text);
  }
  double total = 0;
  size_t blanks = 0;
  size_t characters = 0;
  for (const THTMLTextBlock& b : Blocks) {
    total += b.Width;
    blanks += CountBlanks(b.Text);
    characters += b.Text.size();
  }

  double offset = 0;
  if (align == kHTMLAlignCenter)
    offset = (S.Width - total) / 2;
  else if (align == kHTMLAlignRight)
    offset = S.Width - total;
  double wordSpacing = 0;
  double charSpacing = 0;
  const bool justified = align >= kHTMLAlignJustified && align <= kHTMLAlignLastJustified;
  if (justified) {
    const double extra = S.Width - total;
    const size_t words = blanks + 1;
    if (words > 1)
      wordSpacing = extra / static_cast<double>(words - 1);
    else if (characters >= 2)
      charSpacing = extra / static_cast<double>(characters - 1);
  }

  const double lineTop = Y;
  Y -= lineHeight + S.LineSpacing;
  LastDepth = depth;
  const double baseline = lineTop - (lineHeight - depth);

  for (const THTMLTextBlock& b : Blocks) {
    P.SelectFont(b.Font, b.Size);
    P.TextAlignment = kHTMLAlignLeft;
    P.HighlightStyle = 0;
    P.SetTextScaling(100);
    P.SetTextRise(0);
    ApplyTextColor(P, b.Color);
    ApplyFillColor(P, b.Background);
    P.UnderlineStyle = b.UnderlineStyle;
    P.SetTextWordSpacing(wordSpacing);
    P.SetTextCharSpacing(charSpacing);
    if (!b.Background.empty() && !b.Text.empty() && !MeasureOnly) {
      const double width = P.GetTextWidth(b.Text);
      if (b.Flags & kHTMLFlagRoundBack)
        P.DrawRoundedBox(true, false, offset + b.X, lineTop, width, lineHeight, lineHeight / 3);
      else
        P.DrawBox(true, false, offset + b.X, lineTop, width, lineHeight);
    }
    if (b.Flags & kHTMLFlagSuperscript) {
      P.SetTextUnderlineWidth(b.Size * 1.5 * 6.25 / 100);
      P.SetTextUnderlineDistance(b.Size * 1.5 * 12.5 / 100 / 3);
      P.SetTextRise(b.Size * 2 / 3);
    }
    if (b.Flags & kHTMLFlagSubscript) {
      P.SetTextRise(-b.Size / 3);
      P.SetTextUnderlineDistance(b.Size / 3);
    }
    if (!MeasureOnly && !b.Text.empty()) P.DrawText(b.Text, offset + b.X, baseline);
    // The spacing after each blank and each character of the block moves the blocks after it; the
    // spacing after the block's last character is the gap to the next block.
    if (justified)
      offset +=
          static_cast<double>(CountBlanks(b.Text)) * wordSpacing + static_cast<double>(b.Text.size()) * charSpacing;
    P.UnderlineStyle = 0;
    P.HighlightStyle = 0;
    P.SetTextWordSpacing(0);
    P.SetTextCharSpacing(0);
  }
  Blocks.clear();
  P.SelectFont(keptFont, keptSize);
}

void THTMLRenderer::TLayout::ApplyTag(const THTMLTag& tag, const THTMLElement* previous) {
  const std::string& name = tag.TagName;
  const auto isTag = [](const THTMLElement* e, std::string_view n) {
    const auto* t = dynamic_cast<const THTMLTag*>(e);
    return t && t->TagName == n;
  };
  if (name == "b" || name == "strong" || name == "i" || name == "em") {
    const bool bold = name == "b" || name == "strong";
    TPDFPainterFont* font = Top().Font;
    if (font == S.NormalFont)
      font = bold ? S.BoldFont : S.ItalicFont;
    else if (font == (bold ? S.ItalicFont : S.BoldFont))
      font = S.BoldItalicFont;
    P.SelectFont(font, Top().Size);
    THTMLStackItem item = Top();
    item.Font = font;
    Push(std::move(item));
  } else if (name == "u") {
    THTMLStackItem item = Top();
    if (HasAttribute(tag.AttrList, "style", "double"))
      item.UnderlineStyle = kHTMLUnderlineDouble;
    else if (HasAttribute(tag.AttrList, "style", "strikeout"))
      item.UnderlineStyle = kHTMLUnderlineStrikeOut;
    else if (HasAttribute(tag.AttrList, "style", "over"))
      item.UnderlineStyle = kHTMLUnderlineOver;
    else
      item.UnderlineStyle = kHTMLUnderlineSingle;
    Push(std::move(item));
  } else if (name == "sup" || name == "sub") {
    const int32_t flag = name == "sup" ? kHTMLFlagSuperscript : kHTMLFlagSubscript;
    if (Top().Flags & flag) return;
    P.SelectFont(Top().Font, Top().Size * 2 / 3);
    THTMLStackItem item = Top();
    item.Size = P.GetFontSize();
    item.Flags |= flag;
    Push(std::move(item));
  } else if (name == "span" || name == "font") {
    THTMLStackItem item = Top();
    std::string value;
    for (const std::string& a : tag.AttrList) {
      if (name == "font" && AttributeValue(a, "size", value)) {
        double size = 0;
        if (value.size() >= 2 && value.compare(value.size() - 2, 2, "pt") == 0)
          size = ParsePDFNumber(TrimText(std::string_view(value).substr(0, value.size() - 2)));
        else
          size = (ParsePDFNumber(value) + 1) * 2;
        P.SelectFont(item.Font, size);
        item.Size = P.GetFontSize();
      } else if (name == "font" && AttributeValue(a, "color", value)) {
        if (!value.empty() && value[0] == '#') value.insert(value.begin(), '#');
        item.Color = EightCharacters(value);
        ApplyTextColor(P, item.Color);
      } else if (AttributeValue(a, "background", value)) {
        if (!value.empty() && value[0] == '#') value.insert(value.begin(), '#');
        item.Background = EightCharacters(value);
        ApplyFillColor(P, item.Background);
      } else if (AttributeValue(a, "roundback", value)) {
        if (value == "yes") item.Flags |= kHTMLFlagRoundBack;
      }
    }
    Push(std::move(item));
  } else if (name == "/b" || name == "/strong" || name == "/i" || name == "/em" || name == "/u" || name == "/sup" ||
             name == "/sub" || name == "/span" || name == "/font") {
    Pop();
  } else if (name == "p") {
    FlushLine(Align);
    X = S.Left;
    if (!FirstParagraph) Y -= Top().Size / 2;
    FirstParagraph = false;
    Align = kHTMLAlignLeft;
    static constexpr std::pair<std::string_view, uint8_t> kAligns[] = {{"right", kHTMLAlignRight},
                                                                       {"justified", kHTMLAlignJustified},
                                                                       {"center", kHTMLAlignCenter},
                                                                       {"forcejustified", kHTMLAlignForceJustified},
                                                                       {"lastjustified", kHTMLAlignLastJustified}};
    for (const auto& [word, align] : kAligns)
      if (HasAttribute(tag.AttrList, "align", word)) {
        Align = align;
        break;
      }
  } else if (name == "/p") {
    if (Align == kHTMLAlignJustified) Align = kHTMLAlignLeft;
    FlushLine(Align);
    FirstParagraph = false;
    Align = kHTMLAlignLeft;
    X = S.Left;
  } else if (name == "br" || name == "li") {
    // A break right after a break leaves an empty line of the current font's height.
    if (isTag(previous, "br") || (name == "li" && isTag(previous, "li"))) AddBlock(" ", X);
    if (name == "br" && (Align == kHTMLAlignJustified || Align == kHTMLAlignLastJustified))
      FlushLine(kHTMLAlignLeft);
    else
      FlushLine(Align);
    X = S.Left;
  }
}

size_t THTMLRenderer::TLayout::FittingPrefix(std::string_view word) const {
  const double room = S.Left + S.Width - X;
  // Widths add up character by character; the front part found is checked once more as a whole.
  double width = 0;
  size_t keep = 0;
  for (size_t i = 0; i < word.size(); ++i) {
    const double w = P.GetTextWidth(word.substr(i, 1));
    if (width + w > room) break;
    width += w;
    keep = i + 1;
  }
  while (keep > 1 && P.GetTextWidth(word.substr(0, keep)) > room) --keep;
  return std::max<size_t>(keep, 1);
}

bool THTMLRenderer::TLayout::WiderThan(std::string_view word, double room) const {
  // Adding up stops as soon as the room is clearly exceeded, so that a long word is not measured whole
  // on every line it is broken over.
  const double margin = 1e-9 * (1 + std::fabs(room));
  double width = 0;
  for (size_t i = 0; i < word.size(); ++i) {
    width += P.GetTextWidth(word.substr(i, 1));
    if (width > room + margin) return true;
  }
  return P.GetTextWidth(word) > room;
}

bool THTMLRenderer::TLayout::PlaceWords(const THTMLWords& element, bool lastElement, std::string& unplaced) {
  const std::vector<std::string>& words = element.WordList;
  const size_t count = words.size();
  const double right = S.Left + S.Width;
  std::string run;
  double runWidth = 0;
  size_t next = 0;  // the next word of the list
  // The word taken before the next of the list: the rest of a word broken between characters (held as
  // an offset into its text, so that breaking a long word copies nothing), or a word that did not fit
  // and is taken again on the next line.
  std::string held;
  size_t heldFrom = 0;
  bool hasHeld = false;
  bool heldIsLast = false;
  bool stopped = false;
  std::string current;

  while (hasHeld || next < count) {
    std::string_view word;
    bool isLast = false;
    const bool fromHeld = hasHeld;
    if (hasHeld) {
      word = TrimText(std::string_view(held).substr(heldFrom));
      heldFrom = static_cast<size_t>(word.data() - held.data());
      isLast = heldIsLast;
      hasHeld = false;
    } else {
      AssignWithNoBreakSpaces(current, TrimText(words[next]));
      word = current;
      isLast = next + 1 == count;
      ++next;
    }
    if (SkipEmptyWord) {
      SkipEmptyWord = false;
      if (word.empty()) continue;
    }
    const size_t before = run.size();
    const size_t blank = isLast ? 0 : 1;
    // The run with this word and its blank is too long when the word itself does not fit after the run;
    // a run of one character is checked too when the line already holds text, so that it moves to the
    // next line instead of standing out of the column.
    const bool checked = before + word.size() + blank > 1 || X != S.Left;
    if (!checked || !WiderThan(word, right - X - runWidth)) {
      run += word;
      runWidth += P.GetTextWidth(word);
      if (blank) {
        run += ' ';
        runWidth += P.GetTextWidth(" ");
      }
      continue;
    }

    if (before == 0 && X == S.Left) {
      // One word wider than the column: the part that fits stays (at least one character, so that a word
      // that never fits still advances), the rest is taken next.
      const size_t keep = FittingPrefix(word);
      run.assign(word.substr(0, keep));
      if (!TrimText(word.substr(keep)).empty()) {
        if (fromHeld) {
          heldFrom += keep;
        } else {
          held = std::move(current);
          heldFrom = keep;
        }
        hasHeld = true;
        heldIsLast = isLast;
      }
    } else {
      // The word starts the next line.
      if (!fromHeld) {
        held = std::move(current);
        heldFrom = 0;
      }
      hasHeld = true;
      heldIsLast = isLast;
    }
    current.clear();
    if (!run.empty() && run.back() == ' ') run.pop_back();
    AddBlock(std::move(run), X);
    FlushLine(Align);
    run.clear();
    runWidth = 0;
    X = S.Left;
    if (!HeightFits()) {
      stopped = true;
      break;
    }
  }

  if (!run.empty()) {
    const double width = P.GetTextWidth(run);
    AddBlock(std::move(run), X);
    X += width;
  }
  if (!stopped) return false;

  // The words not placed, joined as they were (a blank only where the text had one).
  bool first = true;
  bool visible = false;
  const auto append = [&](std::string_view w) {
    if (!first) unplaced += ' ';
    first = false;
    AppendEscapedWord(unplaced, w);
    visible = visible || !TrimText(w).empty();
  };
  if (hasHeld) append(std::string_view(held).substr(heldFrom));
  for (size_t i = next; i < count; ++i) append(words[i]);
  if (lastElement) {
    if (visible)
      unplaced += ' ';
    else
      unplaced.clear();
  }
  return true;
}

// ---- Renderer ------------------------------------------------------------------------------------------

THTMLRenderer::THTMLRenderer(TPDFPainter& painter) : FPainter(painter), FParser(std::make_unique<THTMLParser>()) {}

THTMLRenderer::~THTMLRenderer() = default;

double THTMLRenderer::Render(std::string_view text, const THTMLSettings& settings, std::string& remaining,
                             double heightLimit, bool measureOnly) {
  remaining.clear();
  TLayout layout(FPainter, settings);
  THTMLSettings& s = layout.S;
  if (!s.NormalFont) s.NormalFont = FPainter.GetFont();
  if (!s.NormalFont) {
    // Nothing can be measured or drawn without a font.
    remaining.assign(text);
    return 0;
  }
  if (!s.BoldFont) s.BoldFont = s.NormalFont;
  if (!s.ItalicFont) s.ItalicFont = s.NormalFont;
  if (!s.BoldItalicFont) s.BoldItalicFont = s.NormalFont;
  layout.MeasureOnly = measureOnly;
  layout.Limit = heightLimit < 0.1 ? kNoLimit : heightLimit;

  FParser->Clear();
  FParser->Parse(text);

  THTMLStackItem base;
  base.Font = s.NormalFont;
  layout.Stack.push_back(base);
  DecodeHTMLFormatStack(text, s, layout.Stack, layout.Align);
  layout.SelectTop();
  layout.X = s.Left;
  layout.Y = s.Top;

  const auto& elements = FParser->Elements;
  for (size_t k = 0; k < elements.size(); ++k) {
    const THTMLElement* element = elements[k].get();
    const bool lastElement = k + 1 == elements.size();
    std::string unplaced;
    bool stopped = false;
    if (const auto* tag = dynamic_cast<const THTMLTag*>(element)) {
      layout.SkipEmptyWord = tag->TagName == "p" || tag->TagName == "/p";
      layout.ApplyTag(*tag, k > 0 ? elements[k - 1].get() : nullptr);
    } else if (const auto* words = dynamic_cast<const THTMLWords*>(element); words && !words->WordList.empty()) {
      stopped = layout.PlaceWords(*words, lastElement, unplaced);
    }
    if (!stopped && (!layout.Placed || layout.HeightFits())) continue;
    if (!lastElement) {
      remaining = EncodeHTMLFormatStack(layout.Stack, layout.Align);
      remaining += unplaced;
      const size_t from = static_cast<size_t>(elements[k + 1]->SourcePos - 1);
      remaining.append(text.substr(std::min(from, text.size())));
    } else if (!unplaced.empty()) {
      // The format of the words goes with them unless it is the plain one every call starts with.
      const THTMLStackItem& top = layout.Stack.back();
      const bool plain = top.Font == base.Font && top.Size == base.Size && top.Color == base.Color &&
                         top.Background.empty() && top.UnderlineStyle == 0 && top.Flags == 0 &&
                         layout.Align == kHTMLAlignLeft;
      if (!plain) remaining = EncodeHTMLFormatStack(layout.Stack, layout.Align);
      remaining += unplaced;
    }
    break;
  }
  if (!layout.Blocks.empty()) layout.FlushLine(layout.Align);
  return s.Top - layout.Y;
}

}  // namespace kavrel
