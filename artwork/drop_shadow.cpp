#include "artwork/drop_shadow.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

namespace kr {

namespace {

// Weights of a Gaussian of the given sigma, integrated over each whole pixel
// rather than sampled at its centre: that keeps small blurs (the 16-pixel
// icon has sigma 0.16) and fractional shifts exact in total and free of
// aliasing. Pixel k of the result takes input pixel i - (first + j) with
// weight weights[j]; shift moves the whole picture by that many pixels.
struct Kernel {
  int first = 0;
  std::vector<float> weights;
};

Kernel gaussianKernel(double sigma, double shift) {
  sigma = std::max(sigma, 1e-3);
  const double reach = 3 * sigma + 0.5;
  Kernel kernel;
  kernel.first = static_cast<int>(std::floor(shift - reach));
  const int last = static_cast<int>(std::ceil(shift + reach));
  const double scale = 1 / (sigma * std::numbers::sqrt2);
  double total = 0;
  std::vector<double> raw;
  for (int k = kernel.first; k <= last; ++k) {
    const double w = 0.5 * (std::erf((k - shift + 0.5) * scale) - std::erf((k - shift - 0.5) * scale));
    raw.push_back(w);
    total += w;
  }
  for (const double w : raw) kernel.weights.push_back(static_cast<float>(w / total));
  return kernel;
}

// out[i] = sum_j weights[j] * in[i - first - j], treating what lies outside
// [0, n) as transparent. in and out hold n values spaced by step.
void convolve(const float* in, float* out, int n, int step, const Kernel& kernel) {
  const int taps = static_cast<int>(kernel.weights.size());
  for (int i = 0; i < n; ++i) {
    float sum = 0;
    for (int j = 0; j < taps; ++j) {
      const int source = i - kernel.first - j;
      if (source >= 0 && source < n) sum += kernel.weights[j] * in[source * step];
    }
    out[i * step] = sum;
  }
}

}  // namespace

CairoSurface withDropShadow(cairo_surface_t* layer, const DropShadow& shadow) {
  cairo_surface_flush(layer);
  const int width = cairo_image_surface_get_width(layer);
  const int height = cairo_image_surface_get_height(layer);
  CairoSurface canvas = makeImageSurface(width, height);
  if (cairo_surface_status(layer) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_status(canvas.get()) != CAIRO_STATUS_SUCCESS) {
    return canvas;
  }

  const unsigned char* source = cairo_image_surface_get_data(layer);
  const int sourceStride = cairo_image_surface_get_stride(layer);
  const auto at = [width](int x, int y) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
  };
  std::vector<float> alpha(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint32_t word;
      std::memcpy(&word, source + static_cast<std::ptrdiff_t>(y) * sourceStride + 4 * x, sizeof word);
      alpha[at(x, y)] = static_cast<float>(word >> 24);
    }
  }

  // Separable: across each row, then down each column with the offset folded
  // into the vertical kernel.
  const double sigma = shadow.blur / 2;
  std::vector<float> across(alpha.size());
  const Kernel horizontal = gaussianKernel(sigma, 0);
  for (int y = 0; y < height; ++y) convolve(&alpha[at(0, y)], &across[at(0, y)], width, 1, horizontal);
  const Kernel vertical = gaussianKernel(sigma, shadow.offsetY);
  for (int x = 0; x < width; ++x) convolve(&across[at(x, 0)], &alpha[at(x, 0)], height, width, vertical);

  unsigned char* target = cairo_image_surface_get_data(canvas.get());
  const int targetStride = cairo_image_surface_get_stride(canvas.get());
  const float opacity = static_cast<float>(std::clamp(shadow.opacity, 0.0, 1.0));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const float a = std::clamp(std::round(alpha[at(x, y)] * opacity), 0.0f, 255.0f);
      const std::uint32_t word = static_cast<std::uint32_t>(a) << 24;  // premultiplied black
      std::memcpy(target + static_cast<std::ptrdiff_t>(y) * targetStride + 4 * x, &word, sizeof word);
    }
  }
  cairo_surface_mark_dirty(canvas.get());

  CairoContext cr = makeContext(canvas.get());
  cairo_set_source_surface(cr.get(), layer, 0, 0);
  cairo_paint(cr.get());
  cairo_surface_flush(canvas.get());
  return canvas;
}

}  // namespace kr
