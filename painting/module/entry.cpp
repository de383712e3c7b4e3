// The one symbol the drawing module exports: the program finds everything
// else through the table it returns.
#include "painting/painter.h"

extern "C" __attribute__((visibility("default"))) const kr::AppIcon::Painting* kr_painting() {
  return &kr::AppIcon::cairoPainting();
}
