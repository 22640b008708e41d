#pragma once
// Captured blue-green-red-alpha rows to packed red-green-blue-alpha rows.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace corvane::tools::image {

// Bytes a BGRA image needs at its data pointer: every row but the last takes
// `stride` bytes, the last only its pixels. Nothing when the stride is shorter
// than a row of pixels or the size does not fit in memory.
std::optional<std::size_t> bgra_bytes_needed(std::uint32_t width, std::uint32_t height,
                                             std::size_t stride);

// Copies `row_count` rows of `width` pixels, swapping bytes 0 and 2 of each
// pixel and dropping the padding that `src_stride` adds. `dst` rows are
// packed (width * 4 bytes). Alpha is kept as given.
void bgra_rows_to_rgba(const std::uint8_t* src, std::size_t src_stride, std::uint32_t width,
                       std::size_t row_count, std::uint8_t* dst);

// The same, with alpha 255 whatever the fourth byte holds.
void bgrx_rows_to_rgba(const std::uint8_t* src, std::size_t src_stride, std::uint32_t width,
                       std::size_t row_count, std::uint8_t* dst);

}  // namespace corvane::tools::image
