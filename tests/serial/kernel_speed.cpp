/*
 * Asks the kernel through TCGETS2 for the line speed; speed is left as it was when that fails.
 */
#include "kernel_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace tarvel::test {

bool readKernelSpeed(int fd, KernelSpeed& speed)
{
    struct termios2 t {};
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return false;
    speed.outSpeed = t.c_ospeed;
    speed.arbitrary = (t.c_cflag & CBAUD) == BOTHER;
    return true;
}

} // namespace tarvel::test
