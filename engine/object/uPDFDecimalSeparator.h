// The process-wide number format of PDF text: "." as decimal separator and "," as thousands separator,
// whatever the user's locale. It is a constant, so every thread may read it.
#pragma once

namespace kavrel {

struct TPDFFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
};

extern const TPDFFormatSettings PDFFormatSettings;

}  // namespace kavrel
