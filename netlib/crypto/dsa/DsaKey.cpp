/*
 * Clears, copies and width-normalizes the seven string fields of a DsaKey along with auxInt.
 */
#include <tornell/crypto/dsa/DsaKey.h>

#include <initializer_list>
#include <utility>

#include <tornell/core/base/Status.h>

namespace tornell {

int DsaKey::Clear() {
  for (ByteString* f : std::initializer_list<ByteString*>{&p, &q, &g, &y, &J, &x, &auxBytes}) f->Clear();
  auxInt = 0;
  return kStatusOk;
}

int DsaKey::CopyFrom(const DsaKey& other) {
  const ByteString* from[] = {&other.p, &other.q, &other.g, &other.y, &other.J, &other.x, &other.auxBytes};
  ByteString* to[] = {&p, &q, &g, &y, &J, &x, &auxBytes};
  // Copying stops at the first failing Assign, so the fields before it are already replaced.
  for (int i = 0; i < 7; ++i) {
    int rc = to[i]->Assign(*from[i]);
    if (rc != 0) return rc;
  }
  auxInt = other.auxInt;
  return kStatusOk;
}

int DsaKey::NormalizeLengths() {
  // lb rounds p's byte length to a multiple of 8 and picks q's width the same way parameter
  // generation does from L. A 128-byte p gives 1024 bits, so q and x get 20 bytes.
  const int lb = ((p.Length() + 1) / 8) * 8;
  const int n = 8 * lb <= 2047 ? 160 : 8 * lb <= 3071 ? 224 : 256;
  int rc = 0;
  for (auto [width, field] : {std::pair<int, ByteString*>{lb, &p}, {lb, &g}, {n / 8, &q}, {lb, &y}, {n / 8, &x}})
    if ((rc = FitLengthKeepingValue(width, *field)) != 0) return rc;
  return kStatusOk;
}

}  // namespace tornell
