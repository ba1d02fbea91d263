// PNG screenshots with stable bytes: no time stamp, fixed filter and
// compression settings.
#include <png.h>

#include <cstdio>

#include "vpc/vga.h"

namespace vpc {

// Writes an RGB image as a PNG file and returns true only if each step succeeded, the closing of
// the file included. An empty image or a pixel buffer of the wrong size fails before the file is
// opened, while a later failure removes the partial file.
bool save_png(const Image& img, const std::string& path) {
  if (img.width == 0 || img.height == 0 || img.rgb.size() != size_t(img.width) * img.height * 3) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info;
  // libpng reports errors by jumping back here with a nonzero result, so a failure below still
  // reaches the shared cleanup.
  if (ok && setjmp(png_jmpbuf(png))) ok = false;
  else if (ok) {
    png_init_io(png, f);
    png_set_compression_level(png, 9);
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (unsigned y = 0; y < img.height; ++y)
      png_write_row(png, const_cast<png_bytep>(&img.rgb[size_t(y) * img.width * 3]));
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  ok = std::fclose(f) == 0 && ok;
  if (!ok) std::remove(path.c_str());
  return ok;
}

}  // namespace vpc
