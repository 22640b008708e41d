#pragma once
// Joining independently compressed raw deflate streams into one stream.
//
// A compressor that only works on whole buffers marks the last block of each
// stream as final and pads it to a byte. To let another stream follow, that
// mark has to go and the stream has to end on a byte boundary with nothing
// pending: the same state a full flush leaves behind.

#include <cstdint>
#include <vector>

namespace corvane::tools::image {

// Clears the final-block mark of a complete raw deflate stream and ends it
// with an empty stored block, so that any raw deflate stream may be appended.
// Returns false, leaving the data unchanged, when the data is not exactly one
// well-formed deflate stream.
bool make_joinable(std::vector<std::uint8_t>& stream);

}  // namespace corvane::tools::image
