// Embedded files: embedding and reading back byte for byte, what pdfdetach and qpdf see in a saved file,
// files embedded by other producers, and the failures that must leave documents and files as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "engine/document/uPDFDocument.h"
#include "engine/object/uPDFStructureTrees.h"
#include "engine/object/uPDFUnicode.h"
#include "platform/pfFiles.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// Bytes of every value, line ends and a NUL included.
std::string SampleBytes() {
  std::string bytes = "%PDF-like\r\n(parenthesis) \\ backslash\n";
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  for (int i = 0; i < 5000; ++i) bytes += static_cast<char>(i * 7 % 251);
  return bytes;
}

}  // namespace

TEST(EmbeddedFiles, EmbedAndReadBack) {
  TTempDir dir;
  const std::string bytes = SampleBytes();
  WriteFileBytes(dir.File("report.pdf"), bytes);
  WriteFileBytes(dir.File("notes.txt"), "plain notes\n");
  TPDFDocument d;
  ASSERT_TRUE(d.NewDocument());
  EXPECT_EQ(d.EmbeddedFileCount(), 0);
  EXPECT_EQ(d.GetEmbeddedFilesTree(), nullptr);
  ASSERT_TRUE(d.EmbedFile("Report", Utf8ToWide(dir.File("report.pdf")), "application/pdf"));
  ASSERT_TRUE(d.EmbedFile("Notes", Utf8ToWide(dir.File("notes.txt")), "text/plain"));
  // The name is taken: the first file stays.
  EXPECT_FALSE(d.EmbedFile("Report", Utf8ToWide(dir.File("notes.txt")), "text/plain"));
  EXPECT_EQ(d.EmbeddedFileCount(), 2);
  EXPECT_EQ(d.GetEmbeddedFileTitle(1), "Notes");
  EXPECT_EQ(d.GetEmbeddedFileTitle(2), "Report");
  EXPECT_EQ(d.GetEmbeddedFileTitle(3), "");
  EXPECT_EQ(d.GetEmbeddedFileName("Report"), "report.pdf");
  EXPECT_EQ(d.GetEmbeddedFileMimeType("Report"), "application/pdf");
  EXPECT_EQ(d.GetEmbeddedFileSize("Report"), static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(d.EmbeddedFileToString("Report"), bytes);
  EXPECT_EQ(d.GetEmbeddedFileCreationDate("Report").substr(0, 2), "D:");
  EXPECT_EQ(d.GetEmbeddedFileModificationDate("Report").substr(0, 2), "D:");
  TMemoryStream out;
  EXPECT_TRUE(d.EmbeddedFileToStream("Notes", out));
  EXPECT_EQ(out.Data(), "plain notes\n");
  EXPECT_FALSE(d.EmbeddedFileToStream("Other", out));
  EXPECT_EQ(d.EmbeddedFileToString("Other"), "");
  ASSERT_TRUE(d.EmbeddedFileToFile("Report", Utf8ToWide(dir.File("out.bin"))));
  EXPECT_EQ(ReadFileBytes(dir.File("out.bin")), bytes);
  // The Names tree is made as direct dictionaries of the catalog; the MIME type is a name.
  const std::string catalog = FlatText(d.GetCatalog()->WriteToString());
  EXPECT_NE(catalog.find("/Names << /EmbeddedFiles << /Names [ (Notes)"), std::string::npos) << catalog;
  EXPECT_NE(FlatText(d.GetEmbeddedFileStream("Report")->Dictionary()->WriteToString()).find("/application#2Fpdf"),
            std::string::npos);
}

// A missing file leaves no entry behind; an unknown name creates no file and keeps an existing one.
TEST(EmbeddedFiles, FailuresChangeNothing) {
  TTempDir dir;
  TPDFDocument d;
  ASSERT_TRUE(d.NewDocument());
  EXPECT_FALSE(d.EmbedFile("Missing", Utf8ToWide(dir.File("missing.bin")), "text/plain"));
  EXPECT_FALSE(d.EmbedFile("Folder", Utf8ToWide(dir.Path()), "text/plain"));
  EXPECT_EQ(d.EmbeddedFileCount(), 0);
  EXPECT_EQ(d.GetEmbeddedFileStream("Missing"), nullptr);

  EXPECT_FALSE(d.EmbeddedFileToFile("Unknown", Utf8ToWide(dir.File("new.bin"))));
  EXPECT_FALSE(FileExistsUtf8(dir.File("new.bin")));
  WriteFileBytes(dir.File("kept.bin"), "keep me");
  EXPECT_FALSE(d.EmbeddedFileToFile("Unknown", Utf8ToWide(dir.File("kept.bin"))));
  EXPECT_EQ(ReadFileBytes(dir.File("kept.bin")), "keep me");

  // A write that cannot be made leaves the target whole and no temporary file beside it.
  WriteFileBytes(dir.File("a.txt"), "a");
  ASSERT_TRUE(d.EmbedFile("A", Utf8ToWide(dir.File("a.txt")), "text/plain"));
  WriteFileBytes(dir.File("readonly.bin"), "old");
  ::chmod(dir.File("readonly.bin").c_str(), 0444);
  if (::access(dir.File("readonly.bin").c_str(), W_OK) != 0) {
    EXPECT_FALSE(d.EmbeddedFileToFile("A", Utf8ToWide(dir.File("readonly.bin"))));
    EXPECT_EQ(ReadFileBytes(dir.File("readonly.bin")), "old");
  }
}

// The file's dates: the modification time as the file system has it, in the PDF date form.
TEST(EmbeddedFiles, DatesComeFromTheFile) {
  TTempDir dir;
  WriteFileBytes(dir.File("dated.txt"), "dated");
  // 2001-02-03 04:05:06 UTC.
  struct timespec times[2] = {{981173106, 0}, {981173106, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.File("dated.txt").c_str(), times, 0), 0);
  ScopedTimeZone zone("UTC");
  TPDFDocument d;
  ASSERT_TRUE(d.NewDocument());
  ASSERT_TRUE(d.EmbedFile("Dated", Utf8ToWide(dir.File("dated.txt")), "text/plain"));
  EXPECT_EQ(d.GetEmbeddedFileModificationDate("Dated"), "D:20010203040506Z");
  // The creation date is the file's birth (now, on file systems that keep it) or its modification.
  const std::string created = d.GetEmbeddedFileCreationDate("Dated");
  EXPECT_EQ(created.size(), std::string("D:20010203040506Z").size());
  EXPECT_GE(created, "D:20010203040506Z");
}

TEST(EmbeddedFiles, SavedFilesAsPdfdetachAndQpdfSeeThem) {
  if (!ToolAvailable("pdfdetach") || !ToolAvailable("qpdf")) GTEST_SKIP() << "pdfdetach or qpdf missing";
  TTempDir dir;
  const std::string bytes = SampleBytes();
  WriteFileBytes(dir.File("data.bin"), bytes);
  WriteFileBytes(dir.File("second.txt"), "second file\n");
  TPDFDocument d;
  ASSERT_TRUE(d.NewDocument());
  ASSERT_TRUE(d.EmbedFile("data", Utf8ToWide(dir.File("data.bin")), "application/octet-stream"));
  ASSERT_TRUE(d.EmbedFile("second", Utf8ToWide(dir.File("second.txt")), "text/plain"));
  ASSERT_TRUE(d.SaveToFile(dir.File("embedded.pdf")));

  const std::string pdf = ShellQuote(dir.File("embedded.pdf"));
  ASSERT_EQ(RunCommand("pdfdetach -save 1 -o " + ShellQuote(dir.File("one.bin")) + " " + pdf).ExitCode, 0);
  EXPECT_EQ(ReadFileBytes(dir.File("one.bin")), bytes);
  ASSERT_EQ(RunCommand("pdfdetach -save 2 -o " + ShellQuote(dir.File("two.txt")) + " " + pdf).ExitCode, 0);
  EXPECT_EQ(ReadFileBytes(dir.File("two.txt")), "second file\n");

  auto list = QpdfOutput("--list-attachments --verbose " + pdf);
  ASSERT_TRUE(list.has_value());
  for (const std::string& expected : {std::string("data -> "), std::string("preferred name: data.bin"),
                                      std::string("mime type: application/octet-stream"), std::string("second -> "),
                                      std::string("mime type: text/plain"), d.GetEmbeddedFileCreationDate("data"),
                                      d.GetEmbeddedFileModificationDate("second")})
    EXPECT_NE(list->find(expected), std::string::npos) << expected << "\n" << *list;
  EXPECT_EQ(list->find("creation date: \n"), std::string::npos) << *list;

  // Read back from the saved file.
  TPDFDocument back;
  ASSERT_TRUE(back.LoadFromString(ReadFileBytes(dir.File("embedded.pdf"))));
  EXPECT_EQ(back.EmbeddedFileCount(), 2);
  EXPECT_EQ(back.EmbeddedFileToString("data"), bytes);
}

// Files embedded by qpdf and by other producers in the corpus are listed and extracted as pdfdetach
// extracts them.
TEST(EmbeddedFiles, FilesOfOtherProducers) {
  if (!ToolAvailable("pdfdetach") || !ToolAvailable("qpdf")) GTEST_SKIP() << "pdfdetach or qpdf missing";
  TTempDir dir;
  std::vector<std::string> files;
  {
    // qpdf's attachment into one of our documents, with dates and a type of its own.
    TPDFDocument d;
    ASSERT_TRUE(d.NewDocument());
    ASSERT_TRUE(d.SaveToFile(dir.File("plain.pdf")));
    WriteFileBytes(dir.File("attached.dat"), SampleBytes());
    ASSERT_EQ(RunCommand("qpdf " + ShellQuote(dir.File("plain.pdf")) + " --add-attachment " +
                         ShellQuote(dir.File("attached.dat")) +
                         " --key=Attached --mimetype=application/x-test --creationdate=D:20200102030405Z "
                         "--moddate=D:20210102030405Z -- " +
                         ShellQuote(dir.File("qpdf.pdf")))
                  .ExitCode,
              0);
    files.push_back(dir.File("qpdf.pdf"));
  }
  if (CorpusAvailable()) {
    for (const char* f : {"sample-files/025-attachment/with-attachment.pdf",
                          "qpdf/examples/qtest/attach-file/output.pdf", "qpdf/libtests/qtest/logger/attach.pdf"})
      if (FileExistsUtf8(CorpusPath(f))) files.push_back(CorpusPath(f));
  }
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(ReadFileBytes(file)));
    auto list = QpdfOutput("--list-attachments " + ShellQuote(file));
    ASSERT_TRUE(list.has_value());
    ASSERT_GE(d.EmbeddedFileCount(), 1);
    for (int32_t n = 1; n <= d.EmbeddedFileCount(); ++n) {
      const std::string key = d.GetEmbeddedFileTitle(n);
      EXPECT_NE(list->find(key + " -> "), std::string::npos) << key;
      // pdfdetach names each file by its number in its own list, which follows the tree order.
      const std::string out = dir.File("detached-" + std::to_string(n));
      ASSERT_EQ(RunCommand("pdfdetach -save " + std::to_string(n) + " -o " + ShellQuote(out) + " " + ShellQuote(file))
                    .ExitCode,
                0);
      const std::string ours = d.EmbeddedFileToString(key);
      const std::string theirs = ReadFileBytes(out);
      EXPECT_EQ(ours.size(), theirs.size()) << key;
      EXPECT_TRUE(ours == theirs) << key;
    }
  }
  TPDFDocument q;
  ASSERT_TRUE(q.LoadFromString(ReadFileBytes(files.front())));
  EXPECT_EQ(q.GetEmbeddedFileMimeType("Attached"), "application/x-test");
  EXPECT_EQ(q.GetEmbeddedFileCreationDate("Attached"), "D:20200102030405Z");
  EXPECT_EQ(q.GetEmbeddedFileModificationDate("Attached"), "D:20210102030405Z");
  EXPECT_EQ(q.GetEmbeddedFileName("Attached"), "attached.dat");
  EXPECT_EQ(q.GetEmbeddedFileSize("Attached"), static_cast<int64_t>(SampleBytes().size()));
}

// Files embedded in encrypted documents are deciphered before they are read.
TEST(EmbeddedFiles, EncryptedDocuments) {
  if (!ToolAvailable("pdfdetach") || !ToolAvailable("qpdf")) GTEST_SKIP() << "pdfdetach or qpdf missing";
  TTempDir dir;
  const std::string bytes = SampleBytes();
  WriteFileBytes(dir.File("secret.bin"), bytes);
  {
    TPDFDocument d;
    ASSERT_TRUE(d.NewDocument());
    ASSERT_TRUE(d.EmbedFile("Secret (1)", Utf8ToWide(dir.File("secret.bin")), "application/x-secret"));
    d.AddGlobalJavaScript("Hidden", "var hidden = 1;");
    ASSERT_TRUE(d.SaveToFile(dir.File("plain.pdf")));
  }
  for (const char* args : {"\"\" owner 128 --use-aes=n", "\"\" owner 128 --use-aes=y", "\"\" owner 40"}) {
    SCOPED_TRACE(args);
    const std::string enc = dir.File("enc.pdf");
    ASSERT_TRUE(QpdfEncrypt(dir.File("plain.pdf"), args, enc));
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(ReadFileBytes(enc)));
    ASSERT_EQ(d.EncryptionState(), 1);
    ASSERT_EQ(d.EmbeddedFileCount(), 1);
    EXPECT_EQ(d.GetEmbeddedFileTitle(1), "Secret (1)");
    EXPECT_EQ(d.GetEmbeddedFileName("Secret (1)"), "secret.bin");
    EXPECT_EQ(d.GetEmbeddedFileMimeType("Secret (1)"), "application/x-secret");
    ASSERT_EQ(RunCommand("pdfdetach -save 1 -o " + ShellQuote(dir.File("out.bin")) + " " + ShellQuote(enc)).ExitCode,
              0);
    const std::string ours = d.EmbeddedFileToString("Secret (1)");
    EXPECT_EQ(ours.size(), bytes.size());
    EXPECT_TRUE(ours == bytes);
    EXPECT_TRUE(ReadFileBytes(dir.File("out.bin")) == bytes);
    EXPECT_EQ(d.GetGlobalJavaScript("Hidden"), "var hidden = 1;");
  }
}
