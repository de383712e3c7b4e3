#include "linux/os/painting_module.h"

#include <cstring>
#include <system_error>

#include <dlfcn.h>

namespace kr {

namespace {

using Entry = const AppIcon::Painting* (*)();

std::filesystem::path runningProgram() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error);
}

}  // namespace

std::filesystem::path PaintingModule::besideProgram(const std::filesystem::path& program) {
  const std::filesystem::path folder = program.parent_path();
  // KR_INSTALLED_MODULE_DIR: the module's folder relative to the installed program's.
  const std::filesystem::path installed = folder / KR_INSTALLED_MODULE_DIR / kFile;
  std::filesystem::path built = folder / kFile;
  std::error_code error;
  if (!std::filesystem::exists(installed, error) && std::filesystem::exists(built, error))
    return built;
  return installed.lexically_normal();
}

PaintingModule::PaintingModule() : PaintingModule(besideProgram(runningProgram())) {}

PaintingModule::PaintingModule(const std::filesystem::path& file) {
  // Never unmapped, not even when the last handle goes: cairo keeps caches
  // in its globals, which would otherwise vanish under their owners.
  handle_ = loadLibrary(file.c_str());
  if (!handle_) {
    error_ = "cannot load the drawing module: " + loaderError();
    return;
  }
  void* symbol = dlsym(handle_.get(), "kr_painting");
  if (!symbol) {
    error_ = "cannot load the drawing module: " + loaderError();
    return;
  }
  // dlsym answers with an object pointer; POSIX has it hold functions too.
  const AppIcon::Painting* painting = reinterpret_cast<Entry>(symbol)();
  if (!painting || !painting->version || std::strcmp(painting->version, KR_VERSION) != 0) {
    error_ = "cannot use the drawing module " + file.string() + ": it is of version " +
             (painting && painting->version ? painting->version : "unknown") +
             ", the program of " KR_VERSION;
    return;
  }
  painting_ = painting;
}

}  // namespace kr
