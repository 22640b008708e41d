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

struct FilterChoice {
  RowFilter filter;
  // Sum of the absolute values of the filtered bytes, each read as a signed
  // number: 0 exactly when the filter leaves nothing but zeros.
  std::uint64_t cost;
};

// The filter with the smallest cost; ties go to the lower filter type.
FilterChoice choose_row_filter(const std::uint8_t* row, const std::uint8_t* prev_row,
                               std::size_t row_bytes);

// filter_row with the filter choose_row_filter picks; returns its cost.
inline std::uint64_t filter_row_adaptive(const std::uint8_t* row, const std::uint8_t* prev_row,
                                         std::size_t row_bytes, std::uint8_t* out) {
  const FilterChoice choice = choose_row_filter(row, prev_row, row_bytes);
  filter_row(choice.filter, row, prev_row, row_bytes, out);
  return choice.cost;
}

}  // namespace corvane::tools::image
