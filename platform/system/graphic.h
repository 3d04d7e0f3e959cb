#pragma once
// The image framework's base: the abstract image, reference-counted holders,
// and the picture container's registry of file formats.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace picvert {

class TGraphic;
class TStream;

// Describes an image class: its name, its parent and how to make one, so that
// the registry can create an image from its class alone and remove a class
// together with its descendants.
struct TGraphicClass {
  const char* Name;
  const TGraphicClass* Parent;
  std::unique_ptr<TGraphic> (*Create)();

  bool InheritsFrom(const TGraphicClass* other) const;
};

struct TRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool operator==(const TRect&) const = default;
};

enum class TProgressStage { psStarting, psRunning, psEnding };

using TProgressEvent = std::function<void(TGraphic* Sender, TProgressStage Stage, uint8_t PercentDone,
                                          bool RedrawNow, const TRect& R, const std::string& Msg)>;
using TNotifyEvent = std::function<void(TGraphic* Sender)>;

class TGraphic {
public:
  virtual ~TGraphic() = default;
  TGraphic(const TGraphic&) = delete;
  TGraphic& operator=(const TGraphic&) = delete;

  virtual const TGraphicClass& ClassType() const = 0;
  std::string ClassName() const { return ClassType().Name; }

  // Copies this image into dest; the base refuses with EConvertError.
  virtual void CopyInto(TGraphic* dest);
  // Takes the picture of source; the base asks source to copy itself into this
  // image, and refuses "nil".
  virtual void CopyFrom(TGraphic* source);
  virtual void Changed(TGraphic* sender);
  // The base compares class and stored-property form.
  virtual bool Equals(TGraphic* other);
  virtual bool Empty() const = 0;
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
  virtual void SetWidth(int32_t value) = 0;
  virtual void SetHeight(int32_t value) = 0;

  // The stored-property form.
  virtual void ReadData(TStream& stream);
  virtual void WriteData(TStream& stream);

  // The image's own stream read and write, which the file operations call.
  virtual void LoadFromStream(TStream& stream) = 0;
  virtual void SaveToStream(TStream& stream) = 0;

  // Opens the file for reading (others may read, not write) and reads it.
  void LoadFromFile(const std::string& fileName);
  // Creates the file (emptying an existing one) and writes the image into it.
  virtual void SaveToFile(const std::string& fileName);

  TNotifyEvent OnChange;
  TProgressEvent OnProgress;
  bool Modified = false;
  bool Transparent = false;
  bool PaletteModified = false;

protected:
  TGraphic() = default;
  void Progress(TGraphic* sender, TProgressStage stage, uint8_t percentDone, bool redrawNow,
                const TRect& r, const std::string& msg);

  static const TGraphicClass ClassInfo;
  friend class TPicture;
};

// Base of reference-counted image holders. The count is a plain integer:
// holders never cross threads. Only TSharedRef counts references.
class TSharedImage {
public:
  virtual ~TSharedImage() = default;
  TSharedImage(const TSharedImage&) = delete;
  TSharedImage& operator=(const TSharedImage&) = delete;
  int32_t ReferenceCount() const { return refCount_; }

protected:
  TSharedImage() = default;
  // Frees the holder's platform objects; runs when the last reference goes,
  // before the holder is destroyed.
  virtual void FreeHandle() = 0;

private:
  template <class T>
  friend class TSharedRef;
  void AddRef() { ++refCount_; }
  // Drops one reference; the last one frees the holder's handles, then the holder.
  void Release();

  int32_t refCount_ = 0;
};

// One reference to a shared image holder. Copying counts one more; the last
// reference to go frees the holder.
template <class T>
class TSharedRef {
public:
  TSharedRef() = default;
  // Takes a reference on a holder that others may hold too.
  explicit TSharedRef(T* image) : image_(image) {
    if (image_ != nullptr) image_->AddRef();
  }
  TSharedRef(const TSharedRef& other) : TSharedRef(other.image_) {}
  TSharedRef(TSharedRef&& other) noexcept : image_(std::exchange(other.image_, nullptr)) {}
  ~TSharedRef() { Reset(); }

  // The new reference is counted before the old one goes: the two may be one holder.
  TSharedRef& operator=(const TSharedRef& other) {
    TSharedRef(other).Swap(*this);
    return *this;
  }
  TSharedRef& operator=(TSharedRef&& other) noexcept {
    TSharedRef(std::move(other)).Swap(*this);
    return *this;
  }

  void Reset() {
    if (T* image = std::exchange(image_, nullptr)) image->Release();
  }
  void Swap(TSharedRef& other) noexcept { std::swap(image_, other.image_); }

  T* Get() const { return image_; }
  T* operator->() const { return image_; }
  T& operator*() const { return *image_; }
  explicit operator bool() const { return image_ != nullptr; }
  bool operator==(const TSharedRef& other) const { return image_ == other.image_; }

private:
  T* image_ = nullptr;
};

// A new holder with its first reference.
template <class T>
TSharedRef<T> MakeSharedImage() {
  return TSharedRef<T>(new T);
}

// The picture container's registry of file formats (extensions kept in lower case).
class TPicture {
public:
  struct FileFormat {
    std::string Extension;
    std::string Description;
    const TGraphicClass* GraphicClass;
  };

  static void RegisterFileFormat(const std::string& extension, const std::string& description,
                                 const TGraphicClass& graphicClass);
  static void RegisterClipboardFormat(uint16_t format, const TGraphicClass& graphicClass);
  // Removes the class and every class derived from it, from the file and the clipboard formats.
  static void UnregisterGraphicClass(const TGraphicClass& graphicClass);
  // The class registered for an extension (any letter case, with or without a leading dot).
  static const TGraphicClass* GraphicClassForExtension(const std::string& extension);
  static std::vector<FileFormat> FileFormats();
};

}  // namespace picvert
