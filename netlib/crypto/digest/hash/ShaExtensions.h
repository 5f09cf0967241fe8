#pragma once
// SHA-1 and SHA-256 compression on the processor's SHA instructions; call
// only when cpu::Has(cpu::path::kShaNi). Results equal the portable code's.
#include <cstddef>
#include <cstdint>

namespace tornell::digestcpu {

void Sha1CompressShaNi(uint32_t state[5], const unsigned char* data, size_t blocks);
void Sha256CompressShaNi(uint32_t state[8], const unsigned char* data, size_t blocks);
// One block into each of two separate states, the two run side by side.
void Sha256CompressPairShaNi(uint32_t first[8], const unsigned char* firstBlock, uint32_t second[8],
                             const unsigned char* secondBlock);

}  // namespace tornell::digestcpu
