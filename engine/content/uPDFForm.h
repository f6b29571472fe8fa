// The interactive form of a document (the catalog's AcroForm dictionary) and its fields. A field is a thin
// view over one field or widget dictionary: every getter reads the dictionary again and every setter
// writes into it, so the PDF objects are the only state that is saved with the document.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/object/uPDFStructure.h"

namespace kavrel {

class TPDFFont;
class TPDFForm;
class TPDFPainter;

// Field types as GetFieldType reports them.
enum : uint8_t {
  ftUnknown = 0,
  ftText = 1,
  ftPushButton = 2,
  ftCheckBox = 3,
  ftRadioGroup = 4,
  ftChoice = 5,
  ftSignature = 6
};

// Field flag bits (Ff): bit n has the value 2^(n-1).
enum : int32_t {
  ffReadOnly = 1,
  ffRequired = 2,
  ffNoExport = 3,
  ffMultiline = 13,
  ffPassword = 14,
  ffRadio = 16,
  ffPushButton = 17,
  ffCombo = 18,
  ffEdit = 19,
  ffFileSelect = 21,
  ffMultiSelect = 22,
  ffDoNotSpellCheck = 23,
  ffDoNotScroll = 24,
  ffComb = 25
};

// Turns a newly made object into an indirect object of the document and answers its number and generation.
using TFormRegisterObjectEvent =
    std::function<void(TPDFForm* sender, TPDFObject* object, int32_t& objectNumber, int32_t& generation)>;
// Supplies one of the 14 standard fonts (index 0..13 in the order of the short form font names) and
// answers the reference of its font dictionary.
using TFormStandardFontEvent = std::function<TPDFIndRef*(int32_t index)>;

// The sub-entry list of a field: appearance state names of check boxes and radio groups, option texts of
// choice fields. Each entry carries a number (the kid index of a radio state, -1 otherwise). Names compare
// without regard to case; a name is listed once.
class TPDFFieldSubEntries {
 public:
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // Appends the name unless it is listed already; true when it was added.
  bool Add(const std::string& name, int32_t number);
  // Position of the name, -1 when it is not listed.
  int32_t IndexOf(std::string_view name) const;
  // The name at the index, empty out of range.
  std::string Name(int32_t index) const;
  // The number at the index, 0 out of range.
  int32_t Number(int32_t index) const;
  void Clear();

 private:
  static std::string Fold(std::string_view name);
  std::vector<std::pair<std::string, int32_t>> FItems;
  std::unordered_map<std::string, int32_t> FIndex;  // folded name -> position
};

// One interactive form field (or widget) over its dictionary.
class TPDFField {
 public:
  // A view over the dictionary (which must not be nullptr); the type is computed and the widget
  // rectangle and the partial name are read once.
  explicit TPDFField(TPDFDictionary* dictionary, TPDFForm* form = nullptr);
  TPDFField(const TPDFField&) = delete;
  TPDFField& operator=(const TPDFField&) = delete;
  ~TPDFField();

  // What the field is.
  TPDFDictionary* Dictionary() const { return FDictionary; }
  TPDFStructure* Structure() const { return FStructure; }
  // The reference under which the dictionary is stored in its parent's Kids or in Fields (nullptr when
  // unknown).
  TPDFIndRef* Reference() const { return FReference; }
  TPDFForm* Form() const { return FForm; }
  TPDFField* Parent() const { return FParent; }
  bool HasParent() const { return FParent != nullptr; }
  bool HasKids() const { return FHasKids; }
  bool IsKidObject() const { return FIsKidObject; }
  // The partial name (T) as 8-bit text.
  const std::string& Title() const { return FTitle; }
  // The widget rectangle in points as read at creation (the box Rect's corners span, whichever two
  // opposite corners it names) and kept by SetBounds.
  double Left() const { return FLeft; }
  double Top() const { return FTop; }
  double Width() const { return FWidth; }
  double Height() const { return FHeight; }

  // The value of the key in the field's dictionary or, when absent there, in the first dictionary up the
  // Parent chain that has it; resolved. nullptr when no dictionary of the chain has the key.
  TPDFObject* GetInheritedValue(std::string_view key) const;

  uint8_t GetFieldType();
  std::string GetFullTitle() const;
  // True when GetFullTitle would answer exactly the text (without building the full title).
  bool FullTitleEquals(std::string_view title) const;
  void SetTitle(const std::string& title);

  std::string GetValue();
  std::string GetDefaultValue();
  void SetValue(const std::string& value);
  void SetDefaultValue(const std::string& value);

  // Field flags (Ff).
  int32_t GetFlags() const;
  void SetFlags(int32_t flags);
  bool GetReadOnly() const;
  bool GetRequired() const;
  bool GetNoExport() const;
  void SetReadOnly(bool on);
  void SetRequired(bool on);
  void SetNoExport(bool on);
  // Bit n (1..32) of the field's own Ff, not inherited.
  bool GetTextFlag(int32_t bit) const;
  void SetFlagBit(int32_t bit, bool on);
  void SetTextFlags(bool multiline, bool password, bool fileSelect, bool doNotSpellCheck, bool doNotScroll, bool comb);
  bool GetComb() const;
  void SetComb(bool on);

  int32_t GetAlignment() const;
  void SetAlignment(int32_t alignment);
  int32_t GetMaxLen() const;
  void SetMaxLen(int32_t maxLen);
  std::string GetDescription() const;
  void SetDescription(const std::string& description);

  // Annotation flags (F).
  int32_t GetAnnotFlags() const;
  void SetAnnotFlags(int32_t flags);
  bool GetVisible() const;
  bool GetPrintable() const;
  void SetVisible(bool visible);
  void SetPrintable(bool printable);
  void SetDisplayFlags(bool visible, bool printable);

  // The 1-based number of the page the widget's P entry refers to; -1 when unknown.
  int32_t GetPageNumber();
  void SetPage(int32_t pageNumber, TPDFObject* pageReference);
  void SetCachedPageNumber(int32_t pageNumber) { FPageNumber = pageNumber; }
  void SetBounds(double left, double top, double width, double height);

  // The sub-entry list, loaded on first use.
  int32_t GetSubCount();
  std::string GetSubName(int32_t index);
  int32_t GetSubKidIndex(int32_t index);
  void LoadSubEntries();
  // Adds a radio button widget with the state name and answers the new number of sub-entries.
  int32_t AddSub(const std::string& stateName);

  int32_t GetKidCount() const;
  // A field for Kids entry n (1-based) when that entry is an indirect reference to a dictionary; the
  // object is not in the form's list and belongs to the caller.
  std::unique_ptr<TPDFField> GetKid(int32_t n) const;

  void SetOptional(TPDFDictionary* optionalContent);

  // True when the widget dictionary's appearance (AP, resolved) has the state name as a key of its N, R
  // or D sub-dictionary.
  static bool HasAppearanceState(const TPDFDictionary* widget, std::string_view state);

  // Look settings
  // The default appearance (DA: font resource, size, text colour), the appearance characteristics (MK),
  // the border style (BS), the highlight mode (H). Setters end with RefreshAppearance unless stated.
  // The DA read is the field's own or inherited one, else the form's; only a string counts. Its size is
  // the token before the first "Tf" operator, its font resource the token before that (after its last
  // "/"); operators are whole tokens, and a DA without "Tf" or without a blank before the size reads as
  // no font and size 0. Edits are written into the field's own DA; what cannot be found is appended.
  // MK and BS are made indirect dictionaries when missing; an entry of another kind is left alone.
  std::string GetFontName();
  std::string GetDAFontName();
  TPDFIndRef* FindFieldFont();
  double GetTextSize();
  void SetFont(int32_t n);
  void SetStandardFont(int32_t index);
  void SetTextSize(double size);
  double GetColor(int32_t n);
  std::string GetDAColorSpace();
  void SetColor(double r, double g, double b);
  void SetColorCMYK(double c, double m, double y, double k);
  void SetColorSep(const std::string& colorSpaceName, double tint);
  void SetBackgroundColor(double r, double g, double b);
  void SetBorderColor(double r, double g, double b);
  void SetBackgroundColorCMYK(double c, double m, double y, double k);
  // No refresh.
  void SetBorderColorCMYK(double c, double m, double y, double k);
  void SetBackgroundColorSep(const std::string& separationName, double tint);
  void SetBorderColorSep(const std::string& separationName, double tint);
  double GetBackgroundColor(int32_t n);
  double GetBorderColor(int32_t n);
  void SetCaption(const std::string& caption);
  std::string GetCaption();
  void SetIcon(const std::string& key, TPDFObject* formXObjectReference);
  void SetIconStyle(int32_t captionPosition, const std::string& scaleWhen, const std::string& scaleType, double x,
                    double y);
  void SetRotation(int32_t rotation);
  int32_t GetRotation();
  void SetHighlightMode(const std::string& mode);
  void SetBorderStyle(const std::string& style, double width, double dash, double gap);
  std::string GetBorderStyle();
  double GetBorderProperty(int32_t kind);
  // Brings the field's appearance in line with its entries after a change (the NeedAppearances rule): a
  // missing NeedAppearances becomes true; unless it is false, text, push-button and signature fields
  // lose their appearance (RemoveAppearanceStream), else they rebuild it (UpdateAppearanceStream).
  // Other types and fields without a form are left unchanged.
  void RefreshAppearance();
  // Removes AP of the field and of every listed field its Kids (and their Kids) name, each once, so a
  // Kids loop ends. Widgets not in the form's list keep theirs.
  void RemoveAppearanceStream();

  // Appearance streams
  // Builds the normal appearance of a text, push-button, choice or signature widget of positive size:
  // AP/N (reused when it is a stream, else a new indirect stream) gets BBox [0 0 width height], Subtype
  // /Form, the form's DR as Resources and the content "/Tx BMC q ... Q EMC", drawn turned by MK/R (a
  // multiple of 90). Without DR the stream stays empty; without the DA's font a field with text to show
  // keeps its old content. Lines of multi-line values break at CR, CR LF or LF.
  void UpdateAppearanceStream();
  // The content UpdateAppearanceStream writes, drawn with the font the reference names (the DA's font
  // resource), built without changing anything: false for a field of another type or without size, and
  // for a field with text to show and no font.
  bool BuildAppearanceContent(TPDFIndRef* fontReference, std::string& content);
  // Sets the painter's text colour to the DA's (GetDAColorSpace with GetColor's components); false, and
  // the painter's colour stays, when the DA sets none.
  bool SetDATextColor(TPDFPainter& painter);
  // Draws the background and the border; answers the inset for the text.
  double DrawBorderAndBackground(TPDFPainter& painter, double width, double height);
  // Text, push-button and choice fields: builds the appearance, then answers the reference under AP/N;
  // nullptr otherwise.
  TPDFIndRef* GetFlattenAppearance();
  // Check boxes and radio groups: the reference under AP/N/<AS>; nullptr otherwise.
  TPDFIndRef* GetStateFlattenAppearance();
  // Draws the Off and on streams of a check box or radio widget: style 0 cross, 1 check, 2 dot, 3 styled
  // check, 4 styled dot; alignment 0 left, 1 centre, 2 right. An N of exactly two streams, one of them
  // Off, is redrawn under its names; otherwise N becomes /Yes and /Off. V and AS stay. A style outside
  // 0..4 changes nothing.
  void SetCheckStyle(int32_t style, int32_t alignment);

  // Actions
  // Trigger "U" stores the action under A, every other trigger under AA/trigger.
  void SetJavaScriptAction(const std::string& trigger, const std::string& script, bool asString, bool compress);
  std::string GetJavaScript(const std::string& trigger);
  void SetWebLinkAction(const std::string& trigger, const std::string& uri);
  std::string GetWebLink(const std::string& trigger);

  // Signature values
  TPDFDictionary* GetSignatureDictionary();
  void SetSignatureValue(const std::string& key, const std::string& value);
  void SetSignatureByteRange(int64_t a, int64_t b, int64_t c, int64_t d);
  void SetSignatureAppearance(TPDFObject* formXObject);

 private:
  friend class TPDFForm;
  void SetValueOfKey(std::string_view key, const std::string& text);
  void SetButtonValue(std::string_view key, const std::string& text);
  void SetChoiceValue(std::string_view key, const std::string& text);
  std::string ValueOfKey(std::string_view key);
  int32_t OwnFlags() const;
  TPDFDictionary* OwnAppearance() const;
  TPDFName* Name(const std::string& text) const;
  // Sets MK/key to the object: MK is created (an indirect dictionary) when missing, an existing key is
  // replaced; an MK of another kind is left alone and nothing is set.
  void SetMKEntry(const std::string& key, TPDFObject* object);
  // Makes a newly built object indirect through the form (or, without a form, the structure's
  // registration event) and answers a new reference to it; nullptr when neither can register it.
  TPDFIndRef* MakeIndirect(TPDFObject* object);

  TPDFStructure* FStructure;
  TPDFDictionary* FDictionary;
  TPDFFieldSubEntries FSubEntries;
  double FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
  std::string FTitle;
  int32_t FPageNumber = -1;
  bool FSubEntriesLoaded = false;
  uint8_t FFieldType = 0;
  bool FIsKidObject = false;
  TPDFForm* FForm;
  TPDFField* FParent = nullptr;
  bool FHasKids = false;
  TPDFIndRef* FReference = nullptr;
};

// The document's interactive form: a flat, ordered list of its fields (every field dictionary reachable
// from Fields, parents before their kids) and the form-wide entries of the AcroForm dictionary.
class TPDFForm {
 public:
  // Builds the field list of the AcroForm dictionary (which must not be nullptr); puts empty CO and DR
  // entries into it when they are missing.
  explicit TPDFForm(TPDFDictionary* acroForm);
  TPDFForm(const TPDFForm&) = delete;
  TPDFForm& operator=(const TPDFForm&) = delete;
  ~TPDFForm();

  TFormRegisterObjectEvent OnRegisterObject;
  TFormStandardFontEvent OnStandardFont;

  TPDFDictionary* AcroForm() const { return FAcroForm; }
  TPDFStructure* Structure() const { return FStructure; }
  TPDFArray* FieldsArray() const { return FFieldsArray; }
  TPDFArray* CalcOrder() const { return FCalcOrder; }
  TPDFDictionary* DefaultResources() const { return FDefaultResources; }

  // The field list (indices 0-based).
  int32_t GetFieldCount() const { return static_cast<int32_t>(FFields.size()); }
  TPDFField* GetField(int32_t index) const;
  TPDFField* FindFieldByReference(const TPDFObject* reference) const;
  // Empties the field's dictionary, takes it off the list and out of Fields and CO, and hands it to the
  // caller; nullptr when the index is out of range.
  std::unique_ptr<TPDFField> DeleteField(int32_t index);
  // A new field of the type (1..6) over the new empty dictionary that the reference names; nullptr when
  // the reference does not name a dictionary.
  TPDFField* NewField(const std::string& title, uint8_t type, TPDFIndRef* reference);

  std::string GetFieldValueByTitle(std::string_view fullTitle) const;
  bool SetFieldValueByTitle(std::string_view fullTitle, const std::string& value);

  std::string GetNeedAppearances() const;
  void SetNeedAppearances(bool on);
  void SetCalcOrder(const TPDFObject* reference, int32_t position);

  // The default resources' fonts (n is 1-based).
  int32_t GetFontCount() const;
  std::string GetFontName(int32_t n) const;
  std::string GetFontResourceName(int32_t n) const;
  std::string GetFirstFontResourceName() const;
  std::string GetBaseFontOfResource(std::string_view resourceName) const;
  TPDFIndRef* FindFontReference(std::string_view resourceName) const;
  // Registers the font dictionary that the reference names under the resource name in DR/Font (its Name
  // entry becomes the resource name); gives the form a DA naming the font when it has none. Answers the
  // number of DR/Font entries.
  int32_t AddFont(const std::string& resourceName, TPDFObject* fontReference);
  // The same for a font resource of the document, under its resource name.
  int32_t AddFont(TPDFFont& font);
  void AddColorSpace(const std::string& resourceName, TPDFObject* colorSpace);

  // Makes the object an indirect object of the document and answers a new reference to it; nullptr when
  // neither the structure nor the form has a registration handler.
  TPDFIndRef* MakeIndirect(TPDFObject* object);

  // The short resource names of the 14 standard form fonts, index 0..13.
  static int32_t StandardFontIndex(std::string_view resourceName);

  // XFA
  // Packets of the XFA entry: a name picks a packet of the array form (the stream after the first string
  // equal to the name, compared case-sensitively), the empty name the single stream. The decoded data;
  // empty when there is no such packet.
  std::string GetXFAPacket(const std::string& name);
  // Stores the text (compressed) into the packet's stream. A name on an entry that is no array first
  // replaces the entry by an empty array; a name without a stream gets a new indirect stream (as the
  // partner of the name when the name is there without one, else appended with the name). The empty
  // name stores into the single stream, or makes a new indirect stream the entry. Nothing is stored when
  // no object can be made indirect.
  void SetXFAPacket(const std::string& name, const std::string& text);
  // The data value at the dotted path (uPDFXFA.h gives the path rules), from the single stream or the
  // datasets packet; empty without datasets or when the path selects nothing.
  std::string GetXFAFieldValue(const std::string& path);
  // Sets the data value and writes the packet back; false when the packet holds no datasets (true also
  // when the path selects nothing).
  bool SetXFAFieldValue(const std::string& path, const std::string& value);
  // Template work on the field of the dotted path, written back to the template packet or the single
  // stream; false when there is no template, true otherwise (also when the field, or its UI element for
  // the border operations, is missing). The attribute is set on the field element.
  bool SetXFAFieldAccess(const std::string& path, const std::string& attribute, const std::string& value);
  // Width in points: above 0 the border is visible and its edge gets the thickness ("1.5 pt"); 0 or less
  // hides it; a width that is no finite number changes nothing.
  bool SetXFAFieldBorderWidth(const std::string& path, double width);
  // Components 0..1 (clamped), written as 0..255 rounded halves to even ("255,128,0"); the border
  // becomes visible.
  bool SetXFAFieldBorderColor(const std::string& path, double r, double g, double b);
  // The border's presence attribute becomes the text.
  bool SetXFAFieldBorderPresence(const std::string& path, const std::string& presence);
  // Whether the XFA entry (resolved) is one stream.
  bool IsSingleStreamXFA();

 private:
  void AddFieldTree();
  TPDFDictionary* DefaultResourceFonts() const;
  TPDFDictionary* EnsureDefaultResources();

  TPDFStructure* FStructure;
  TPDFDictionary* FAcroForm;
  std::vector<std::unique_ptr<TPDFField>> FFields;
  TPDFArray* FFieldsArray = nullptr;
  TPDFArray* FCalcOrder = nullptr;
  TPDFDictionary* FDefaultResources = nullptr;
};

}  // namespace kavrel
