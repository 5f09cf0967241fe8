/*
 * Signed addition and subtraction on the magnitude, each routed through AddSigned with the
 * operand's effective sign.
 */
#include <tornell/crypto/bigint/SignedMutableBigInt.h>

namespace tornell {

void SignedMutableBigInt::AddSigned(const MutableBigInt& x, int xSign) {
  if (sign == xSign || IsZero()) {
    if (IsZero()) sign = xSign;
    Add(x);
  } else {
    // Subtract leaves |this - x| and returns the sign of this - x, which keeps or flips ours.
    sign *= Subtract(x);
  }
  // Zero always carries sign 1.
  if (IsZero()) sign = 1;
}

void SignedMutableBigInt::SignedAdd(const SignedMutableBigInt& x) { AddSigned(x, x.sign); }
void SignedMutableBigInt::SignedAdd(const MutableBigInt& x) { AddSigned(x, 1); }
void SignedMutableBigInt::SignedSubtract(const SignedMutableBigInt& x) { AddSigned(x, -x.sign); }
void SignedMutableBigInt::SignedSubtract(const MutableBigInt& x) { AddSigned(x, -1); }

}  // namespace tornell
