// Cutting a page's content stream into tokens without interpreting it, and the one handler built on that:
// a splitter that rewrites the content in one pass into a part without text and a part with only the text.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kavrel {

// Tokens are: a literal string "( ... )" (nested parentheses counted, the byte after a backslash skipped),
// a hex string "< ... >", a dictionary "<< ... >>" (nested dictionaries and strings inside it included),
// one of "[", "]" and "'", and otherwise a run of bytes up to white space or one of "(", "/", "<", "[",
// "]", "%" (so "/Name" and "-12.5" and "Tj" are tokens). Comments ("%" to the end of the line) count as
// white space. An inline image is handed over as two tokens: "BI", then its raw text from just after "BI"
// up to and including "EI". Unterminated strings, dictionaries and images run to the end of the content.
// Every step moves forward, so the work is linear in the size of the content.
class TPDFContentStreamProcessor {
 public:
  using TTokenEvent = std::function<void(std::string_view token)>;

  TPDFContentStreamProcessor() = default;
  virtual ~TPDFContentStreamProcessor() = default;
  TPDFContentStreamProcessor(const TPDFContentStreamProcessor&) = delete;
  TPDFContentStreamProcessor& operator=(const TPDFContentStreamProcessor&) = delete;

  // Hands every token of the content, in order, to HandleToken, and finally one empty token. An empty
  // content hands over nothing.
  void Process(std::string content);

  // Receives each token when HandleToken is not overridden.
  TTokenEvent OnToken;

 protected:
  // Calls OnToken when it is set. The token is valid only during the call.
  virtual void HandleToken(std::string_view token);
  // The next token at the position, which it moves past it; empty at the end of the content.
  std::string_view NextToken();

  size_t FPosition = 0;  // index (0-based) of the next byte to read
  size_t FSize = 0;
  std::string FData;
};

// Splits content into two rewritten contents, tokens separated by single blanks (each part ends with one
// blank for the final empty token):
// - the graphics part keeps every token; inside BT ... ET every literal or hex string is replaced by "()"
//   (dictionary operands are kept);
// - the text part keeps every token except painting and external objects: the path-painting operators
//   S s f F f* B B* b b* become "n", "Do" and its operand are left out, and inline images (BI ... EI)
//   are left out.
class TPDFContentStreamTextSplitter : public TPDFContentStreamProcessor {
 public:
  TPDFContentStreamTextSplitter() = default;

  const std::string& TextPart() const { return FTextPart; }
  const std::string& GraphicsPart() const { return FGraphicsPart; }

 protected:
  void HandleToken(std::string_view token) override;

 private:
  std::string FTextPart;
  std::string FGraphicsPart;
  bool FInTextObject = false;
  size_t FLastLength = 0;  // the length of the text part before the last token was added
  bool FSkipNext = false;  // set by "BI": the inline image's text follows
};

}  // namespace kavrel
