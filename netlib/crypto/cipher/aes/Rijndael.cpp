/*
 * Maps a Rijndael key length and block length (16, 24 or 32 bytes each) to a round count and a key
 * schedule, then sends each block one of two ways. A 16-byte block goes to the AES routines. A 24-
 * or 32-byte block goes to the general core, with the row-shift offsets that suit its column
 * count. RijndaelKeySetup must fill the schedule first, and its returned round count must be
 * passed to the block calls.
 */
#include <tornell/crypto/cipher/aes/Rijndael.h>

#include <tornell/crypto/cipher/aes/Aes.h>
#include <tornell/crypto/cipher/aes/RijndaelCore.h>

namespace tornell {

// Each row gives the left shift, in columns, for state rows 0 to 3. Index [0] holds the encrypt
// offsets and [1] the decrypt ones, each a negative shift modulo the column count: with 6 columns,
// {0,1,2,3} becomes {0,5,4,3}.
const int RijndaelShiftOffsets[2][3][4] = {
    {{0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 3, 4}},
    {{0, 3, 2, 1}, {0, 5, 4, 3}, {0, 7, 5, 4}},
};

namespace {

// The longer of the two lengths sets the count, so a 16-byte key with a 24-byte block gets 12
// rounds. Any length other than 16 or 24 falls through to 14.
int RoundsFor(int keyLength, int blockLength) {
  const int longest = keyLength > blockLength ? keyLength : blockLength;
  return longest == 16 ? 10 : longest == 24 ? 12 : 14;
}

// Picks the row of RijndaelShiftOffsets for 4, 6 or 8 columns. Any other count selects row 2.
int OffsetRow(int columns) { return columns == 4 ? 0 : columns == 6 ? 1 : 2; }

bool ValidLength(int length) { return length == 16 || length == 24 || length == 32; }

}  // namespace

int RijndaelKeySetup(uint32_t* roundKeys, const unsigned char* key, int keyLength,
                     int blockLength, int decrypt) {
  const int rounds = RoundsFor(keyLength, blockLength);
  // Only the three lengths of the cipher exist; anything else would run the
  // expansion past its buffers.
  if (!ValidLength(keyLength) || !ValidLength(blockLength)) return rounds;
  // The key and block lengths are turned into 32-bit word counts, so a 24-byte block gives nb = 6.
  rijndaelcore::ExpandKey(roundKeys, key, keyLength / 4, blockLength / 4, rounds, decrypt);
  return rounds;
}

void RijndaelEncryptBlock(const uint32_t* roundKeys, int blockLength, int rounds,
                          const unsigned char* input, unsigned char* output) {
  if (blockLength == 16) {
    AesEncryptBlock(roundKeys, rounds, input, output);
    return;
  }
  if (!ValidLength(blockLength)) return;
  const int columns = blockLength / 4;
  rijndaelcore::EncryptBlock(roundKeys, columns, rounds, RijndaelShiftOffsets[0][OffsetRow(columns)],
                             input, output);
}

void RijndaelDecryptBlock(const uint32_t* roundKeys, int blockLength, int rounds,
                          const unsigned char* input, unsigned char* output) {
  if (blockLength == 16) {
    AesDecryptBlock(roundKeys, rounds, input, output);
    return;
  }
  if (!ValidLength(blockLength)) return;
  const int columns = blockLength / 4;
  rijndaelcore::DecryptBlock(roundKeys, columns, rounds, RijndaelShiftOffsets[1][OffsetRow(columns)],
                             input, output);
}

}  // namespace tornell
