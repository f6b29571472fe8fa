// Copying objects from one structure into another, as they would come out of writing them as PDF text
// and parsing that text in the other structure, without the text.
#pragma once

#include "engine/object/uPDFStructure.h"

namespace kavrel {

// The value the number has once written as PDF text and read back. A number read from text keeps its
// value; for one set by the engine the decimals past the owner's are cut, and a value with no plain form
// within 15 digits reads as 0.
double PDFWrittenValue(const TPDFNumeric& number);

// A copy of the object made in the target structure. For an object the parser made, it equals what
// parsing the object's PDF text there makes: the same objects, registered in the same order, numbers
// with their written values, names unshared. A stream is copied with its dictionary and data. Arrays
// and dictionaries nested deeper than the parser reads are left out; nullptr gives nullptr.
TPDFObject* CopyPDFObject(TPDFStructure& target, const TPDFObject* object);

}  // namespace kavrel
