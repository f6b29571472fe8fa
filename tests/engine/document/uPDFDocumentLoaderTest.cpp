// The loader as a component of its own: what it hands its host (the trailer first, then the places of the
// objects), the merge of sections, the repair of entries that miss their objects (when first needed) and
// the rebuild.
#include "engine/document/uPDFDocumentLoader.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// Records what the loader hands over, in order.
class TRecordingHost final : public TPDFDocumentLoader::THost {
 public:
  void TakeTrailer(TPDFDictionary* trailer) override {
    Calls.push_back("trailer");
    Trailer = trailer;
  }
  void PlaceObjects(const std::vector<TPDFObjectPlace>& places) override {
    Calls.push_back("places");
    Places.clear();
    for (const TPDFObjectPlace& p : places) {
      EXPECT_EQ(Places.count(p.Number), 0u) << "number " << p.Number << " placed twice";
      Places[p.Number] = p;
    }
  }
  void RepairPlaces(const std::vector<TPDFObjectPlace>& places) override {
    Calls.push_back("repair");
    Places.clear();
    for (const TPDFObjectPlace& p : places) Places[p.Number] = p;
  }
  void LoadProgress(int32_t percent) override { Progress.push_back(percent); }

  std::vector<std::string> Calls;
  TPDFDictionary* Trailer = nullptr;
  std::map<int32_t, TPDFObjectPlace> Places;
  std::vector<int32_t> Progress;
};

std::string Extent(const std::string& text, const TPDFObjectPlace& p) {
  return text.substr(static_cast<size_t>(p.Offset), static_cast<size_t>(p.Length));
}

// Answers the catalog 1 with its page tree 2, as a document would, so that the catalog is reachable.
void ResolveCatalog(TPDFStructure& s) {
  s.OnResolve = [&s](TPDFObject*, int32_t number, int32_t, TPDFObject*& object) {
    TPDFDictionary* d = s.NewDictionary();
    if (number == 1) d->SetValue("Pages", s.NewIndRef(2, 0));
    object = number <= 2 ? d : nullptr;
  };
}

// Objects 1 to 3, the entry of 3 pointing 5 bytes early, and object 9 after the table that no section
// names.
std::string MisplacedFile(long& offsetOf3) {
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.Add(3, "(three)");
  b.EndSection("/Root 1 0 R");
  std::string text = b.Text();
  offsetOf3 = b.OffsetOf(3);
  auto entry = [](long offset) {
    const std::string digits = std::to_string(offset);
    return std::string(10 - digits.size(), '0') + digits + " 00000 n";
  };
  const size_t at = text.find(entry(offsetOf3));
  if (at != std::string::npos) text.replace(at, 18, entry(offsetOf3 - 5));
  text.insert(text.rfind("startxref"), "9 0 obj (nine) endobj\n");
  return text;
}

}  // namespace

TEST(DocumentLoader, HandsTheNewestTrailerAndThePlacesOfTheMergedEntries) {
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.Add(4, "(old)");
  b.Add(5, "(freed later)");
  const long first = b.EndSection("/Root 1 0 R");
  b.Add(4, "(new)");
  b.Free(5);
  const long second = b.EndSection("/Root 1 0 R /Extra 7");
  const std::string text = b.Text();

  TPDFStructure structure;
  TRecordingHost host;
  TPDFDocumentLoader loader;
  ASSERT_TRUE(loader.ReadCrossReference(text, structure, host));
  EXPECT_EQ(host.Calls, (std::vector<std::string>{"trailer", "places"}));
  ASSERT_NE(host.Trailer, nullptr);
  EXPECT_NE(host.Trailer->IndexOf("Extra"), -1);
  EXPECT_EQ(host.Trailer->IndexOf("Prev"), -1);
  EXPECT_EQ(loader.SectionPositions(), (std::vector<int64_t>{second, first}));
  EXPECT_EQ(loader.StartXRef(), second);
  EXPECT_FALSE(loader.Rebuilt());
  EXPECT_FALSE(loader.StreamsOnly());

  ASSERT_EQ(host.Places.size(), 3u);  // 1, 2 and the new 4; 5 is freed
  EXPECT_EQ(host.Places.count(5), 0u);
  EXPECT_EQ(host.Places.at(4).Offset, b.OffsetOf(4));
  EXPECT_EQ(Extent(text, host.Places.at(4)).rfind("4 0 obj", 0), 0u);
  EXPECT_NE(Extent(text, host.Places.at(4)).find("(new)"), std::string::npos);
  // An extent ends where the next object or section starts.
  EXPECT_EQ(host.Places.at(1).Offset + host.Places.at(1).Length, host.Places.at(2).Offset);

  ASSERT_FALSE(host.Progress.empty());
  for (size_t i = 0; i < host.Progress.size(); ++i) {
    EXPECT_GE(host.Progress[i], 1);
    EXPECT_LE(host.Progress[i], 50);
    if (i > 0) EXPECT_GT(host.Progress[i], host.Progress[i - 1]);
  }
}

// The repair is made once, when first asked for: by an object whose text misses its header, by a number
// no section names, by a check of every place, or at load when the catalog cannot be reached.
TEST(DocumentLoader, EntriesThatMissTheirObjectsTakeThePlacesAScanFinds) {
  long offsetOf3 = 0;
  const std::string text = MisplacedFile(offsetOf3);
  enum class TAsk { Misplaced, Unnamed, CheckAll, UnreachableCatalog };
  for (TAsk ask : {TAsk::Misplaced, TAsk::Unnamed, TAsk::CheckAll, TAsk::UnreachableCatalog}) {
    SCOPED_TRACE(static_cast<int>(ask));
    TPDFStructure structure;
    if (ask != TAsk::UnreachableCatalog) ResolveCatalog(structure);
    TRecordingHost host;
    TPDFDocumentLoader loader;
    ASSERT_TRUE(loader.ReadCrossReference(text, structure, host));
    EXPECT_FALSE(loader.Rebuilt());
    if (ask == TAsk::UnreachableCatalog) {
      EXPECT_EQ(host.Calls, (std::vector<std::string>{"trailer", "places", "repair"}));
    } else {
      // Nothing read beyond the sections and the catalog: the places stand as the table gives them.
      EXPECT_EQ(host.Calls, (std::vector<std::string>{"trailer", "places"}));
      ASSERT_TRUE(loader.RepairPending());
      EXPECT_EQ(host.Places.at(3).Offset, offsetOf3 - 5);
      // Asks that need no repair leave it pending.
      EXPECT_FALSE(loader.RepairIfMisplaced(Extent(text, host.Places.at(1)), 1, 0));
      EXPECT_FALSE(loader.RepairIfUnnamed(2));
      EXPECT_TRUE(loader.RepairPending());
      if (ask == TAsk::Misplaced) EXPECT_TRUE(loader.RepairIfMisplaced(Extent(text, host.Places.at(3)), 3, 0));
      if (ask == TAsk::Unnamed) EXPECT_TRUE(loader.RepairIfUnnamed(9));
      if (ask == TAsk::CheckAll) loader.CheckAllPlaces();
      EXPECT_EQ(host.Calls, (std::vector<std::string>{"trailer", "places", "repair"}));
    }
    EXPECT_FALSE(loader.RepairPending());
    ASSERT_EQ(host.Places.count(3), 1u);
    EXPECT_EQ(Extent(text, host.Places.at(3)).rfind("3 0 obj", 0), 0u);
    ASSERT_EQ(host.Places.count(9), 1u);
    EXPECT_EQ(Extent(text, host.Places.at(9)).rfind("9 0 obj", 0), 0u);
    // Once repaired, nothing repairs again.
    EXPECT_FALSE(loader.RepairIfUnnamed(12));
    EXPECT_EQ(host.Calls.size(), 3u);
  }
}

// A number that a free entry names is asked for: it repairs like a number no section names. The object
// the scan finds is taken when the table proved unsound (an entry missed its object), never from a
// sound table, where the free entry deletes an older revision's object.
TEST(DocumentLoader, FreeEntriesOfAnUnsoundTableHideNothingTheScanFinds) {
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.Add(3, "(three)");
  b.Add(4, "(four)");
  b.EndSection("/Root 1 0 R");
  b.Free(4);
  b.EndSection("/Root 1 0 R");
  const std::string sound = b.Text();
  std::string unsound = sound;
  const std::string entry3 = Offset10(static_cast<size_t>(b.OffsetOf(3))) + " 00000 n";
  unsound.replace(unsound.find(entry3), 18, Offset10(static_cast<size_t>(b.OffsetOf(3) - 5)) + " 00000 n");
  for (const bool isSound : {true, false}) {
    SCOPED_TRACE(isSound ? "sound" : "unsound");
    const std::string& text = isSound ? sound : unsound;
    TPDFStructure structure;
    ResolveCatalog(structure);
    TRecordingHost host;
    TPDFDocumentLoader loader;
    ASSERT_TRUE(loader.ReadCrossReference(text, structure, host));
    EXPECT_EQ(host.Places.count(4), 0u);
    ASSERT_TRUE(loader.RepairPending());
    EXPECT_EQ(loader.RepairIfUnnamed(4), !isSound);
    EXPECT_FALSE(loader.RepairPending());
    ASSERT_EQ(host.Places.count(4), isSound ? 0u : 1u);
    if (!isSound) {
      EXPECT_EQ(Extent(text, host.Places.at(4)).rfind("4 0 obj", 0), 0u);
      EXPECT_EQ(Extent(text, host.Places.at(3)).rfind("3 0 obj", 0), 0u);
    }
  }
}

// A sound file checked in full needs no repair, and a rebuilt one has nothing pending.
TEST(DocumentLoader, SoundAndRebuiltFilesNeedNoRepair) {
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.EndSection("/Root 1 0 R");
  TPDFStructure structure;
  ResolveCatalog(structure);
  TRecordingHost host;
  TPDFDocumentLoader loader;
  ASSERT_TRUE(loader.ReadCrossReference(b.Text(), structure, host));
  EXPECT_TRUE(loader.RepairPending());
  loader.CheckAllPlaces();
  EXPECT_FALSE(loader.RepairPending());
  EXPECT_EQ(host.Calls, (std::vector<std::string>{"trailer", "places"}));
}

TEST(DocumentLoader, AFileWithoutSectionsIsRebuiltFromItsObjects) {
  const std::string text =
      "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
      "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n"
      "trailer << /Root 1 0 R >>\n%%EOF\n";
  TPDFStructure structure;
  TRecordingHost host;
  TPDFDocumentLoader loader;
  loader.ReadCrossReference(text, structure, host);
  EXPECT_TRUE(loader.Rebuilt());
  EXPECT_FALSE(loader.RepairPending());
  ASSERT_NE(host.Trailer, nullptr);
  EXPECT_NE(host.Trailer->IndexOf("Root"), -1);
  ASSERT_EQ(host.Places.size(), 2u);
  for (const auto& [number, place] : host.Places) {
    const std::string extent = Extent(text, place);
    EXPECT_EQ(extent.rfind(std::to_string(number) + " 0 obj", 0), 0u) << extent;
    EXPECT_NE(extent.find("endobj"), std::string::npos) << extent;
  }

  // Another load of the same loader forgets the first.
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.EndSectionAsStream(3, "/Root 1 0 R");
  TPDFStructure second;
  TRecordingHost again;
  ASSERT_TRUE(loader.ReadCrossReference(b.Text(), second, again));
  EXPECT_FALSE(loader.Rebuilt());
  EXPECT_TRUE(loader.StreamsOnly());
  EXPECT_EQ(loader.SectionPositions().size(), 1u);
}
