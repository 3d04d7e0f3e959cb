#pragma once
// What every fuzz target sets up once per process.
#include <cstddef>
#include <cstdint>

namespace picvert::fuzz {

// The largest pixel store a fuzz input may make: large enough for every code
// path, small enough that no input meets a huge allocation.
inline constexpr int64_t kPixelStoreLimit = 1 << 20;

// Lowers the pixel store and memory stream limits and makes the process-wide
// objects, so that the per-input object count starts from a settled baseline.
void PrepareProcess();

// Aborts (a finding) when an input left images or palettes behind.
void CheckNoObjectsLeft(size_t baseline);

// Reads every byte of a buffer so the sanitizers see any address outside it.
void Touch(const uint8_t* data, size_t size);

}  // namespace picvert::fuzz
