// Page images for the codec tests and benchmarks, drawn in code: a page of dense text and a
// dithered photograph, both 1728 pixels wide.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "faxdoc/mono_bitmap.h"

namespace quillon::testpages {

// Rows of small glyphs made of strokes, 10 by 16 pixels on a 12 by 24 grid, with margins,
// paragraph gaps and ragged line ends, like a typed letter at fine resolution.
inline MonoBitmap DenseText(int width = 1728, int height = 2200) {
  MonoBitmap page(width, height);
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  const int left = 96, right = width - 96;
  for (int baseline = 120; baseline + 24 < height - 100; baseline += 24) {
    if (next() % 9 == 0) continue;  // a paragraph gap
    int lineEnd = right - static_cast<int>(next() % 300);
    for (int x = left; x + 12 <= lineEnd; x += 12) {
      if (next() % 6 == 0) continue;  // a space
      unsigned shape = next();
      // Up to three vertical and two horizontal strokes, two pixels thick.
      for (int s = 0; s < 3; ++s) {
        if (!((shape >> s) & 1)) continue;
        int sx = x + 1 + s * 4;
        int top = baseline - 16 + static_cast<int>((shape >> (3 + s)) & 3) * 2;
        for (int y = top; y < baseline; ++y) {
          page.SetPixel(sx, y, true);
          page.SetPixel(sx + 1, y, true);
        }
      }
      for (int s = 0; s < 2; ++s) {
        if (!((shape >> (8 + s)) & 1)) continue;
        int sy = baseline - 14 + s * 10;
        for (int xx = x + 1; xx < x + 10; ++xx) {
          page.SetPixel(xx, sy, true);
          page.SetPixel(xx, sy + 1, true);
        }
      }
    }
  }
  return page;
}

// A smooth synthetic photograph in grey, error-diffused to black and white (Floyd-Steinberg),
// which gives the short, irregular runs that make a page expensive to code.
inline MonoBitmap DitheredPhoto(int width = 1728, int height = 2200) {
  MonoBitmap page(width, height);
  std::vector<float> error(static_cast<std::size_t>(width) + 2, 0.0f), nextError(error.size(), 0.0f);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float grey = 0.5f + 0.3f * std::sin(x / 97.0f) * std::cos(y / 131.0f) +
                   0.2f * std::sin((x + y) / 41.0f) * std::sin(x / 263.0f);
      float value = grey + error[x + 1];
      bool black = value < 0.5f;
      float err = value - (black ? 0.0f : 1.0f);
      if (black) page.SetPixel(x, y, true);
      error[x + 2] += err * 7 / 16;
      nextError[x] += err * 3 / 16;
      nextError[x + 1] += err * 5 / 16;
      nextError[x + 2] += err * 1 / 16;
    }
    error.swap(nextError);
    std::fill(nextError.begin(), nextError.end(), 0.0f);
  }
  return page;
}

}  // namespace quillon::testpages
