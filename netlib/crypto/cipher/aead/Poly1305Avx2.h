#pragma once
// Poly1305 over eight blocks at a time with AVX2: five 26-bit limbs in the
// low halves of 64-bit lanes, one block per lane of two vectors, each lane
// multiplied by r^8 per round; at the end the first vector is brought up by
// r^4 and joins the second, whose lanes take their own powers r^4 .. r^1.
// Callers check cpu::Has(cpu::path::kPoly1305Avx2) first.
#include <cstddef>
#include <cstdint>

namespace tornell::poly1305avx2 {

// Absorbs blocks (a multiple of 8, at least 8) with the 2^128 bit into h
// (three 64-bit limbs, partially reduced as the scalar code keeps them);
// r is the clamped key.
void Blocks(uint64_t* h, const uint64_t* r, const uint8_t* data, size_t blocks);

}  // namespace tornell::poly1305avx2
