// Descriptor helpers shared by the POSIX implementation files of the
// platform layer; not part of its interface.
#pragma once

#include <cstddef>

namespace vek::platform {

// Writes all `size` bytes, retrying after interruptions and short writes;
// false on an error.
bool WriteAllToDescriptor(int fd, const void* data, size_t size);

}  // namespace vek::platform
