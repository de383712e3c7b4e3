#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "artwork/painting.h"
#include "engine/prefs.h"
#include "services/assertion_service.h"

namespace kr::SelfTest {

// The process-wide pass flag: true at start, cleared by every failed check.
// The checks of every group clear it without being handed it.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
inline bool ok = true;

// Prints "✓ label（detail）" or "✗ …" and clears ok on failure.
void check(std::ostream& out, std::string_view label, bool result, std::string_view detail = {});

// What the run needs of the platform: the real assertion services, an
// isolated preferences store per suite name and the drawing (null when it
// could not be loaded: the artwork checks then fail).
struct Platform {
  AssertionService& assertions;
  std::function<std::unique_ptr<Prefs>(const std::string& suite)> openSuite;
  std::function<void(const std::string& suite)> removeSuite;
  const AppIcon::Painting* painting;
};

// Runs every check, prints a line for each and the summary; true when all passed.
bool run(Platform& platform, std::ostream& out);

// Writes the three menu-bar glyphs as 180 x 180 PNG files into dir.
void writeMenuIcons(const AppIcon::Painting& painting, const std::string& dir);

}  // namespace kr::SelfTest
