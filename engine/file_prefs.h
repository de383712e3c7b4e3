#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/prefs.h"

namespace kr {

// One domain of the preferences store, kept in <dir>/<domain>.conf as
// key=value lines. Every write replaces the file atomically (temporary file in
// the same folder, fsync, rename); a failed write keeps the old file and the
// in-memory value. A missing or malformed file reads as empty.
class FilePrefs final : public Prefs {
 public:
  // The standard store's domain.
  static constexpr std::string_view kAppDomain = "org.kavunaruro.KavunaRuro";

  // $XDG_CONFIG_HOME/kavunaruro, or ~/.config/kavunaruro.
  static std::filesystem::path defaultDir();

  // Opens a domain. Returns nothing for a name that contains '/' or starts with '.'.
  static std::optional<FilePrefs> open(std::filesystem::path dir, std::string domain);

  // Deletes every persistent value of a domain (removePersistentDomainForName:).
  static bool removeDomain(const std::filesystem::path& dir, std::string_view domain);

  const std::filesystem::path& file() const { return file_; }

 protected:
  std::optional<Value> stored(std::string_view key) const override;
  void write(std::string_view key, Value value) override;

 private:
  FilePrefs(std::filesystem::path dir, std::string domain);
  std::filesystem::path dir_;
  std::string domain_;
  std::filesystem::path file_;
};

}  // namespace kr
