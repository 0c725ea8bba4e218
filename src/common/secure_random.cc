#include "common/secure_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>

#include "common/invariant.h"

uint64_t ycomSecureRandomUint64() {
  uint64_t value = 0;
  auto* out = reinterpret_cast<unsigned char*>(&value);
  size_t got = 0;
  while (got < sizeof(value)) {
    ssize_t n = ::getrandom(out + got, sizeof(value) - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    // getrandom without GRND_NONBLOCK only fails on a signal or on a
    // kernel without the call; the second leaves no strong source at all.
    YCOM_INVARIANT(n < 0 && errno == EINTR) << "getrandom failed, errno " << errno;
  }
  return value;
}
