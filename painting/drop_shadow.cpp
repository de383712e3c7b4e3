#include "painting/drop_shadow.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <utility>
#include <vector>

namespace kr {

namespace {

// Weights of a Gaussian of the given sigma, integrated over each whole pixel
// rather than sampled at its centre: that keeps small blurs (the 16-pixel
// icon has sigma 0.16) and fractional shifts exact in total and free of
// aliasing. Output pixel i takes input pixel i - (first + j) with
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
    const double w =
        0.5 * (std::erf((k - shift + 0.5) * scale) - std::erf((k - shift - 0.5) * scale));
    raw.push_back(w);
    total += w;
  }
  for (const double w : raw) kernel.weights.push_back(static_cast<float>(w / total));
  return kernel;
}

// The range of taps j for which i - first - j lies in [0, n).
std::pair<int, int> tapsInside(const Kernel& kernel, int i, int n) {
  const int taps = static_cast<int>(kernel.weights.size());
  return {std::max(0, i - kernel.first - (n - 1)), std::min(taps - 1, i - kernel.first)};
}

// Along each row: out[x] = sum_j weights[j] * in[x - first - j]; what lies
// outside the row counts as transparent.
void blurRows(const std::vector<float>& in, std::vector<float>& out, int width, int height,
              const Kernel& kernel) {
  for (int y = 0; y < height; ++y) {
    const float* row = &in[static_cast<std::size_t>(y) * static_cast<std::size_t>(width)];
    float* target = &out[static_cast<std::size_t>(y) * static_cast<std::size_t>(width)];
    for (int x = 0; x < width; ++x) {
      const auto [from, to] = tapsInside(kernel, x, width);
      float sum = 0;
      for (int j = from; j <= to; ++j) sum += kernel.weights[j] * row[x - kernel.first - j];
      target[x] = sum;
    }
  }
}

// Down each column, a whole row at a time so that memory is read in order.
void blurColumns(const std::vector<float>& in, std::vector<float>& out, int width, int height,
                 const Kernel& kernel) {
  const auto rowAt = [width](int y) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
  };
  for (int y = 0; y < height; ++y) {
    float* target = &out[rowAt(y)];
    std::fill(target, target + width, 0.0f);
    const auto [from, to] = tapsInside(kernel, y, height);
    for (int j = from; j <= to; ++j) {
      const float w = kernel.weights[j];
      const float* source = &in[rowAt(y - kernel.first - j)];
      for (int x = 0; x < width; ++x) target[x] += w * source[x];
    }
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
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
           static_cast<std::size_t>(x);
  };
  std::vector<float> alpha(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint32_t word;
      std::memcpy(&word,
                  source + static_cast<std::ptrdiff_t>(y) * sourceStride + 4 * std::ptrdiff_t{x},
                  sizeof word);
      alpha[at(x, y)] = static_cast<float>(word >> 24);
    }
  }

  // Separable: across each row, then down each column with the offset folded
  // into the vertical kernel.
  const double sigma = shadow.blur / 2;
  std::vector<float> across(alpha.size());
  blurRows(alpha, across, width, height, gaussianKernel(sigma, 0));
  blurColumns(across, alpha, width, height, gaussianKernel(sigma, shadow.offsetY));

  unsigned char* target = cairo_image_surface_get_data(canvas.get());
  const int targetStride = cairo_image_surface_get_stride(canvas.get());
  const float opacity = static_cast<float>(std::clamp(shadow.opacity, 0.0, 1.0));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const float a = std::clamp(std::round(alpha[at(x, y)] * opacity), 0.0f, 255.0f);
      const std::uint32_t word = static_cast<std::uint32_t>(a) << 24;  // premultiplied black
      std::memcpy(target + static_cast<std::ptrdiff_t>(y) * targetStride + 4 * std::ptrdiff_t{x},
                  &word, sizeof word);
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
