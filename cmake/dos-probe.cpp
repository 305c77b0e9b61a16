// Whether the host g++ can build SBL.COM: 16-bit code with the compiler's own headers.
#include <cstdint>
std::uint16_t probe;
