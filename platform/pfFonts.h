// The process's private font resources: font files that the engine registers for its own use (the
// font collection registers temporary font files and removes them again). Registration only records
// the file; the layer over fontconfig reads the list when it builds its font set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kavrel {

// Adds a font resource: a regular file that starts like a font (TrueType/OpenType "00 01 00 00",
// "true", "OTTO", a "ttcf" collection, a Type 1 .pfb segment "80 01") or a resource file written by
// CreateFontResourceFile naming such a font. Returns the number of fonts added: 1, or 0 on failure.
// Adding the same file twice records it twice, as the Windows interface counts registrations.
int32_t AddFontResourceUtf8(const std::string& path);
// Removes one registration of the path (as given to AddFontResourceUtf8); false when there is none.
bool RemoveFontResourceUtf8(const std::string& path);
// Writes the resource file resourceFile naming fontFile (a relative font file name is taken relative
// to currentPath when that is not empty). hidden marks a resource for this process only; every
// resource is private here, the flag is only kept. False when the font file is not a regular file or the
// resource file cannot be written.
bool CreateFontResourceFile(uint32_t hidden, const std::string& resourceFile, const std::string& fontFile,
                            const std::string& currentPath);

// The font files registered now, once per registration, in the order they were added.
std::vector<std::string> GetPrivateFontFiles();
// Counts every change of the registrations, so a consumer can tell when to rebuild its font set.
uint64_t GetPrivateFontGeneration();

}  // namespace kavrel
