/*
 * Defines the shared constant format settings, value-initialised with no overrides.
 */
#include "uPDFDecimalSeparator.h"

namespace kavrel {

const TPDFFormatSettings PDFFormatSettings{};

}  // namespace kavrel
