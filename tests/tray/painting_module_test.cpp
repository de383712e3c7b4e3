// Loading the drawing module: the one the build makes, one that is missing
// and one of another build.

#include <string>

#include <gtest/gtest.h>

#include "engine/enums.h"
#include "linux/os/painting_module.h"
#include "painting/painter.h"

namespace kr {
namespace {

const std::string kBuilt = std::string(KR_BINARY_DIR) + "/" + PaintingModule::kFile;

TEST(PaintingModule, TheBuiltModuleDrawsAsTheProgramsOwnCode) {
  const PaintingModule module(kBuilt);
  ASSERT_NE(module.painting(), nullptr) << module.error();
  EXPECT_TRUE(module.error().empty());
  const AppIcon::Painting& loaded = *module.painting();
  // Another copy of the same code: the table is not the one linked here.
  EXPECT_NE(&loaded, &AppIcon::cairoPainting());
  for (const Look look : kAllLooks) {
    EXPECT_EQ(loaded.pixmapArgb(look, 22), AppIcon::pixmapArgb(look, 22));
    EXPECT_EQ(loaded.menuPixels(look, 40).data, AppIcon::menuPixels(look, 40).data);
    EXPECT_EQ(loaded.menuPng(look, 24), AppIcon::menuPng(look, 24));
  }
  EXPECT_EQ(loaded.appIconPng(32), AppIcon::png(32));
}

TEST(PaintingModule, AMissingModuleIsToldWithTheLoadersWords) {
  const std::string missing = std::string(KR_BINARY_DIR) + "/no-such-module.so";
  const PaintingModule module(missing);
  EXPECT_EQ(module.painting(), nullptr);
  EXPECT_EQ(module.error().rfind("cannot load the drawing module: ", 0), 0u) << module.error();
  EXPECT_NE(module.error().find(missing + ": cannot open shared object file"), std::string::npos)
      << module.error();
}

TEST(PaintingModule, AModuleOfAnotherBuildIsNotUsed) {
  const PaintingModule module(std::filesystem::path(KR_FOREIGN_PAINTING));
  EXPECT_EQ(module.painting(), nullptr);
  EXPECT_NE(module.error().find("it is of version 0.0.0-elsewhere, the program of " KR_VERSION),
            std::string::npos)
      << module.error();
}

TEST(PaintingModule, ALibraryWithoutTheTableIsNotUsed) {
  // A name without a folder is looked up as libraries are.
  const PaintingModule module(std::filesystem::path("libc.so.6"));
  EXPECT_EQ(module.painting(), nullptr);
  EXPECT_NE(module.error().find("kr_painting"), std::string::npos) << module.error();
}

}  // namespace
}  // namespace kr
