#pragma once
// Reads back what a conversion wrote with the codec's own decoder, so a run's
// output can be held against the picture the BMP writer's model says it holds.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/bmp_writer.h"

namespace picvert::testing {

struct WrittenJpeg {
  int Width = 0, Height = 0, Components = 0;
  std::vector<uint8_t> Samples;  // rows top first, components interleaved
  std::string Error;             // non-empty when the codec refused the bytes
};
WrittenJpeg ReadWrittenJpeg(const std::vector<uint8_t>& bytes);

// Pictures of the encodings a run meets, each with a size whose width and
// height differ and colours that tell top from bottom and red from blue.
struct ModelPicture {
  std::string Name;  // the file name, ending in .bmp
  BmpSpec Spec;
};
std::vector<ModelPicture> ModelPictures();

// Empty when the JPEG bytes hold the picture the BmpSpec describes: its size, and colours
// within what quality 90 keeps wherever the picture is flat. Otherwise what
// is wrong.
std::string DifferenceFromModel(const std::vector<uint8_t>& jpeg, const BmpSpec& spec);

}  // namespace picvert::testing
