#pragma once
// The speed of an open tty as the kernel holds it, for tests. (The kernel's
// termios2 header can't be mixed with the C library's termios in one file.)
#include <cstdint>

namespace tarvel::test {

struct KernelSpeed {
    std::uint32_t outSpeed = 0;
    bool arbitrary = false; // set through BOTHER rather than a constant of the table
};

bool readKernelSpeed(int fd, KernelSpeed& speed);

} // namespace tarvel::test
