// The name under which a namespace keeps a client's write leases.
#pragma once

#include <string>

// "H" + local IP + "s" + seconds since the epoch + "r" + a random unsigned
// 32-bit number + "p" + process id + "t" + the calling thread's handle as a
// pointer ("0x..." in hexadecimal).
std::string YfsMakeClientName();
