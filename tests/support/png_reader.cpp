#include "support/png_reader.hpp"

#include <png.h>

#include <cstring>

namespace corvane::testing {
namespace {

struct MemoryInput {
  std::span<const std::uint8_t> file;
  std::size_t offset = 0;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* in = static_cast<MemoryInput*>(png_get_io_ptr(png));
  if (in->file.size() - in->offset < length) png_error(png, "read past the end");
  std::memcpy(out, in->file.data() + in->offset, length);
  in->offset += length;
}

// Everything that must survive a longjmp lives outside this function.
bool decode(png_structp png, png_infop info, MemoryInput& input, DecodedPng& out,
            std::vector<png_bytep>& rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &input, read_from_memory);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  png_get_IHDR(png, info, &width, &height, &out.bit_depth, &out.color_type, &out.interlace, nullptr,
               nullptr);
  out.width = width;
  out.height = height;
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  out.pixels.resize(row_bytes * height);
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = out.pixels.data() + y * row_bytes;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

std::optional<DecodedPng> read_png(std::span<const std::uint8_t> file) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  MemoryInput input{file};
  DecodedPng out;
  std::vector<png_bytep> rows;
  const bool ok = decode(png, info, input, out, rows);
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t group = 0;
    int padding = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      group <<= 6;
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        ++padding;
        continue;
      }
      const std::size_t value = kAlphabet.find(c);
      if (value == std::string_view::npos || padding > 0) return std::nullopt;
      group |= static_cast<std::uint32_t>(value);
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

std::vector<std::uint8_t> idat_data(std::span<const std::uint8_t> file) {
  std::vector<std::uint8_t> out;
  std::size_t at = 8;
  while (at + 12 <= file.size()) {
    const std::uint32_t length = (std::uint32_t{file[at]} << 24) |
                                 (std::uint32_t{file[at + 1]} << 16) |
                                 (std::uint32_t{file[at + 2]} << 8) | file[at + 3];
    if (std::memcmp(file.data() + at + 4, "IDAT", 4) == 0) {
      out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                 file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    }
    at += 12 + length;
  }
  return out;
}

std::optional<DecodedPng> decode_png_data_url(std::string_view text) {
  constexpr std::string_view prefix = "data:image/png;base64,";
  if (!text.starts_with(prefix)) return std::nullopt;
  const auto bytes = base64_decode(text.substr(prefix.size()));
  if (!bytes) return std::nullopt;
  auto png = read_png(*bytes);
  if (!png || png->bit_depth != 8 || png->color_type != PNG_COLOR_TYPE_RGB_ALPHA ||
      png->interlace != PNG_INTERLACE_NONE) {
    return std::nullopt;
  }
  return png;
}

}  // namespace corvane::testing
