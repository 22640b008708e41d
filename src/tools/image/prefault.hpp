#pragma once
// Fresh memory costs a page fault per page on first write: a few hundred
// nanoseconds on a bare machine, tens of microseconds on some virtual ones,
// so a multi-megabyte buffer written once can cost more than filling it.

#include <cstddef>

namespace corvane::tools::image {

// Maps the whole pages inside [data, data + size) in one request, as huge
// pages where the system allows them, before they are written. Contents are
// unchanged; does nothing where the system cannot (and for small buffers).
void prefault_for_writing(void* data, std::size_t size);

}  // namespace corvane::tools::image
