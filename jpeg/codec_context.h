#pragma once
// One compression's or decompression's codec state: the structure with our
// error manager and, when an image is given, our progress monitor. The
// structure is destroyed when a step fails (before the exception is raised)
// and at the latest when the context goes.
#include <cstring>
#include <exception>
#include <type_traits>

#include "jpeg/error_manager.h"
#include "jpeg/progress_monitor.h"
#include "platform/system/exceptions.h"

namespace picvert {

template <class CodecStruct>
class TJPEGCodecContext {
  static constexpr bool kCompress = std::is_same_v<CodecStruct, jpeg_compress_struct>;

public:
  // target: the bitmap a decompression writes into, which the progress monitor
  // watches; generation: the image's bitmap count when it went in.
  explicit TJPEGCodecContext(TJPEGImage* image, TBitmap* target = nullptr, uint64_t generation = 0) {
    std::memset(&cinfo_, 0, sizeof cinfo_);
    cinfo_.err = InitErrorManager(error_);
    Run([&] {
      if constexpr (kCompress) jpeg_create_compress(&cinfo_);
      else jpeg_create_decompress(&cinfo_);
    });
    // The codec takes a limit from the environment at creation; ours is none,
    // whatever the environment says (a small one fails progressive pictures).
    cinfo_.mem->max_memory_to_use = 0;
    // Creation clears progress, so the record goes in afterwards.
    InitProgressRecord(progress_, image);
    progress_.DecodeTarget = target;
    progress_.TargetGeneration = generation;
    if (image != nullptr) cinfo_.progress = &progress_.pub;
  }
  ~TJPEGCodecContext() { Release(); }
  TJPEGCodecContext(const TJPEGCodecContext&) = delete;
  TJPEGCodecContext& operator=(const TJPEGCodecContext&) = delete;

  CodecStruct* Codec() { return &cinfo_; }
  TJPEGProgressRecord& ProgressRecord() { return progress_; }

  // Runs a step that calls into the codec. When the codec (or one of our
  // callbacks) leaves it, destroys the structure and raises: the callback's
  // exception, else EJPEG with the codec's code. The step must hold no object
  // with a destructor: the codec leaves it by a jump.
  template <class Step>
  void Run(Step&& step) {
    if (RunCodecStep(error_, step)) return;
    const int code = error_.pub.msg_code;
    std::exception_ptr pending = std::move(error_.pending);
    error_.pending = nullptr;
    Release();
    if (pending) std::rethrow_exception(pending);
    throw EJPEG(code);
  }

private:
  void Release() {
    if (cinfo_.err != nullptr) {
      jpeg_destroy(reinterpret_cast<j_common_ptr>(&cinfo_));
      cinfo_.err = nullptr;
    }
  }

  TJPEGErrorManager error_;
  TJPEGProgressRecord progress_;
  CodecStruct cinfo_;
};

using TJPEGCompressContext = TJPEGCodecContext<jpeg_compress_struct>;
using TJPEGDecompressContext = TJPEGCodecContext<jpeg_decompress_struct>;

}  // namespace picvert
