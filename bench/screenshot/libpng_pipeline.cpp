#include "libpng_pipeline.hpp"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace corvane::bench {
namespace {

struct MemoryReader {
  const std::vector<std::uint8_t>* bytes;
  std::size_t at = 0;
};

void read_from_memory(png_structp png, png_bytep data, png_size_t length) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (length > reader->bytes->size() - reader->at) png_error(png, "file ends early");
  std::copy_n(reader->bytes->data() + reader->at, length, data);
  reader->at += length;
}

// Reads through `png`'s input, which the caller has set up.
bool read_rows(png_structp png, png_infop info, RgbaImage& out, std::vector<png_bytep>& rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  out.pixels.resize(std::size_t{out.width} * out.height * 4);
  rows.resize(out.height);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    rows[y] = out.pixels.data() + std::size_t{y} * out.width * 4;
  }
  png_read_image(png, rows.data());
  return true;
}

void write_to_vector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

bool write_rows(png_structp png, png_infop info, std::vector<std::uint8_t>& out,
                std::vector<png_bytep>& rows, std::uint32_t width, std::uint32_t height, int level,
                bool all_filters) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, &out, write_to_vector, nullptr);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (level >= 0) png_set_compression_level(png, level);
  if (all_filters) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

std::optional<RgbaImage> read_png_file(const std::string& path) {
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"),
                                                          std::fclose);
  if (!file) return std::nullopt;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file.get());
  RgbaImage out;
  std::vector<png_bytep> rows;
  const bool ok = read_rows(png, info, out, rows);
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) return std::nullopt;
  return out;
}

std::optional<RgbaImage> read_png_bytes(const std::vector<std::uint8_t>& bytes) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  MemoryReader reader{&bytes};
  png_set_read_fn(png, &reader, read_from_memory);
  RgbaImage out;
  std::vector<png_bytep> rows;
  const bool ok = read_rows(png, info, out, rows);
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint8_t>> libpng_encode(const std::uint8_t* rgba,
                                                       std::uint32_t width, std::uint32_t height,
                                                       int level, bool all_filters) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<std::uint8_t> out;
  std::vector<png_bytep> rows(height);
  for (std::uint32_t y = 0; y < height; ++y) {
    rows[y] = const_cast<png_bytep>(rgba + std::size_t{y} * width * 4);
  }
  const bool ok = write_rows(png, info, out, rows, width, height, level, all_filters);
  png_destroy_write_struct(&png, &info);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace corvane::bench
