// Random numbers nobody can predict from earlier outputs: for values handed
// to clients and presented back as proof (lease ids, tokens).
#pragma once

#include <cstdint>

// 64 bits from the kernel's cryptographically strong generator. Retries
// interrupted calls; never falls back to a predictable source.
uint64_t ycomSecureRandomUint64();
