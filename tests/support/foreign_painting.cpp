// A drawing module as another build would make it: same entry, other version.
#include "artwork/painting.h"

extern "C" __attribute__((visibility("default"))) const kr::AppIcon::Painting* kr_painting() {
  static constexpr kr::AppIcon::Painting table{"0.0.0-elsewhere", nullptr, nullptr, nullptr,
                                               nullptr};
  return &table;
}
