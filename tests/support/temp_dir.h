#pragma once
// A scratch folder for one test, removed with everything in it afterwards.
#include <filesystem>
#include <string>
#include <vector>
#include <cstdint>

namespace picvert::testing {

class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder's path, ending in the separator.
  std::string Path() const { return path_.string() + "/"; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) const;
  std::vector<uint8_t> Read(const std::string& name) const;
  bool Exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }

private:
  std::filesystem::path path_;
};

std::vector<uint8_t> ReadFileBytes(const std::string& path);
// stem, the number in decimal, then ending: "f" 7 ".bmp" gives f7.bmp.
inline std::string NumberedName(const char* stem, int number, const char* ending) {
  std::string name = stem;
  name += std::to_string(number);
  name += ending;
  return name;
}
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace picvert::testing
