// The page list of a document: page count, pages by number, the selected page with its content layers,
// inherited page attributes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/object/uPDFStructure.h"

namespace kavrel {

class TPDFPainter;
class TPDFAnnots;

// A page count or page number held within 32 signed bits: sums of the counts a file claims (which read
// as at most 2^31 - 1) stop at the largest one instead of wrapping round.
inline int32_t SaturatedCount(int64_t count) {
  return static_cast<int32_t>(std::clamp<int64_t>(count, INT32_MIN, INT32_MAX));
}

// Whether a kid of the page tree is a node that holds more of it: typed Pages, or a dictionary of no
// Type or another (not Page) with a Kids array. Every other kid is a page whatever its Type says (a
// leaf typed Template draws as the page it is), as other readers take it.
bool IsPageTreeNode(const TPDFDictionary* kid);

class TPDFPageTree {
 public:
  // A tree over the root Pages dictionary (nullptr for a document without pages).
  explicit TPDFPageTree(TPDFDictionary* root);
  ~TPDFPageTree();
  TPDFPageTree(const TPDFPageTree&) = delete;
  TPDFPageTree& operator=(const TPDFPageTree&) = delete;

  // Set by the document: fetch an object and decrypt it in place on first use.
  std::function<void(int32_t objectNumber, int32_t generation)> OnObject;
  // Set by the document: asked before a page or node written directly in a Kids array is made an
  // indirect object of its own (see KidReference), with the object that holds the array. The document
  // deciphers that object (its kids are deciphered with it) and answers true, or answers false while it
  // cannot (an encrypted document whose password is not accepted yet): the kid is then passed over.
  std::function<bool(int32_t objectNumber, int32_t generation)> OnDirectKid;
  std::function<void(int32_t percent)> OnProgress;

  int32_t PageCount();
  TPDFDictionary* GetPage(int32_t pageNumber);
  TPDFDictionary* FindPage(int32_t pageNumber);
  // Walks the whole tree now (the walk otherwise goes only as far as the pages asked for).
  void BuildKnownPages();
  // The numbers of the pages the tree holds, in order, after walking it whole: as many as there are page
  // dictionaries, whatever Count claims.
  std::vector<int32_t> ExistingPageNumbers();
  void ClearKnownPages() {
    FKnownPages.clear();
    FKnownLength = -1;
    FWalk.clear();
    FWalkVisited.clear();
  }
  void SelectPage(int32_t pageNumber);
  // The Kids array that holds the page, its parent node and the page's 1-based index in that array.
  TPDFArray* FindPageParent(int32_t pageNumber, TPDFDictionary*& parent, int32_t& index);
  double PageWidth();
  double PageHeight();
  void ReadDefaultPageSize();
  TPDFDictionary* GetPageResources();
  TPDFIndRef* CurrentPageReference();
  TPDFArray* GetRootKids();
  // Sets the root's Count; a count beyond 32 bits (a sum of counts a file claims) is held at the
  // largest one, never wrapped round.
  void SetPageCount(int64_t count);
  // Sets the Count of every node of the tree to the pages its kids hold (each page once, each node once,
  // as the walk reads them), where it says otherwise: a file's false counts, and those an edit summed
  // from them, are not written on. True when a count changed.
  bool RecountNodes();
  // Fires the object event with the page reference most recently met.
  void NotifyPageObject();
  // Brings the selected layer up to the painter's content. The layer the painter last wrote, unchanged
  // since, gets only what the painter changed at the end of its content; any other layer the whole.
  void FlushPainter();

  // Layers of the selected page.
  int32_t LayerCount() const { return static_cast<int32_t>(FLayers.size()); }
  void SelectLayer(int32_t index);
  int32_t NewLayer();
  bool MoveLayer(int32_t from, int32_t to);
  bool DeleteLayer();
  bool CombineLayers();
  bool IsLayerSafe() const;
  std::string GetPageContent() const;
  void SetPageContent(const std::string& text);
  void CompressLayers();
  void SplitPageText();

  // Page resources and attributes
  // Enter a resource in a category of the selected page's resources (creating the category dictionary
  // when needed): a missing name is added, a name that refers to another object is pointed at the given
  // one, anything else is left. Nothing happens without a selected page.
  void AddFontResource(const class TPDFFont* font);
  void AddXObjectResource(const std::string& name, const TPDFIndRef* reference);
  void AddColorSpaceResource(const std::string& name, const TPDFIndRef* reference);
  void AddExtGStateResource(const std::string& name, const TPDFIndRef* reference);
  // The image under its resource name in the XObject resources.
  void AddImageResource(const class TPDFImage* image);
  // The last XObject entry that refers to the old image's object refers to the new image instead; the
  // new image takes that entry's name as its resource name. False when the page has no XObject
  // dictionary or no entry refers to the old image.
  bool ReplaceImage(const class TPDFImage* oldImage, class TPDFImage* newImage);
  // The page boxes by key ("MediaBox", "CropBox", "BleedBox", "TrimBox", "ArtBox"): 1 when the page has
  // the box itself, 2 when it inherits it, 0 otherwise.
  int32_t HasPageBox(std::string_view boxName);
  // One coordinate of a box (0 left, 1 top, 2 width, 3 height, 4 right, 5 bottom) with the fallbacks
  // CropBox -> MediaBox and other boxes -> CropBox -> MediaBox; 0 without a box of four numbers.
  double GetPageBox(std::string_view boxName, int32_t kind);
  // MediaBox and CropBox become [0 0 width height].
  void SetPageWidth(double width);
  void SetPageHeight(double height);
  // CropBox [x, y - height, x + width, y]: (x, y) is the upper left corner.
  void SetCropBox(double x, double y, double width, double height);
  void SetPageThumbnail(TPDFObject* object);
  void SetPageTransparencyGroup(const std::string& colorSpace, bool isolated, bool knockout);
  // Copies Resources, MediaBox, CropBox and Rotate that the page inherits onto the page itself.
  void MaterializeInheritedAttributes();
  // A box on the page or its ancestors, reached through Parent references; a found reference resolved.
  TPDFObject* FindInheritedBox(std::string_view key);
  // An entry on the page or its ancestors, every value and Parent resolved.
  TPDFObject* FindInheritedEntry(std::string_view key);
  // Optional content and graphics states
  // Enters the group in the selected page's Properties resources under a name made from the group's Name
  // and reference (the same group gets the same name on every page) and answers the name; empty without
  // a selected page or group.
  std::string SetLayerOptional(const TPDFIndRef* group);
  // Document data
  // Annotations of the selected page, in points with y upwards; nothing happens without a selected page
  // or a registry that makes indirect objects. Border 1 draws a border, anything else none. Link
  // rectangles are [x, y, x + w, y - h] with (x, y) the top-left corner.
  void AddLinkToWeb(const std::string& url, int32_t border, double x, double y, double w, double h);
  // Nothing is added when the target page does not exist.
  void AddLinkToPage(int32_t targetPage, int32_t border, double x, double y, double w, double h, double top);
  void AddLinkToFile(const std::string& fileName, int32_t pageNumber, double x, double y, double w, double h,
                     double top, bool newWindow, int32_t border);
  // The script as a literal string, or as a stream (compressed when asked).
  void AddLinkToJavaScript(const std::string& script, int32_t border, double x, double y, double w, double h,
                           bool asString, bool compress);
  // A Text annotation with its Popup. Icons 0..6 (Note, Comment, Help, Insert, Key, NewParagraph,
  // Paragraph); 100 more gives the same icon without a modification date; others give 0.
  void AddNoteAnnotation(int32_t icon, const std::string& title, double x, double y, double popupX, double popupY,
                         double popupW, double popupH, const std::string& contents, double c1, double c2, double c3,
                         bool open);
  // An SVG annotation that embeds the bytes of the stream from its position to its end.
  void AddSVGAnnotationFromFile(TStream& stream, const std::string& name, double x, double y, double w, double h);
  // The page action of an event key ("O" opened, "C" closed) runs the script.
  void SetPageJavaScriptAction(const std::string& key, const std::string& script, bool compress, bool asString);
  std::string GetPageJavaScript(const std::string& key);
  // The widget reference of a form field enters the selected page's Annots once; removing takes out the
  // field's reference and those of its kids.
  void AddFormFieldToPage(const class TPDFField* field);
  void RemoveFormFieldFromPage(const class TPDFField* field);
  // Removes the entries of Annots that refer to dictionaries that are no annotations (a Type other than
  // Annot, or no Rect array) of the selected page; always answers false, whatever it removed.
  bool CheckPageAnnots();

  TPDFDictionary* Root() const { return FRoot; }
  TPDFDictionary* SelectedPage() const { return FSelectedPage; }
  int32_t SelectedPageNumber() const { return FSelectedPageNumber; }
  int32_t SelectedLayer() const { return FSelectedLayer; }
  const std::vector<TPDFStream*>& Layers() const { return FLayers; }
  bool EditableLayer() const { return FEditableLayer; }
  bool UnsafeLayers = false;
  TPDFPainter& Painter() { return *FPainter; }
  TPDFAnnots& Annots() { return *FAnnots; }

  // Page editing and merging
  // Adds delta to the Count of the node and of every ancestor (each met once), each held within 32 bits.
  void ChangeCounts(TPDFDictionary* node, int32_t delta);
  // Inserts count blank pages of width x height points so that the first has the given number, then
  // selects that page. A position outside 1..PageCount() + 1 inserts nothing.
  void InsertPages(int32_t position, int32_t count, double width, double height);
  // Removes count pages from first on: their content streams and the resources only they use are
  // emptied, except what a remaining page still reaches.
  void DeletePages(int32_t first, int32_t count);
  // Moves a page so that it gets the number position (clamped to 1..PageCount()); false when the page or
  // the place for it cannot be found, and then the tree is unchanged.
  bool MovePage(int32_t pageNumber, int32_t position);
  // Unlinks the selected page from its parent; the page object stays in the document.
  bool HidePage();
  // Appends copies of pages first..last, repetitions times, each with a new engine layer; selects the
  // first copy.
  void ClonePages(int32_t first, int32_t last, int32_t repetitions);
  // Appends one copy of a page to the root, with the attributes it inherits; nullptr when nothing was
  // copied.
  TPDFDictionary* ClonePage(int32_t pageNumber);
  // Moves every entry of the root but Type into a new node below it and gives the root the Kids
  // [new node, other] with Count 0 (the caller sets the count).
  bool InsertIntermediateNode(TPDFIndRef* other);
  // True when the page has no annotations and its content streams hold nothing but white space.
  static bool IsBlankPage(const TPDFDictionary* page);

 private:
  struct TPageRef {
    int32_t ObjectNumber = 0;
    int32_t Generation = 0;
  };
  int32_t RootCount() const;
  bool RootIsPage() const;
  // The kid at index i of a node's Kids array as a reference; nullptr when it is neither a reference nor
  // a dictionary. A dictionary written in the array itself (pages that other readers take, as they take
  // pages by reference) becomes an indirect object of the document and the array refers to it from then
  // on, so that whatever names a page by its object (labels, links, annotations' P, copies, saves) finds
  // it.
  TPDFIndRef* KidReference(TPDFArray* kids, int32_t i, const TPDFDictionary* node);
  TPDFDictionary* CountGuidedSearch(int32_t target, TPDFDictionary** parent, TPDFArray** kids, int32_t* index);
  TPDFStream* NewEngineLayer();
  // Makes the object a new indirect object of the document and gives a reference to it.
  TPDFIndRef* RegisterObject(TPDFObject* object);
  static bool IsEngineLayer(const TPDFStream* stream);
  TPDFStream* NewPlainStream();
  void LoadPainter(const std::string& content);
  double PageSize(bool width);

  int32_t FLastObjectNumber = 0;
  int32_t FLastGeneration = 0;
  double FDefaultWidth = 612;
  double FDefaultHeight = 792;
  int32_t FSelectedLayer = 0;
  TPDFStructure* FRegistry = nullptr;
  TPDFDictionary* FRoot = nullptr;
  int32_t FSelectedPageNumber = 0;
  TPDFDictionary* FSelectedPage = nullptr;
  std::vector<TPDFStream*> FLayers;
  std::unique_ptr<TPDFPainter> FPainter;
  // The layer the painter last wrote, its stamp after that write and the painter content's length then.
  TPDFStream* FPaintedLayer = nullptr;
  uint64_t FPaintedStamp = 0;
  size_t FPaintedLength = 0;
  bool FEditableLayer = false;
  double FWidthCache = 0;
  double FHeightCache = 0;
  std::unique_ptr<TPDFAnnots> FAnnots;
  bool FLayersCombined = false;
  bool FWidthCached = false;
  bool FHeightCached = false;
  // The pages found by the walk, by position (page number - 1), with the reference each was reached by.
  struct TKnownPage {
    int64_t Position;
    TPDFDictionary* Page;
    TPageRef Ref;
  };
  std::vector<TKnownPage> FKnownPages;
  int64_t FKnownLength = -1;  // the Count the known pages were built for; -1 before the walk
  // The walk that finds the known pages, in page order, resumed as far as a page asked for needs it:
  // a question about the first page does not read every page of a large document. A node contributes
  // exactly Count positions: a page at or past the end of any node above it is never known.
  struct TWalkFrame {
    TPDFDictionary* Node;
    TPDFArray* Kids;
    int32_t Next;
    int64_t End;    // the position after the node's last page
    int64_t Limit;  // the least End of the node and the nodes above it
  };
  std::vector<TWalkFrame> FWalk;
  std::unordered_set<const TPDFDictionary*> FWalkVisited;
  int64_t FWalkPosition = 0;
  int64_t FWalkLastFound = -1;  // the position of the last page the walk found
  void StartKnownPages();
  // Walks on until a page at or past the position is found or the walk ends.
  void WalkKnownPages(int64_t position);
  // Page resource members
  void AddResource(std::string_view category, const std::string& name, const TPDFIndRef* reference);
  // Page editing and merging members
  TPDFDictionary* NewBlankPage(TPDFDictionary* parent, double width, double height);
  // Document data
  // The selected page's Annots array, made (and bound to the annotation list) when missing.
  TPDFArray* AnnotsForAdding();
  // The selected page when annotations can be added: a page and a registry that makes indirect objects.
  bool CanAddAnnotations() const;
  TPDFDictionary* NewLinkAnnotation(int32_t border, double x, double y, double w, double h, TPDFDictionary* action);
  TPDFObject* NewScriptEntry(const std::string& script, bool asString, bool compress);
};

}  // namespace kavrel
