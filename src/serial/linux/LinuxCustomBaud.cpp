// This file exists only because glibc's <termios.h> and the kernel's
// <asm/termbits.h> cannot be included together, and only the kernel's struct
// termios2 (with BOTHER) carries an arbitrary bit rate on Linux.
#include "LinuxCustomBaud.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

int setLinuxCustomBaudRate(int fd, int bitsPerSecond)
{
    struct termios2 settings {
    };
    if (ioctl(fd, TCGETS2, &settings) != 0)
        return errno;
    settings.c_cflag &= ~CBAUD;
    settings.c_cflag |= BOTHER;
    settings.c_cflag &= ~(CBAUD << IBSHIFT);
    settings.c_cflag |= BOTHER << IBSHIFT;
    settings.c_ispeed = settings.c_ospeed = unsigned(bitsPerSecond);
    if (ioctl(fd, TCSETS2, &settings) != 0)
        return errno;
    return 0;
}
