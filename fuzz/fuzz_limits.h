#pragma once
// What every fuzz target sets up once per process.
#include <cstddef>
#include <cstdint>

namespace picvert {
class TBitmap;
}

namespace picvert::fuzz {

// The largest pixel store a fuzz input may make: large enough for every code
// path, small enough that no input meets a huge allocation.
inline constexpr int64_t kPixelStoreLimit = 1 << 20;

// Lowers the pixel store and memory stream limits and makes the process-wide
// objects, so that the per-input object count starts from a settled baseline.
void PrepareProcess();

// Aborts (a finding) when an input left images or palettes behind.
void CheckNoObjectsLeft(size_t baseline);

// Converts the bitmap to 24 bits and reads every byte of every row, so the
// sanitizers see any address outside the pixel store.
void ReadEveryRow24(TBitmap& bitmap);

}  // namespace picvert::fuzz
