#pragma once
// Words for the error text of a KDC reply that cannot be read: the element
// where reading stopped and why, noted by the readers as they go.
#include <tornell/core/text/ByteString.h>

namespace tornell::net {

class KerberosReadFault {
 public:
  // status unchanged. A DER reader's failure notes "its <element> is missing
  // or cut short" (447) or "its <element> is malformed" (446); the last note
  // stands, so a reader whose failure is tolerated notes into a scratch one.
  int Note(int status, const char* element);
  // As Note, the element named by a format (a list entry's number).
  int NoteFormat(int status, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // status, with the fault in words of its own.
  int Refuse(int status, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void Clear() { text_.Clear(); }
  bool IsEmpty() const { return text_.IsEmpty(); }
  const char* Text() const { return text_.CStr(); }

 private:
  ByteString text_;
};

// True for the DER readers' codes, whose texts a read fault words.
bool IsKerberosReadStatus(int status);

}  // namespace tornell::net
