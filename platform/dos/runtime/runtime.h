// Inside platform/dos: what the C and C++ runtime of SBL.COM (runtime.cpp) tells of
// itself.
#pragma once

#include <cstddef>

namespace pc {

// Heap bytes allocated now, headers included.
std::size_t heap_in_use();

}  // namespace pc
