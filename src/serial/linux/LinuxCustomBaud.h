#pragma once

// Sets a bit rate that has no B-constant (14400, 56000, 128000, 256000, or a
// custom one). Returns 0 or the errno of the failing call.
int setLinuxCustomBaudRate(int fd, int bitsPerSecond);
