// One rewrite of a file through the facade, as a user's program makes it: the measurement of what the
// rewrites keep (scripts/measure-rewrites.sh) runs it once per file and rewrite, and compares what the
// readers find in the input and in the output.
//
// Usage: rewrite_call <rewrite> <input> <output> [password]
// Rewrites: save (LoadFromFile, SaveToFile), incremental (LoadFromFile, SaveIncToFile), da (DAOpenFile,
// DASaveAsFile), append (the input copied to the output, DAOpenFile of the copy, DAAppendFile), encrypt
// (EncryptFile, AES-128, owner "owner", no user password), decrypt (DecryptFile with the password),
// extract (ExtractFilePages of every page, "1-"), merge (MergeFiles of the input with itself), mergedoc
// (the input loaded twice, MergeDocument, SaveToFile). The password, when given, opens the input
// (SetPassword, DAOpenFile, DecryptFile).
// Exit code 0 when the call answered 1 and wrote the output, 1 when it failed (its last error code on
// standard error), 2 for a wrong call.
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>

#include "engine/facade/uKavrel.h"
#include "platform/pfFiles.h"

using namespace kavrel;

namespace {

bool CopyBytes(const char* from, const char* to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!in || !out) return false;
  out << in.rdbuf();
  return static_cast<bool>(out);
}

int32_t Load(TKavrel& k, const std::u16string& name, const std::string& password) {
  if (k.LoadFromFile(name) != 1) return 0;
  if (!password.empty()) k.SetPassword(password);
  return 1;
}

int32_t Rewrite(TKavrel& k, const std::string& rewrite, const char* inputPath, const char* outputPath,
                const std::string& password) {
  const std::u16string input = Utf8ToWide(inputPath);
  const std::u16string output = Utf8ToWide(outputPath);
  if (rewrite == "save") return Load(k, input, password) && k.SaveToFile(output);
  if (rewrite == "incremental") return Load(k, input, password) && k.SaveIncToFile(output);
  if (rewrite == "da") {
    const TKavrelHandle h = k.DAOpenFile(input, password);
    return h != 0 && k.DASaveAsFile(h, output) == 1;
  }
  if (rewrite == "append") {
    if (!CopyBytes(inputPath, outputPath)) return 0;
    const TKavrelHandle h = k.DAOpenFile(output, password);
    return h != 0 && k.DAAppendFile(h) == 1;
  }
  const int32_t all = TKavrel::Permissions(1, 1, 1, 1, 1, 1, 1, 1);
  if (rewrite == "encrypt") return k.EncryptFile(input, output, u"owner", u"", 2, all);
  if (rewrite == "decrypt") return k.DecryptFile(input, output, Utf8ToWide(password));
  if (rewrite == "extract") return k.ExtractFilePages(input, output, u"1-999999999");
  if (rewrite == "merge") return k.MergeFiles(input, input, output);
  if (rewrite == "mergedoc") {
    if (!Load(k, input, password)) return 0;
    const TKavrelHandle first = k.SelectedDocument();
    if (!Load(k, input, password)) return 0;
    const TKavrelHandle second = k.SelectedDocument();
    return k.SelectDocument(first) && k.MergeDocument(second, 0) && k.SaveToFile(output);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s <rewrite> <input> <output> [password]\n", argv[0]);
    return 2;
  }
  const std::string password = argc == 5 ? argv[4] : "";
  try {
    TKavrel k;
    const int32_t answer = Rewrite(k, argv[1], argv[2], argv[3], password);
    if (answer < 0) {
      std::fprintf(stderr, "unknown rewrite %s\n", argv[1]);
      return 2;
    }
    if (answer != 1) {
      std::fprintf(stderr, "failed, last error code %d\n", k.LastErrorCode());
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
