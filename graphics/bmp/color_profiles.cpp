// Embedded colour profiles, applied with Little CMS.
#include <lcms2.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "graphics/bmp/payload_decoders.h"

namespace picvert {

namespace {

struct ProfileCloser {
  void operator()(void* p) const { cmsCloseProfile(p); }
};
struct TransformDeleter {
  void operator()(void* t) const { cmsDeleteTransform(t); }
};
using ProfilePtr = std::unique_ptr<void, ProfileCloser>;
using TransformPtr = std::unique_ptr<void, TransformDeleter>;

cmsUInt32Number IntentOf(uint32_t bmpIntent) {
  switch (bmpIntent) {
    case LCS_GM_BUSINESS: return INTENT_SATURATION;
    case LCS_GM_GRAPHICS: return INTENT_RELATIVE_COLORIMETRIC;
    case LCS_GM_ABS_COLORIMETRIC: return INTENT_ABSOLUTE_COLORIMETRIC;
    default: return INTENT_PERCEPTUAL;  // LCS_GM_IMAGES, and what no header should say
  }
}

}  // namespace

bool ConvertToSrgb(const ColorProfile& profile, uint32_t* argb, size_t count) {
  if (profile.Data == nullptr || profile.Size == 0 || profile.Size > UINT32_MAX) return false;
  ProfilePtr source(cmsOpenProfileFromMem(profile.Data, static_cast<cmsUInt32Number>(profile.Size)));
  if (!source || cmsGetColorSpace(source.get()) != cmsSigRgbData) return false;
  ProfilePtr srgb(cmsCreate_sRGBProfile());
  if (!srgb) return false;
  // The top byte goes through untouched: it is the alpha, or zero.
  TransformPtr transform(cmsCreateTransform(source.get(), TYPE_BGRA_8, srgb.get(), TYPE_BGRA_8,
                                            IntentOf(profile.Intent), cmsFLAGS_COPY_ALPHA));
  if (!transform) return false;
  // In slices, so a large picture needs no second copy.
  constexpr size_t kSlice = 4096;
  std::vector<uint32_t> out(std::min(count, kSlice));
  for (size_t at = 0; at < count; at += kSlice) {
    const size_t n = std::min(kSlice, count - at);
    cmsDoTransform(transform.get(), argb + at, out.data(), static_cast<cmsUInt32Number>(n));
    std::copy_n(out.data(), n, argb + at);
  }
  return true;
}

}  // namespace picvert
