#include "app/folder_memory.h"

#include <sys/stat.h>

#include <QByteArray>
#include <QSettings>

namespace picvert {

namespace {

constexpr const char* kLastFolderKey = "LastFolder";

// ~/.config/picvert/picvert.conf
QSettings Settings() { return QSettings(QSettings::NativeFormat, QSettings::UserScope, "picvert", "picvert"); }

bool IsFolder(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string RememberedFolder() {
  // A folder name can be any bytes, so it is kept as bytes, not as text.
  const QByteArray bytes = Settings().value(kLastFolderKey).toByteArray();
  std::string folder(bytes.constData(), static_cast<size_t>(bytes.size()));
  return !folder.empty() && IsFolder(folder) ? folder : std::string();
}

void RememberFolder(const std::string& folder) {
  QSettings settings = Settings();
  if (folder.empty()) {
    settings.remove(kLastFolderKey);
  } else {
    settings.setValue(kLastFolderKey, QByteArray(folder.data(), static_cast<qsizetype>(folder.size())));
  }
}

}  // namespace picvert
