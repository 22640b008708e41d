#pragma once
// Joining independently compressed raw deflate streams into one stream.
//
// A compressor that only works on whole buffers marks the last block of each
// stream as final and pads it to a byte. To let another stream follow, that
// mark has to go and the stream has to end on a byte boundary with nothing
// pending: the same state a full flush leaves behind.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace corvane::tools::image {

class DeflateJoiner {
 public:
  DeflateJoiner();
  ~DeflateJoiner();
  DeflateJoiner(const DeflateJoiner&) = delete;
  DeflateJoiner& operator=(const DeflateJoiner&) = delete;

  // Clears the final-block mark of the complete raw deflate stream that fills
  // `buffer` from `stream_start` on, and ends it with an empty stored block,
  // so that any raw deflate stream may be appended. Returns false, leaving
  // the data unchanged, when that is not exactly one well-formed stream.
  bool make_joinable(std::vector<std::uint8_t>& buffer, std::size_t stream_start = 0);

 private:
  struct Tables;  // decoding tables, kept for the next stream
  std::unique_ptr<Tables> tables_;
};

}  // namespace corvane::tools::image
