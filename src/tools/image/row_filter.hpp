#pragma once
// PNG row filters for 4-byte pixels (RGBA, 8 bits per channel).

#include <cstddef>
#include <cstdint>

namespace corvane::tools::image {

enum class RowFilter : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// Writes the filter type byte and then the filtered row (1 + row_bytes bytes)
// to `out`. `prev_row` is the unfiltered row above, all zeros for the first row.
void filter_row(RowFilter filter, const std::uint8_t* row, const std::uint8_t* prev_row,
                std::size_t row_bytes, std::uint8_t* out);

// The filter whose output has the smallest sum of absolute values, each byte
// read as a signed number; ties go to the lower filter type.
RowFilter choose_row_filter(const std::uint8_t* row, const std::uint8_t* prev_row,
                            std::size_t row_bytes);

inline void filter_row_adaptive(const std::uint8_t* row, const std::uint8_t* prev_row,
                                std::size_t row_bytes, std::uint8_t* out) {
  filter_row(choose_row_filter(row, prev_row, row_bytes), row, prev_row, row_bytes, out);
}

}  // namespace corvane::tools::image
