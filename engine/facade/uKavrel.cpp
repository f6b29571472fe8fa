/*
 * Keeps the list of open documents and the current selection (document, image, font), and carries
 * out requests on the selected document by handle. New and loaded documents take one path:
 * MakeDocument builds them, AppendDocument gives them a handle, SelectDocument makes them current.
 * The selection is held as plain pointers into documents that the list owns, so it has to move
 * before a document is freed. Document() raises when nothing is selected, so most methods need a
 * selected document. Lengths are kept in points and converted through the document's UnitFactor
 * and Origin.
 */
#include "engine/facade/uKavrel.h"

#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/content/uPDFForm.h"
#include "engine/content/uPDFPainter.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/fonts/uPDFFont.h"
#include "engine/images/uPDFImage.h"
#include "engine/object/uPDFExtra.h"
#include "engine/object/uPDFUnicode.h"
#include "engine/render/uPDFPrinting.h"
#include "platform/pfFiles.h"
#include "platform/pfPrinter.h"
#include "platform/pfSysUtils.h"

namespace kavrel {

namespace {

// Indexed directly by the information code, 1 to 8. Code 0 never reaches the table, because
// GetInformation answers it with the document's version.
constexpr const char* kInformationKeys[] = {"",        "Author",   "Title",        "Subject", "Keywords",
                                            "Creator", "Producer", "CreationDate", "ModDate"};

// Share mode of the files the facade reads: others may read but not write them.
}  // namespace

// ---------------------------------------------------------------------------------------------------
// Life cycle

TKavrel::TKavrel() {
  // OnProgress is looked up at the time of each report, so a caller may assign or replace it after
  // construction.
  FProgress.OnProgress = [this](int32_t percent) {
    if (OnProgress) OnProgress(this, percent);
  };
  // TestTempPath appends its file name directly to FTempPath, so the path has to end in a slash
  // here and in SetTempPath.
  FTempPath = GetTempPathUtf8();
  if (FTempPath.empty() || FTempPath.back() != '/') FTempPath.push_back('/');
  // The first document is blank; a failure to make it leaves the facade without documents.
  NewDocument();
}

// Frees the documents explicitly: FProgress is declared after FDocuments and would otherwise be
// destroyed first, while the documents still hold callbacks that report to it.
TKavrel::~TKavrel() {
  FSelectedDocument = nullptr;
  FDocuments.clear();
}

std::unique_ptr<TPDFDocument> TKavrel::MakeDocument() {
  auto document = std::make_unique<TPDFDocument>([this](int32_t percent) { DocumentProgress(percent); });
  // The mode is handed over once, at creation, so a later SetCheckXREFMode affects documents made
  // afterwards and not those already open.
  document->SetCheckXREFMode(FCheckXREFMode);
  return document;
}

TKavrelHandle TKavrel::AppendDocument(std::unique_ptr<TPDFDocument> document) {
  // Handles count up and are not given back on removal, so the handle of a removed document finds
  // nothing instead of reaching a newer one.
  const TKavrelHandle handle = FNextDocumentHandle++;
  FDocuments.push_back({handle, std::move(document)});
  return handle;
}

TKavrelHandle TKavrel::NewDocument() {
  FLastErrorCode = 0;
  try {
    auto document = MakeDocument();
    document->NewDocument();
    // Taken once so that CreationDate and ModDate of a new document are identical.
    const std::string now = FormatPDFDateNow();
    document->SetInformation("Producer", kDefaultProducerText);
    document->SetInformation("Creator", kDefaultProducerText);
    document->SetInformation("CreationDate", now);
    document->SetInformation("ModDate", now);
    const TKavrelHandle handle = AppendDocument(std::move(document));
    SelectDocument(handle);
    // Comes after SelectDocument, which chooses the font that SelectPage then puts on the page's
    // painter.
    SelectPage(1);
    return handle;
  } catch (const std::exception&) {
    return 0;
  }
}

// ---------------------------------------------------------------------------------------------------
// Loading

int32_t TKavrel::LoadFromFile(const std::u16string& fileName) {
  try {
    // The open itself tells whether a regular file has the name: no separate existence check.
    TZeltFileStream stream(fileName, fmZeltReadDenyWrite);
    if (stream.Handle() < 0) return 0;
    return LoadFromStream(stream);
  } catch (const std::exception&) {
    return 0;
  }
}

// Runs the given loader on a fresh document and lists it only on success. When the loader answers
// false the document is freed and the earlier selection stays. Exceptions pass through here;
// LoadFromFile catches them, while the stream and string variants do not.
int32_t TKavrel::LoadDocument(const std::function<bool(TPDFDocument&)>& load) {
  FLastErrorCode = 0;
  auto document = MakeDocument();
  if (!load(*document)) return 0;
  SelectDocument(AppendDocument(std::move(document)));
  return 1;
}

int32_t TKavrel::LoadFromStream(TStream& stream) {
  return LoadDocument([&](TPDFDocument& d) { return d.LoadFromStream(stream); });
}

int32_t TKavrel::LoadFromString(const std::string& text) {
  return LoadDocument([&](TPDFDocument& d) { return d.LoadFromString(text); });
}

// ---------------------------------------------------------------------------------------------------
// Document list and selection

int32_t TKavrel::IndexOfDocument(TKavrelHandle document) const {
  for (size_t i = 0; i < FDocuments.size(); ++i)
    if (FDocuments[i].Handle == document) return static_cast<int32_t>(i);
  return -1;
}

TPDFDocument* TKavrel::FindDocument(TKavrelHandle document) const {
  const int32_t i = IndexOfDocument(document);
  return i < 0 ? nullptr : FDocuments[static_cast<size_t>(i)].Document.get();
}

TPDFDocument& TKavrel::Document() const {
  if (!FSelectedDocument) throw Exception("No document is selected");
  return *FSelectedDocument;
}

// Also resets the image and font selection, since both pointers belong to the document that was
// selected before. An unknown handle answers 0 and changes nothing.
int32_t TKavrel::SelectDocument(TKavrelHandle document) {
  TPDFDocument* d = FindDocument(document);
  if (!d) return 0;
  FSelectedDocument = d;
  FSelectedImage = d->ImageCount() > 0 ? d->GetImage(0) : nullptr;
  // Gives a document without fonts one, so that GetFont(0) has a font to return. AddStandardFont
  // works on Document(), which is why FSelectedDocument is set first.
  if (d->FontCount() == 0) AddStandardFont(4);
  FSelectedFont = d->GetFont(0);
  return 1;
}

TKavrelHandle TKavrel::SelectedDocument() const {
  for (const auto& entry : FDocuments)
    if (entry.Document.get() == FSelectedDocument) return entry.Handle;
  return 0;
}

TKavrelHandle TKavrel::DocumentID(int32_t index) const {
  // Positions count from 1; anything outside 1 to DocumentCount() answers 0, the handle for none.
  if (index < 1 || index > DocumentCount()) return 0;
  return FDocuments[static_cast<size_t>(index - 1)].Handle;
}

int32_t TKavrel::RemoveDocument(TKavrelHandle document) {
  const int32_t i = IndexOfDocument(document);
  if (i < 0) return 0;
  TPDFDocument* d = FDocuments[static_cast<size_t>(i)].Document.get();
  if (FDocuments.size() > 1) {
    // Selects a neighbour before the erase frees the document: the one before it, or for the first
    // entry the second. Removing index 2 selects index 1; removing index 0 selects index 1, which
    // then moves to index 0.
    if (d == FSelectedDocument) SelectDocument(FDocuments[static_cast<size_t>(i == 0 ? 1 : i - 1)].Handle);
  } else {
    FSelectedDocument = nullptr;
    FSelectedImage = nullptr;
    FSelectedFont = nullptr;
  }
  FDocuments.erase(FDocuments.begin() + i);
  return 1;
}

// ---------------------------------------------------------------------------------------------------
// Pages and fonts

int32_t TKavrel::SelectPage(int32_t pageNumber) {
  TPDFDocument& d = Document();
  TPDFPageTree& tree = *d.PageTree();
  if (d.EncryptionState() == 1) tree.NotifyPageObject();
  tree.SelectPage(pageNumber);
  TPDFPainter& painter = tree.Painter();
  // Read before SelectFont, which sets the size to 12. A painter at size 9 would otherwise come
  // out of a page change at 12.
  const double size = painter.GetFontSize();
  if (FSelectedFont) {
    SelectFont(FSelectedFont->GetFontObjectId());
    if (size > 0) painter.SelectFont(FSelectedFont, size);
  }
  // The answer tells whether the tree really ended up on the requested page, not merely that the
  // call ran.
  return tree.SelectedPageNumber() == pageNumber ? 1 : 0;
}

int32_t TKavrel::SelectedPage() const {
  return Document().PageTree()->SelectedPageNumber();
}

TPDFFont* TKavrel::FindFont(TKavrelHandle font) const {
  if (!FSelectedDocument || font <= 0) return nullptr;
  for (int32_t i = 0; i < FSelectedDocument->FontCount(); ++i) {
    TPDFFont* f = FSelectedDocument->GetFont(i);
    if (f->GetFontObjectId() == font) return f;
  }
  return nullptr;
}

// Accepts only fonts of the selected document and always sets size 12, so a caller that wants to
// keep another size must set it again afterwards, as SelectPage does.
int32_t TKavrel::SelectFont(TKavrelHandle font) {
  TPDFFont* f = FindFont(font);
  if (!f) return 0;
  FSelectedFont = f;
  TPDFPageTree& tree = *Document().PageTree();
  tree.AddFontResource(f);
  tree.Painter().SelectFont(f, 12);
  return 1;
}

TKavrelHandle TKavrel::SelectedFont() const {
  return FSelectedFont ? FSelectedFont->GetFontObjectId() : 0;
}

TKavrelHandle TKavrel::AddStandardFont(int32_t standardFont) {
  if (standardFont < 0 || standardFont > 13) return 0;
  TPDFFont* font = Document().AddStandardFont(standardFont);
  if (!font) return 0;
  SelectFont(font->GetFontObjectId());
  return font->GetFontObjectId();
}

int32_t TKavrel::FontCount() const {
  return Document().FontCount();
}

// ---------------------------------------------------------------------------------------------------
// Units, origin, precision

int32_t TKavrel::SetMeasurementUnits(int32_t unitCode) {
  // UnitFactor is the number of units in one point: 25.4 / 72 for millimetres, 1 / 72 for inches.
  // Any other code means points and still answers 1.
  switch (unitCode) {
    case 1:
      Document().UnitFactor = 25.4 / 72;
      break;
    case 2:
      Document().UnitFactor = 1.0 / 72;
      break;
    default:
      Document().UnitFactor = 1.0;
  }
  return 1;
}

int32_t TKavrel::SetOrigin(int32_t originCode) {
  // An origin outside 0 to 3 falls back to 0 and is not reported as an error.
  Document().Origin = originCode < 0 || originCode > 3 ? 0 : originCode;
  return 1;
}

int32_t TKavrel::GetOrigin() const {
  return Document().Origin;
}

int32_t TKavrel::SetPrecision(int32_t decimals) {
  if (decimals < 2 || decimals > 8) return 0;
  TPDFDocument& d = Document();
  // Keeps the leading "0." plus one zero per decimal: 3 decimals give "0.000", and 8 use the whole
  // pattern. The format, Decimals and the painter's Precision have to change together.
  d.Structure().NumberFormat = std::string("0.00000000").substr(0, static_cast<size_t>(decimals) + 2);
  d.Structure().Decimals = decimals;
  d.PageTree()->Painter().Precision = decimals;
  return 1;
}

double TKavrel::UnitsToPoints(double length) const {
  return length / Document().UnitFactor;
}

double TKavrel::XToPoints(double x) const {
  TPDFDocument& d = Document();
  const double v = x / d.UnitFactor;
  // Origins 2 and 3 measure from the right edge, so the distance is subtracted from the page
  // width.
  return d.Origin == 2 || d.Origin == 3 ? d.PageTree()->PageWidth() - v : v;
}

double TKavrel::YToPoints(double y) const {
  TPDFDocument& d = Document();
  const double v = y / d.UnitFactor;
  // Origins 1 and 2 measure from the top, while points count up from the bottom. One inch down a
  // page 792 points high becomes 792 - 72 = 720.
  return d.Origin == 1 || d.Origin == 2 ? d.PageTree()->PageHeight() - v : v;
}

// ---------------------------------------------------------------------------------------------------
// Errors, temporary folder, settings

void TKavrel::GetTempPath(std::string& path) const {
  path = FTempPath;
}

int32_t TKavrel::SetTempPath(const std::string& path) {
  // The candidate has to be stored first because TestTempPath probes FTempPath itself; the old
  // path comes back when the probe fails.
  const std::string old = FTempPath;
  FTempPath = path;
  if (FTempPath.empty() || FTempPath.back() != '/') FTempPath.push_back('/');
  if (DirectoryExistsUtf8(FTempPath) && TestTempPath() == 1) return 1;
  FTempPath = old;
  return 0;
}

int32_t TKavrel::TestTempPath() {
  // The probe file gets a name of its own, so a file of the user's that happens to be called like a
  // fixed probe name is never deleted or overwritten.
  try {
    if (!DirectoryExistsUtf8(FTempPath)) return 0;
    std::string name = FTempPath + "kavrel-test-XXXXXX";
    // mkstemp writes the generated characters into name in place, so the checks and the deletion
    // below use the real file name.
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return 0;
    const char byte = 123;
    // The result is kept instead of returned at once, so the probe file is closed and deleted even
    // when the write fails.
    const bool written = ::write(fd, &byte, 1) == 1;
    ::close(fd);
    const bool exists = FileExistsUtf8(name);
    const bool deleted = DeleteFileUtf8(name);
    return written && exists && deleted ? 1 : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

int32_t TKavrel::SetTempFile(const std::string& fileName) {
  return Document().SetTempFile(fileName) ? 1 : 0;
}

void TKavrel::LibraryVersion(std::string& text) const {
  text = kLibraryVersionText;
}

// ---------------------------------------------------------------------------------------------------
// Document questions

void TKavrel::GetInformation(int32_t code, std::string& text) {
  text.clear();
  FLastErrorCode = 0;
  if (code == 0)
    text = Document().Version();
  else if (code >= 1 && code <= 8)
    text = Document().GetInformation(kInformationKeys[code]);
}

int32_t TKavrel::Encrypted() {
  return Document().EncryptionState();
}

int32_t TKavrel::EncryptionStrength() {
  return Document().EncryptionStrength();
}

int32_t TKavrel::SecurityInfo(int32_t question) {
  FLastErrorCode = 0;
  TPDFDocument& d = Document();
  TPDFSecurityFacts facts;
  facts.Permissions = d.PermissionBits();
  facts.State = d.EncryptionState();
  // Cipher and password details are filled in only for state 1; otherwise SecurityAnswer gets
  // their defaults. The two lambdas refer to the document, so they must not be kept beyond its
  // lifetime.
  if (facts.State == 1) {
    facts.Cipher = d.SecurityInfo();
    facts.UserPasswordOpens = [&d](const std::string& password) { return d.CheckUserPassword(password); };
    facts.OwnerPasswordOpens = [&d](const std::string& password) { return d.CheckOwnerPassword(password); };
    if (d.PasswordAccepted()) facts.AcceptedPassword = d.AcceptedPassword();
  }
  return SecurityAnswer(facts, question);
}

// Argument k sets bit k - 1 when it is exactly 1. The low byte XORed with kPermissionCheckByte
// goes into bits 16 to 23 as a check. With p1 and p3 set, low is 0x05, the check is 0x05 ^ 0x5A =
// 0x5F, and the result is 0x005F0005.
int32_t TKavrel::Permissions(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5, int32_t p6, int32_t p7,
                             int32_t p8) {
  const int32_t args[] = {p1, p2, p3, p4, p5, p6, p7, p8};
  uint32_t low = 0;
  for (int k = 0; k < 8; ++k)
    if (args[k] == 1) low |= 1u << k;
  return static_cast<int32_t>(low | ((low ^ kPermissionCheckByte) << 16));
}

int32_t TKavrel::PageCount() {
  return Document().PageCount();
}

double TKavrel::PageWidth() {
  // Points times units per point, the reverse of UnitsToPoints: 612 points are 215.9 in
  // millimetres.
  return Document().PageTree()->PageWidth() * Document().UnitFactor;
}

double TKavrel::PageHeight() {
  return Document().PageTree()->PageHeight() * Document().UnitFactor;
}

int32_t TKavrel::LayerCount() {
  return Document().PageTree()->LayerCount();
}

int32_t TKavrel::OutlineCount() {
  return Document().OutlineCount();
}

int32_t TKavrel::FormFieldCount() {
  TPDFDocument& d = Document();
  // The form is loaded on demand, so LoadForm has to run before Form() is asked; a document
  // without a form counts 0 fields.
  if (!d.LoadForm() || !d.Form()) return 0;
  return d.Form()->GetFieldCount();
}

}  // namespace kavrel
