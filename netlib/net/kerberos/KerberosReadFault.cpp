/*
 * Keeps one text saying where a KDC reply's DER read stopped. Note and NoteFormat pass any status
 * other than kDerMalformed or kDerMissing through untouched. For those two they replace the text
 * with "its <element>" and a reason picked by the status. Refuse replaces it with the caller's own
 * words for any status. Each returns the status it was given, so call sites wrap them in
 * TORNELL_TRY. A text that cannot be built whole is cleared rather than left partial.
 */
#include <tornell/net/kerberos/KerberosReadFault.h>

#include <cstdarg>

#include <tornell/pki/der/DerStatus.h>

namespace tornell::net {

namespace {

const char* ReadFaultReason(int status) {
  return status == pki::kDerMissing ? " is missing or cut short" : " is malformed";
}

}  // namespace

bool IsKerberosReadStatus(int status) { return status == pki::kDerMalformed || status == pki::kDerMissing; }

int KerberosReadFault::Note(int status, const char* element) {
  if (!IsKerberosReadStatus(status)) return status;
  // Without memory for the words the code still stands.
  if (text_.Set("its ") != 0 || text_.Append(element) != 0 || text_.Append(ReadFaultReason(status)) != 0) {
    text_.Clear();
  }
  return status;
}

int KerberosReadFault::NoteFormat(int status, const char* format, ...) {
  if (!IsKerberosReadStatus(status)) return status;
  va_list args;
  va_start(args, format);
  // When Set fails, formatted is -1, so the format is not applied and the text is cleared.
  const int formatted = text_.Set("its ") == 0 ? text_.AppendFormatV(format, args) : -1;
  va_end(args);
  if (formatted != 0 || text_.Append(ReadFaultReason(status)) != 0) text_.Clear();
  return status;
}

int KerberosReadFault::Refuse(int status, const char* format, ...) {
  text_.Clear();
  va_list args;
  va_start(args, format);
  const int formatted = text_.AppendFormatV(format, args);
  va_end(args);
  if (formatted != 0) text_.Clear();
  return status;
}

}  // namespace tornell::net
