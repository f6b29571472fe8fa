// Locale-independent string comparison. Case-sensitive comparison is plain byte order (for wide
// strings UTF-16 code unit order); case-insensitive comparison first folds the letters of Windows-1252
// to lower case (ASCII, the Latin-1 letters U+00C0..U+00DE except U+00D7, and S/Z/OE/Y with caron or
// diaeresis). The answers never depend on the user's locale, so lists sort the same on every machine.
#pragma once

#include <cstdint>
#include <string_view>

namespace kavrel {

// Folds one Windows-1252 byte to its lower-case letter; other bytes are returned unchanged.
unsigned char FoldAnsiChar(unsigned char c);
// Folds one UTF-16 code unit the same way for the code points of the Windows-1252 letters.
char16_t FoldWideChar(char16_t c);

// -1, 0 or 1 as a sorts before, equal to or after b.
int CompareAnsi(std::string_view a, std::string_view b, bool caseSensitive);
int CompareWide(std::u16string_view a, std::u16string_view b, bool caseSensitive);

// Equality by the same rules (a fast path for lookups).
bool AnsiEqual(std::string_view a, std::string_view b, bool caseSensitive);
bool WideEqual(std::u16string_view a, std::u16string_view b, bool caseSensitive);

}  // namespace kavrel
