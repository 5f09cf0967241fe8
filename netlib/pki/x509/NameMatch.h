#pragma once
// Distinguished names compared as RFC 5280 (7.1) compares them: two names
// match when their canonical forms are the same bytes.
#include <tornell/core/text/ByteString.h>
#include <tornell/pki/der/DerRun.h>

namespace tornell::pki {

// The canonical form of an encoded Name: its relative names in order, the
// attributes of each in a fixed order, each by its type and value. A
// PrintableString or UTF8String value is compared prepared (spaces at the ends
// dropped, runs of them made one, ASCII letters folded), as one kind of
// string; a value of another string type only with values of that type,
// prepared the same way when its characters are single bytes; a value that is
// no string by its whole encoding. 446 for bytes that are no Name.
[[nodiscard]] int CanonicalName(DerRun name, ByteString& out);

}  // namespace tornell::pki
