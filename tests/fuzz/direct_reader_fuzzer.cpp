// The direct-access reader and file information on a whole file: open it, read every object, ask for the
// information, metadata and form fields, check passwords and answer every security question, then ready
// the trailer and build a new Encrypt dictionary.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/direct/uPDFSmartAccess.h"
#include "platform/pfSysUtils.h"

using namespace kavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    TMemoryStream file(std::string(reinterpret_cast<const char*>(data), size));
    TSmartPDFReader reader(&file);
    // The information is built over readers of any status: a reader that found part of a Prev chain
    // holds trailers but no main trailer.
    TSmartPDFInfo info(&reader);
    if (reader.Status != 0) return 0;
    for (int32_t n = 0; n <= reader.GetLastObjectNumber() + 1; ++n) {
      TPDFStructure objects;
      reader.ReadObject(n, &objects);
      reader.GetGeneration(n);
    }
    info.CheckPassword("");
    info.CheckPassword("user");
    info.SetPassword("owner");
    info.SetPassword("");
    info.CheckOwnerPassword();
    for (int32_t q = -1; q <= 11; ++q) info.GetSecurityInfo(q);
    for (const char* key : {"Title", "Author", "Producer"}) info.GetInfoValue(key);
    info.GetMetadata();
    std::vector<std::string> fields;
    info.ListFormFields(fields);
    reader.GetTrailerDictionary("Encrypt");
    reader.GetTrailerReference("Info");
    reader.PrepareTrailer();
    const uint8_t level = size ? data[size - 1] % 3 : 0;
    if (TPDFDictionary* encrypt =
            info.CreateEncryptDictionary("owner", "user", level, 0x0F, 0x0F, reader.GetLastObjectNumber() + 1)) {
      TPDFStructure objects;
      if (TPDFObject* object = reader.ReadObject(1, &objects)) info.EncryptObject(object, 1, 0);
      encrypt->WriteToString();
    }
  } catch (const Exception&) {
  }
  return 0;
}
