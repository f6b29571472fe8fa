/*
 * Defines the shared constant, filled from its members' default values.
 */
#include "engine/object/uPDFDecimalSeparator.h"

namespace kavrel {

const TPDFFormatSettings PDFFormatSettings{};

}  // namespace kavrel
