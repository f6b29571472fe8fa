#include "tests/support/GhostscriptEPS.h"

#include "tests/support/TestUtil.h"

namespace kavrel::test {

bool GhostscriptAvailable() {
  return ToolAvailable("gs");
}

std::string GhostscriptEPSErrors(const std::string& epsPath) {
  const TCommandResult run =
      RunCommand("gs -q -dSAFER -dNODISPLAY -dBATCH -dNOPAUSE " + ShellQuote(epsPath) + " 2>&1 </dev/null");
  if (run.ExitCode == 0 && run.Output.find("Error") == std::string::npos) return {};
  return "exit code " + std::to_string(run.ExitCode) + ": " + run.Output.substr(0, 2000);
}

std::optional<TBitmap> GhostscriptEPSPage(const std::string& epsPath, int32_t dpi) {
  TTempDir dir;
  const std::string out = dir.File("page.ppm");
  // Anti-aliased as pdftoppm draws, without the widening of fills gs adds by default: that widening
  // joins the serifs of small glyphs at 150 dpi into lines pdftoppm does not draw.
  const std::string command = "gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -sDEVICE=ppmraw -r" + std::to_string(dpi) +
                              " -dTextAlphaBits=4 -dGraphicsAlphaBits=4 -sOutputFile=" + ShellQuote(out) +
                              " -c '0 0 .setfilladjust2' -f " + ShellQuote(epsPath) + " </dev/null >/dev/null 2>&1";
  if (RunCommand(command).ExitCode != 0) return std::nullopt;
  TBitmap bitmap;
  if (!bitmap.LoadFromPNM(ReadFileBytes(out))) return std::nullopt;
  if (bitmap.BitsPerPixel() != 24) bitmap.SetPixelFormat(24);
  return bitmap;
}

}  // namespace kavrel::test
