#pragma once

#include <filesystem>
#include <string>

#include "artwork/painting.h"
#include "linux/os/shared_library.h"

namespace kr {

// The drawing module, loaded when the program is about to draw rather than
// at start. It is looked up by its full path, beside the program: a search
// path on the program would make the loader look in that folder first for
// every library it loads at start, cairo's or not.
class PaintingModule {
 public:
  static constexpr const char* kFile = "libkavunaruro-painting.so";

  // Where the module of `program` lies: in <libdir>/kavunaruro of the tree
  // an installed program (…/bin/kavunaruro) belongs to, or in the
  // program's own folder in the build tree; the installed place when
  // neither has it.
  static std::filesystem::path besideProgram(const std::filesystem::path& program);

  // Loads the module of the running program.
  PaintingModule();
  // Loads `file`. painting() is null when it cannot be loaded, or belongs
  // to another build, and error() then says why in a line.
  explicit PaintingModule(const std::filesystem::path& file);

  const AppIcon::Painting* painting() const { return painting_; }
  const std::string& error() const { return error_; }

 private:
  SharedLibrary handle_;
  const AppIcon::Painting* painting_ = nullptr;
  std::string error_;
};

}  // namespace kr
