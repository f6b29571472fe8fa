// A check of the syntax of an indirect object's text, as a writer of PDF files must give it: the tokens,
// the strings and containers closed, and the dictionaries' pairs of a name and a value.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kavrel {

// A container open while an object's text is checked: a dictionary (whose next item is a key, or the
// value after one, possibly a reference "n g R" in progress) or an array.
struct TSyntaxFrame {
  bool Dictionary = false;
  bool ExpectKey = true;
  uint8_t ReferenceStage = 0;  // 1 after a number as a value, 2 after a second number
};

// True when an object's text is written in PDF's syntax: every token a number, a name, a string, a
// delimiter or one of PDF's keywords (a number that is not finite written as "#NAN" is none), no string
// or container left open, and every dictionary pairs a name with each value (a name written with a "/"
// inside it reads as two names, which leaves a key without its value). The stream data that may follow
// "stream" is not looked at. frames is the caller's, reused from object to object. One pass over the
// text, nothing allocated but the frames of the containers it opens.
bool IsPDFSyntax(std::string_view text, std::vector<TSyntaxFrame>& frames);

}  // namespace kavrel
