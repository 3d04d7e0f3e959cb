/*
 * Gives the image base class its default copy, change, progress, compare and file behaviour, the
 * release of shared holders, and a process-wide registry of file and clipboard formats. CopyFrom
 * hands the work to the source's CopyInto, so the source class decides what it can copy into; the
 * base one refuses. The registry keeps extensions normalised both when they are registered and
 * when they are looked up.
 */
#include "platform/system/graphic.h"

#include <algorithm>
#include <cctype>

#include "platform/system/exceptions.h"
#include "platform/system/streams.h"

namespace picvert {

// A class counts as inheriting from itself, since the walk up the Parent chain starts at this.
bool TGraphicClass::InheritsFrom(const TGraphicClass* other) const {
  for (const TGraphicClass* c = this; c != nullptr; c = c->Parent)
    if (c == other) return true;
  return false;
}

const TGraphicClass TGraphic::ClassInfo{"TGraphic", nullptr, nullptr};

void TGraphic::CopyInto(TGraphic* dest) {
  throw EConvertError(ClassName(), dest != nullptr ? dest->ClassName() : "nil");
}

void TGraphic::CopyFrom(TGraphic* source) {
  if (source == nullptr) throw EConvertError("nil", ClassName());
  // A source that cannot copy into this image raises EConvertError from its own CopyInto.
  source->CopyInto(this);
}

void TGraphic::Changed(TGraphic* sender) {
  Modified = true;
  if (OnChange) OnChange(sender);
}

bool TGraphic::Equals(TGraphic* other) {
  // Only the exact same class compares equal; a descendant with identical data does not.
  if (other == nullptr || &other->ClassType() != &ClassType()) return false;
  if (other == this) return true;
  // Both images are written in their stored-property form, and equal means identical bytes of
  // equal length.
  TMemoryStream a, b;
  WriteData(a);
  other->WriteData(b);
  return a.Size() == b.Size() &&
         std::equal(a.Memory(), a.Memory() + a.Size(), b.Memory());
}

void TGraphic::ReadData(TStream& stream) { LoadFromStream(stream); }
void TGraphic::WriteData(TStream& stream) { SaveToStream(stream); }

void TGraphic::LoadFromFile(const std::string& fileName) {
  TFileStream stream(fileName, TFileMode::fmOpenReadShareDenyWrite);
  LoadFromStream(stream);
}

void TGraphic::SaveToFile(const std::string& fileName) {
  TFileStream stream(fileName, TFileMode::fmCreate);
  SaveToStream(stream);
}

void TGraphic::Progress(TGraphic* sender, TProgressStage stage, uint8_t percentDone, bool redrawNow,
                        const TRect& r, const std::string& msg) {
  if (OnProgress) OnProgress(sender, stage, percentDone, redrawNow, r, msg);
}

void TSharedImage::Release() {
  // The holder deletes itself, so nothing may touch it once the last reference has gone.
  if (--refCount_ == 0) {
    FreeHandle();
    delete this;
  }
}

// ---- registry ----

namespace {
struct ClipboardFormat {
  uint16_t Format;
  const TGraphicClass* GraphicClass;
};

// Kept as function-local statics, so they are built on first use by whichever registration runs
// first.
std::vector<TPicture::FileFormat>& Formats() {
  static std::vector<TPicture::FileFormat> formats;
  return formats;
}
std::vector<ClipboardFormat>& ClipboardFormats() {
  static std::vector<ClipboardFormat> formats;
  return formats;
}

// ".BMP" becomes "bmp".
std::string Normalise(std::string ext) {
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}
}  // namespace

void TPicture::RegisterFileFormat(const std::string& extension, const std::string& description,
                                  const TGraphicClass& graphicClass) {
  // Duplicates are not checked; a lookup returns the earliest entry for an extension.
  Formats().push_back({Normalise(extension), description, &graphicClass});
}

void TPicture::RegisterClipboardFormat(uint16_t format, const TGraphicClass& graphicClass) {
  ClipboardFormats().push_back({format, &graphicClass});
}

void TPicture::UnregisterGraphicClass(const TGraphicClass& graphicClass) {
  // Dropping a base class also drops the entries of every class whose Parent chain reaches it.
  std::erase_if(Formats(), [&](const FileFormat& f) { return f.GraphicClass->InheritsFrom(&graphicClass); });
  std::erase_if(ClipboardFormats(),
                [&](const ClipboardFormat& f) { return f.GraphicClass->InheritsFrom(&graphicClass); });
}

const TGraphicClass* TPicture::GraphicClassForExtension(const std::string& extension) {
  std::string ext = Normalise(extension);
  for (const FileFormat& f : Formats())
    if (f.Extension == ext) return f.GraphicClass;
  return nullptr;
}

std::vector<TPicture::FileFormat> TPicture::FileFormats() { return Formats(); }

}  // namespace picvert
