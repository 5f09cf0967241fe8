/*
 * Reads X.509 certificates from DER bytes into the certificate records in two passes.
 * ReadCertificate first runs CheckCertificateShape, which walks raw element runs with the shape
 * helpers and refuses any field of the wrong tag, place or count. The positional readers then
 * split nodes and take fields by index, filling TbsCertificate, names, key infos and extensions,
 * and keeping several fields' encoded bytes beside their decoded forms. Each reader returns a
 * status, and TORNELL_TRY passes the first failure up, so a record is filled only up to the
 * failing field.
 */
#include <tornell/pki/x509/CertificateWalk.h>

#include <cstring>

#include <tornell/core/base/Status.h>
#include <tornell/pki/der/DerCodec.h>
#include <tornell/pki/der/DerStatus.h>
#include <tornell/pki/x509/X509Codec.h>

namespace tornell::pki::walk {

namespace {

// The children of a split node taken in order: 447 once they run out.
struct ChildCursor {
  // Children not yet taken; each Take advances it by one element.
  DerRun run;
  // Counts down from node.count, so Take stops at the split's child count rather than at the end
  // of the run.
  int left = 0;

  explicit ChildCursor(const DerNode& node) : run(node.children), left(node.count) {}
  int Take(DerRun& child) {
    if (left == 0) return kDerMissing;
    child = DerTakeChild(run);
    --left;
    return kStatusOk;
  }
};

// Bit 0x20 of the identifier octet marks a constructed encoding; ReadTbsCertificate uses it to
// tell the [0] version wrapper (0xA0) from the primitive serial INTEGER (0x02).
bool IsConstructed(DerRun element) { return (element.at[0] & 0x20) != 0; }

// Fields of a TBSCertificate that may stand between the public-key info and
// the extensions: issuerUniqueID and subjectUniqueID, implicitly tagged
// [1] and [2], in either tag form.
bool IsUniqueId(int tag) { return tag == 0x81 || tag == 0x82 || tag == 0xA1 || tag == 0xA2; }

// Text form of the OID at child i; a missing child returns DerChildAt's status unchanged.
int OidAt(const DerNode& node, int i, ByteString& out) {
  DerRun child;
  TORNELL_TRY(DerChildAt(node, i, child));
  return DerOidTextAt(child, out);
}

// Content octets of child i, without its tag and length.
int ContentAt(const DerNode& node, int i, ByteString& out) {
  DerRun child;
  TORNELL_TRY(DerChildAt(node, i, child));
  return DerContentAt(child, out);
}

// Child i is a UTCTime or GeneralizedTime; its content characters go to X509Codec::TimeToText,
// which writes the text form.
int TimeAt(const DerNode& node, int i, ByteString& text) {
  DerRun child, time;
  TORNELL_TRY(DerChildAt(node, i, child));
  TORNELL_TRY(DerContentAt(child, time));
  return X509Codec::TimeToText(reinterpret_cast<const char*>(time.at), time.Length(), text);
}

// The wrapper is the [3] element, and its first child is the SEQUENCE of extensions. Each
// extension's bytes are added to extensionsEncoded before it is decoded. A failing extension stops
// the walk, with the earlier ones already kept in both lists.
int ReadExtensions(DerRun wrapper, TbsCertificate& tbs) {
  DerNode outer;
  TORNELL_TRY(DerSplit(wrapper, outer));
  DerRun listBytes;
  TORNELL_TRY(DerChildAt(outer, 0, listBytes));
  DerNode list;
  TORNELL_TRY(DerSplit(listBytes, list));
  ChildCursor cursor(list);
  DerRun e;
  while (cursor.Take(e) == kStatusOk) {
    TORNELL_TRY(tbs.extensionsEncoded.Add(e.at, e.Length()));
    CertificateExtension ext;
    TORNELL_TRY(ReadExtension(e, ext));
    TORNELL_TRY(tbs.extensions.Append(ext));
  }
  return kStatusOk;
}

// RSAPublicKey sits inside the BIT STRING as a SEQUENCE of modulus and exponent; with fewer than
// two elements the call succeeds and leaves n and e untouched.
int ReadSpkiRsa(DerRun bitString, SubjectPublicKeyInfo& info) {
  DerRun bits;
  TORNELL_TRY(DerBitStringAt(bitString, bits));
  DerNode key;
  TORNELL_TRY(DerSplit(bits, key));
  if (key.count < 2) return kStatusOk;
  TORNELL_TRY(ContentAt(key, 0, info.Rsa().n));
  return ContentAt(key, 1, info.Rsa().e);
}

// The domain parameters p, q and g come from the algorithm's second child, a SEQUENCE of at least
// three INTEGERs; y is the INTEGER carried inside the BIT STRING.
int ReadSpkiDsa(DerRun bitString, const DerNode& algorithm, SubjectPublicKeyInfo& info) {
  DerRun paramsBytes;
  TORNELL_TRY(DerChildAt(algorithm, 1, paramsBytes));
  DerNode params;
  TORNELL_TRY(DerSplit(paramsBytes, params));
  if (params.count < 3) return kDerMissing;
  TORNELL_TRY(ContentAt(params, 0, info.Dsa().p));
  TORNELL_TRY(ContentAt(params, 1, info.Dsa().q));
  TORNELL_TRY(ContentAt(params, 2, info.Dsa().g));
  DerRun bits;
  TORNELL_TRY(DerBitStringAt(bitString, bits));
  return DerContentAt(bits, info.Dsa().y);
}

// The curve parameters element is passed whole to ParseEcParameters; the BIT STRING's bits are the
// encoded public point.
int ReadSpkiEc(DerRun bitString, const DerNode& algorithm, SubjectPublicKeyInfo& info) {
  DerRun params;
  TORNELL_TRY(DerChildAt(algorithm, 1, params));
  TORNELL_TRY(X509Codec::ParseEcParameters(params.at, params.Length(), info.Ec()));
  ByteString point;
  TORNELL_TRY(DerBitStringAt(bitString, point));
  return info.Ec().SetPublicPoint(point);
}

// The type and value of the first attribute of a relative name.
int FirstAttribute(DerRun rdn, DerRun& type, DerRun& value) {
  DerNode set;
  TORNELL_TRY(DerSplit(rdn, set));
  DerRun atv;
  // An empty SET yields kDerMissing rather than the lookup's own status; further pairs in a
  // multi-valued SET are never read.
  if (DerChildAt(set, 0, atv) != kStatusOk) return kDerMissing;
  DerNode pair;
  TORNELL_TRY(DerSplit(atv, pair));
  if (pair.count < 2) return kDerMissing;
  ChildCursor cursor(pair);
  TORNELL_TRY(cursor.Take(type));
  return cursor.Take(value);
}

// The certificate's shape by RFC 5280's ASN.1, checked before any field is
// read: a field of another tag, a field missing or one past the last refuses
// the certificate (446), as openssl's decoder does. The readers below take
// fields by position and would otherwise read past such a fault.
namespace shape {

constexpr int kTagBoolean = 0x01;
constexpr int kTagInteger = 0x02;
constexpr int kTagBitString = 0x03;
constexpr int kTagOctetString = 0x04;
constexpr int kTagOid = 0x06;
constexpr int kTagUtcTime = 0x17;
constexpr int kTagGeneralizedTime = 0x18;
constexpr int kTagSequence = 0x30;
constexpr int kTagSet = 0x31;

// The next element of a run, which must be of the tag given; 447 when the
// run has ended, as the field readers answer for a field missing.
int Take(DerRun& run, int tag, DerPiece& piece) {
  // An exhausted run returns kDerMissing before NextElement is tried, so a missing field and a
  // wrongly tagged one get different statuses.
  if (run.Empty()) return kDerMissing;
  TORNELL_TRY(NextElement(run, piece));
  return piece.tag == tag ? kStatusOk : kDerMalformed;
}

// The next element when it has the tag given; nothing taken otherwise.
bool TakeIf(DerRun& run, int tag, DerPiece& piece) {
  // Compares only the first identifier octet, so the tag must be single-byte; a failed NextElement
  // also answers false.
  if (run.Empty() || run.at[0] != tag) return false;
  return NextElement(run, piece) == kStatusOk;
}

// Used after the last expected field: any leftover element in the run makes the structure
// malformed.
int End(DerRun run) { return run.Empty() ? kStatusOk : kDerMalformed; }

// An INTEGER in its shortest form, as openssl's reader insists.
int Integer(DerRun& run) {
  DerPiece piece;
  TORNELL_TRY(Take(run, kTagInteger, piece));
  const DerRun v = piece.content;
  if (v.Empty()) return kDerMalformed;
  // Example: content 00 7F is padded because the 00 adds nothing, while 00 80 is not; likewise FF
  // 80 is padded and FF 7F is not.
  const bool padded = v.Size() > 1 && ((v.at[0] == 0x00 && (v.at[1] & 0x80) == 0) ||
                                       (v.at[0] == 0xFF && (v.at[1] & 0x80) != 0));
  return padded ? kDerMalformed : kStatusOk;
}

// An OBJECT IDENTIFIER whose arcs are whole and minimal.
int Oid(DerRun& run) {
  DerPiece piece;
  TORNELL_TRY(Take(run, kTagOid, piece));
  const DerRun v = piece.content;
  // A final byte with 0x80 set leaves the last arc unfinished. In the loop, an arc that starts
  // with 0x80 carries a leading zero group, e.g. 80 01 for arc 1.
  if (v.Empty() || (v.end[-1] & 0x80) != 0) return kDerMalformed;
  for (const uint8_t* at = v.at; at < v.end; ++at) {
    const bool arcStart = at == v.at || (at[-1] & 0x80) == 0;
    if (arcStart && *at == 0x80) return kDerMalformed;
  }
  return kStatusOk;
}

// A BIT STRING with its unused-bits count, none when it holds no bits.
int BitString(DerRun& run) {
  DerPiece piece;
  TORNELL_TRY(Take(run, kTagBitString, piece));
  const DerRun v = piece.content;
  // The first content byte is the unused-bits count, 0 to 7. Content 00 alone is an empty string,
  // while 03 alone would claim unused bits of a byte that is not there.
  if (v.Empty() || v.at[0] > 7 || (v.Size() == 1 && v.at[0] != 0)) return kDerMalformed;
  return kStatusOk;
}

// AlgorithmIdentifier: the OID and at most one parameters element.
int Algorithm(DerRun& run) {
  DerPiece seq, piece;
  TORNELL_TRY(Take(run, kTagSequence, seq));
  DerRun fields = seq.content;
  TORNELL_TRY(Oid(fields));
  // Parameters may be any single element of any tag; a second element fails End.
  if (!fields.Empty()) TORNELL_TRY(NextElement(fields, piece));
  return End(fields);
}

// Name: a SEQUENCE OF non-empty SETs of type-and-value pairs.
int Name(DerRun& run) {
  DerPiece name, rdn, atv, piece;
  TORNELL_TRY(Take(run, kTagSequence, name));
  // An empty name SEQUENCE passes, but each SET inside it must hold at least one pair.
  for (DerRun rdns = name.content; !rdns.Empty();) {
    TORNELL_TRY(Take(rdns, kTagSet, rdn));
    if (rdn.content.Empty()) return kDerMalformed;
    for (DerRun atvs = rdn.content; !atvs.Empty();) {
      TORNELL_TRY(Take(atvs, kTagSequence, atv));
      DerRun pair = atv.content;
      TORNELL_TRY(Oid(pair));
      // A pair with only its OID gives kDerMissing; the value may carry any tag.
      if (pair.Empty()) return kDerMissing;
      TORNELL_TRY(NextElement(pair, piece));
      TORNELL_TRY(End(pair));
    }
  }
  return kStatusOk;
}

bool Digits(const uint8_t* at, int n) {
  for (int i = 0; i < n; ++i) {
    if (at[i] < '0' || at[i] > '9') return false;
  }
  return true;
}

// Two ASCII digits as a number; callers have already checked them with Digits.
int Two(const uint8_t* at) { return (at[0] - '0') * 10 + (at[1] - '0'); }

// A time as RFC 5280 has it in DER: YYMMDDHHMMSSZ or YYYYMMDDHHMMSSZ, in UTC,
// with seconds; any other form (no seconds, an offset, fractions) has no
// reading here.
int Time(DerRun& run) {
  if (run.Empty()) return kDerMissing;
  DerPiece time;
  TORNELL_TRY(NextElement(run, time));
  const int yearDigits = time.tag == kTagUtcTime ? 2 : time.tag == kTagGeneralizedTime ? 4 : 0;
  const int n = time.content.Length();
  // UTCTime content is 13 characters (2 year digits, 10 more digits, Z) and GeneralizedTime 15;
  // e.g. 250101120000Z passes the length test.
  if (yearDigits == 0 || n != yearDigits + 11) return kDerMalformed;
  const uint8_t* at = time.content.at;
  if (!Digits(at, n - 1) || at[n - 1] != 'Z') return kDerMalformed;
  // Two-digit years pivot at 50: 49 is read as 2049 and 50 as 1950.
  const int year = yearDigits == 2 ? Two(at) + (Two(at) < 50 ? 2000 : 1900) : Two(at) * 100 + Two(at + 2);
  const uint8_t* fields = at + yearDigits;
  const int month = Two(fields), day = Two(fields + 2);
  if (month < 1 || month > 12) return kDerMalformed;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian leap rule: 2000 is a leap year and 1900 is not, so 19000229000000Z as
  // GeneralizedTime is refused.
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  // Seconds above 59 are refused, so a leap second of 60 fails.
  const bool valid = day >= 1 && day <= days && Two(fields + 4) <= 23 && Two(fields + 6) <= 59 && Two(fields + 8) <= 59;
  return valid ? kStatusOk : kDerMalformed;
}

int Extension(DerRun& run) {
  DerPiece ext, piece;
  TORNELL_TRY(Take(run, kTagSequence, ext));
  DerRun fields = ext.content;
  TORNELL_TRY(Oid(fields));
  // The critical flag is optional; when present, its content must be exactly one byte, and that
  // byte's value is not checked here.
  if (TakeIf(fields, kTagBoolean, piece) && piece.content.Size() != 1) return kDerMalformed;
  TORNELL_TRY(Take(fields, kTagOctetString, piece));
  return End(fields);
}

int Validity(DerRun& run) {
  DerPiece validity;
  TORNELL_TRY(Take(run, kTagSequence, validity));
  DerRun times = validity.content;
  TORNELL_TRY(Time(times));
  TORNELL_TRY(Time(times));
  return End(times);
}

int PublicKeyInfo(DerRun& run) {
  DerPiece spki;
  TORNELL_TRY(Take(run, kTagSequence, spki));
  DerRun key = spki.content;
  TORNELL_TRY(Algorithm(key));
  TORNELL_TRY(BitString(key));
  return End(key);
}

// [3] EXPLICIT Extensions, a SEQUENCE of one or more.
int Extensions(const DerPiece& wrapper) {
  DerRun inner = wrapper.content;
  DerPiece list;
  TORNELL_TRY(Take(inner, kTagSequence, list));
  TORNELL_TRY(End(inner));
  // An empty extension list inside [3] is refused.
  if (list.content.Empty()) return kDerMalformed;
  for (DerRun extensions = list.content; !extensions.Empty();) TORNELL_TRY(Extension(extensions));
  return kStatusOk;
}

int Tbs(DerRun& run) {
  DerPiece tbs, piece;
  TORNELL_TRY(Take(run, kTagSequence, tbs));
  DerRun fields = tbs.content;
  // The version is accepted only in its explicit [0] wrapper, which must hold exactly one minimal
  // INTEGER.
  if (TakeIf(fields, 0xA0, piece)) {
    DerRun version = piece.content;
    TORNELL_TRY(Integer(version));
    TORNELL_TRY(End(version));
  }
  TORNELL_TRY(Integer(fields));
  TORNELL_TRY(Algorithm(fields));
  TORNELL_TRY(Name(fields));
  TORNELL_TRY(Validity(fields));
  TORNELL_TRY(Name(fields));
  TORNELL_TRY(PublicKeyInfo(fields));
  // The unique identifiers, implicitly tagged, in either tag form.
  if (!TakeIf(fields, 0x81, piece)) (void)TakeIf(fields, 0xA1, piece);
  if (!TakeIf(fields, 0x82, piece)) (void)TakeIf(fields, 0xA2, piece);
  // Extensions are optional; anything left after them fails End.
  if (TakeIf(fields, 0xA3, piece)) TORNELL_TRY(Extensions(piece));
  return End(fields);
}

}  // namespace shape

}  // namespace

// The Certificate SEQUENCE must hold tbsCertificate, signatureAlgorithm and signatureValue with
// nothing after them; bytes following the certificate element itself are not examined.
int CheckCertificateShape(DerRun bytes) {
  DerPiece cert;
  DerRun outer = bytes;
  TORNELL_TRY(shape::Take(outer, shape::kTagSequence, cert));
  DerRun fields = cert.content;
  TORNELL_TRY(shape::Tbs(fields));
  TORNELL_TRY(shape::Algorithm(fields));
  TORNELL_TRY(shape::BitString(fields));
  return shape::End(fields);
}

// The OID is required. When a second child exists, it is kept as the parameters' bytes, and
// children past the second are not read.
int ReadAlgorithmIdentifier(DerRun bytes, AlgorithmIdentifier& out) {
  DerNode node;
  TORNELL_TRY(DerSplit(bytes, node));
  TORNELL_TRY(OidAt(node, 0, out.oid));
  DerRun parameters;
  if (DerChildAt(node, 1, parameters) == kStatusOk) TORNELL_TRY(out.parameters.Set(parameters.at, parameters.Length()));
  return kStatusOk;
}

// The child after the OID is either the critical BOOLEAN (tag 0x01) or already the extnValue.
// critical is reset first so an absent flag reads as 0, and any nonzero first byte reads as 1.
int ReadExtension(DerRun bytes, CertificateExtension& ext) {
  DerNode node;
  TORNELL_TRY(DerSplit(bytes, node));
  TORNELL_TRY(OidAt(node, 0, ext.extnId));
  ext.critical = 0;
  DerRun value;
  TORNELL_TRY(DerChildAt(node, 1, value));
  if (value.at[0] == 0x01) {
    DerRun flag;
    TORNELL_TRY(DerContentAt(value, flag));
    ext.critical = !flag.Empty() && flag.at[0] != 0 ? 1 : 0;
    TORNELL_TRY(DerChildAt(node, 2, value));
  }
  return ext.extnValue.Set(value.at, value.Length());
}

// Exactly two children are required. The key algorithm name derived from the OID picks the reader;
// for any other algorithm only algorithm.oid is filled, and the call succeeds.
int ReadSubjectPublicKeyInfo(DerRun bytes, SubjectPublicKeyInfo& info) {
  DerNode node;
  TORNELL_TRY(DerSplit(bytes, node));
  if (node.count != 2) return kDerMissing;
  ChildCursor cursor(node);
  DerRun algorithmBytes, bitString;
  TORNELL_TRY(cursor.Take(algorithmBytes));
  TORNELL_TRY(cursor.Take(bitString));
  DerNode algorithm;
  TORNELL_TRY(DerSplit(algorithmBytes, algorithm));
  TORNELL_TRY(OidAt(algorithm, 0, info.algorithm.oid));
  const char* name = info.KeyAlgorithmName();
  if (std::strcmp(name, "RSA") == 0) return ReadSpkiRsa(bitString, info);
  if (std::strcmp(name, "DSA") == 0) return ReadSpkiDsa(bitString, algorithm, info);
  if (std::strcmp(name, "IdEcPublicKey") == 0) return ReadSpkiEc(bitString, algorithm, info);
  return kStatusOk;
}

int ReadDistinguishedName(DerRun bytes, ByteString& text) {
  DerNode root;
  TORNELL_TRY(DerSplit(bytes, root));
  // A failure in the checking pass below therefore leaves the text empty, while a failure while
  // writing leaves the pairs already appended.
  TORNELL_TRY(text.Clear());
  // The whole structure is checked before any text is written, as the pair
  // list was collected first; the first attributes found are kept for the text.
  constexpr int kKept = 16;
  // These hold the pairs found by the checking pass for the first kKept relative names, so the
  // writing pass need not parse them again; later names are parsed a second time.
  DerRun types[kKept], values[kKept];
  ChildCursor check(root);
  DerRun rdn, type, value;
  for (int i = 0; check.Take(rdn) == kStatusOk; ++i) {
    // Names are sorted when compared: a bound before any of that work.
    if (i >= kMaxNameParts) return kDerMalformed;
    TORNELL_TRY(FirstAttribute(rdn, type, value));
    TORNELL_TRY(DerOidCheckAt(type));
    if (i < kKept) {
      types[i] = type;
      values[i] = value;
    }
  }
  ChildCursor cursor(root);
  ByteString oid;
  for (int i = 0; cursor.Take(rdn) == kStatusOk; ++i) {
    if (i < kKept) {
      type = types[i];
      value = values[i];
    } else {
      TORNELL_TRY(FirstAttribute(rdn, type, value));
    }
    // Every pair goes through AppendDnPair, which is the only writer of the text here.
    TORNELL_TRY(DerOidTextAt(type, oid));
    TORNELL_TRY(X509Codec::AppendDnPair(oid, value.at, value.Length(), text));
  }
  return kStatusOk;
}

// Fields are taken by position in TBSCertificate order. The version is read only when the first
// field is constructed; otherwise that field is already the serial, and tbs.version keeps its
// previous value.
int ReadTbsCertificate(DerRun bytes, TbsCertificate& tbs) {
  DerNode node;
  TORNELL_TRY(DerSplit(bytes, node));
  ChildCursor cursor(node);
  DerRun field;
  TORNELL_TRY(cursor.Take(field));
  if (IsConstructed(field)) {
    DerNode version;
    TORNELL_TRY(DerSplit(field, version));
    DerRun value;
    TORNELL_TRY(DerChildAt(version, 0, value));
    TORNELL_TRY(DerIntAt(value, tbs.version));
    TORNELL_TRY(cursor.Take(field));
  }
  // The serial is kept both as its encoded element and, after Clear, as hex text of the bytes
  // DerIntegerBytesAt returns.
  TORNELL_TRY(tbs.serialNumberEncoded.Set(field.at, field.Length()));
  TORNELL_TRY(tbs.serialNumber.Clear());
  ByteString serial;
  TORNELL_TRY(DerIntegerBytesAt(field, serial));
  TORNELL_TRY(tbs.serialNumber.AppendHex(serial.Data(), serial.Length()));

  TORNELL_TRY(cursor.Take(field));
  TORNELL_TRY(ReadAlgorithmIdentifier(field, tbs.signature));

  TORNELL_TRY(cursor.Take(field));
  TORNELL_TRY(tbs.issuerEncoded.Set(field.at, field.Length()));
  TORNELL_TRY(ReadDistinguishedName(field, tbs.issuer));

  TORNELL_TRY(cursor.Take(field));
  DerNode validity;
  TORNELL_TRY(DerSplit(field, validity));
  TORNELL_TRY(TimeAt(validity, 0, tbs.notBefore));
  TORNELL_TRY(TimeAt(validity, 1, tbs.notAfter));

  TORNELL_TRY(cursor.Take(field));
  TORNELL_TRY(tbs.subjectEncoded.Set(field.at, field.Length()));
  TORNELL_TRY(ReadDistinguishedName(field, tbs.subject));

  TORNELL_TRY(cursor.Take(field));
  // The SPKI's content octets are stored before the key itself is decoded.
  TORNELL_TRY(DerContentAt(field, tbs.subjectPublicKeyInfoContent));
  TORNELL_TRY(ReadSubjectPublicKeyInfo(field, tbs.subjectPublicKeyInfo));

  // Unique IDs are skipped, and a [3] element is read as extensions. The first other element, or
  // the end of the extensions, ends the loop, and nothing after it is read.
  while (cursor.Take(field) == kStatusOk) {
    if (IsUniqueId(field.at[0])) continue;
    if (field.at[0] == 0xA3) TORNELL_TRY(ReadExtensions(field, tbs));
    break;
  }
  return kStatusOk;
}

int ReadCertificate(DerRun bytes, X509Certificate& cert, bool fullAlgorithm) {
  // Inputs over kMaxCertificateBytes are refused before any parsing.
  if (bytes.Size() > size_t(kMaxCertificateBytes)) return kDerMalformed;
  // Incomplete bytes answer as the readers always have.
  if (DerElementLength(bytes.at, bytes.Size()) != 0) TORNELL_TRY(CheckCertificateShape(bytes));
  DerNode node;
  TORNELL_TRY(DerSplit(bytes, node));
  // More than three children pass this test, but only the first three are taken.
  if (node.count < 3) return kDerMissing;
  ChildCursor cursor(node);
  DerRun tbs, algorithm, signature;
  TORNELL_TRY(cursor.Take(tbs));
  TORNELL_TRY(cursor.Take(algorithm));
  TORNELL_TRY(cursor.Take(signature));
  // The TBS element's bytes are kept as they arrived, since they are what the signature covers.
  TORNELL_TRY(cert.tbsEncoded.Set(tbs.at, tbs.Length()));
  TORNELL_TRY(ReadTbsCertificate(tbs, cert.tbs));
  if (fullAlgorithm) {
    TORNELL_TRY(ReadAlgorithmIdentifier(algorithm, cert.signatureAlgorithm));
    return DerContentAt(signature, cert.signatureValue);
  }
  // Without fullAlgorithm, only the OID is read, and the record's parameters stay as they were.
  DerNode identifier;
  TORNELL_TRY(DerSplit(algorithm, identifier));
  TORNELL_TRY(OidAt(identifier, 0, cert.signatureAlgorithm.oid));
  return DerBitStringAt(signature, cert.signatureValue);
}

}  // namespace tornell::pki::walk
