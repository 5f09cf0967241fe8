/*
 * Reads a DER X.509 certificate into an X509Certificate record by splitting each nested level into
 * a tree of DerElement nodes and taking fields by position. ParseTbsCertificate walks the TBS
 * children in order. It hands names to DecodeName, the key to ParseSubjectPublicKeyInfo and its
 * per-algorithm helpers, and the [3] block to ParseExtensions. DecodeCertificate runs ReadTbsPart
 * and then ReadSignaturePart on one node. TreeForms keeps that node and record as members, so its
 * constructor reads the TBS once and each Read redoes only the signature part. FirstDifference
 * compares two records in a fixed field order and names the first field that differs.
 */
#include "TreeCertificateReader.h"

#include <cstring>

#include <tornell/core/base/Status.h>
#include <tornell/pki/der/DerStatus.h>
#include <tornell/pki/x509/DerChildren.h>
#include <tornell/pki/x509/X509Codec.h>

namespace treereader {

using namespace tornell;
using namespace tornell::pki;
using tornell::pki::detail::ChildAt;
using tornell::pki::detail::ContentOf;
using tornell::pki::detail::LoadSplit;
using tornell::pki::detail::OidOf;
using tornell::pki::detail::SplitChildAt;

namespace {

// Splits node and returns its first child; a node with no children yields kDerMissing, so on
// success callers may dereference first.
int SplitFirst(DerElement& node, DerElement*& first) {
  TORNELL_TRY(node.SplitChildren());
  first = node.firstChild;
  return first == nullptr ? kDerMissing : kStatusOk;
}

// Takes the content of child i as raw time text, without checking its tag, and converts it with
// TimeToText; for example "491231235959Z" becomes "20491231235959".
int TimeOf(const DerElement& node, int i, ByteString& text) {
  ByteString time;
  TORNELL_TRY(ContentOf(node, i, time));
  return X509Codec::TimeToText(time, text);
}

// Context tags [1] and [2], primitive or constructed, as carried by the optional issuer and
// subject unique IDs; ParseTbsCertificate steps over them to reach [3].
bool IsUniqueId(int tag) { return tag == 0x81 || tag == 0x82 || tag == 0xA1 || tag == 0xA2; }

// The OID must be in child 0. Parameters take the whole encoded second child (for example "0500")
// and are left as they were when there is no second child, so a reused record must be cleared
// first.
int ParseAlgorithmIdentifier(const ByteString& element, AlgorithmIdentifier& out) {
  DerElement node;
  TORNELL_TRY(LoadSplit(node, element));
  TORNELL_TRY(OidOf(node, 0, out.oid));
  if (node.childCount >= 2) TORNELL_TRY(out.parameters.Assign(node.Child(1)->body.output));
  return kStatusOk;
}

// critical starts at 0. Only when child 1 is a BOOLEAN (tag 0x01) is its first content byte read,
// any nonzero byte giving 1, and the value then moves to child 2. extnValue keeps the whole OCTET
// STRING element, tag and length included. An extension with only an OID, or with a BOOLEAN and
// nothing after it, fails in ChildAt.
int ParseExtension(const ByteString& element, CertificateExtension& ext) {
  DerElement node;
  TORNELL_TRY(LoadSplit(node, element));
  TORNELL_TRY(OidOf(node, 0, ext.extnId));
  ext.critical = 0;
  DerElement* value = nullptr;
  TORNELL_TRY(ChildAt(node, 1, value));
  if (value->tag == 0x01) {
    ByteString flag;
    TORNELL_TRY(value->body.ReadElement(0, flag));
    ext.critical = flag.ByteAt(0) != 0 ? 1 : 0;
    TORNELL_TRY(ChildAt(node, 2, value));
  }
  return ext.extnValue.Assign(value->body.output);
}

// The wrapper is the [3] tag, and its child 0 is the SEQUENCE with one element per extension. Each
// extension's bytes are added before it is parsed, so after a parse failure extensionsEncoded
// holds one entry more than extensions.
int ParseExtensions(DerElement& wrapper, TbsCertificate& tbs) {
  TORNELL_TRY(wrapper.SplitChildren());
  DerElement* list = nullptr;
  TORNELL_TRY(SplitChildAt(wrapper, 0, list));
  for (DerElement* e = list->firstChild; e != nullptr; e = e->nextSibling) {
    TORNELL_TRY(tbs.extensionsEncoded.Add(e->body.output.Data(), e->body.output.Length()));
    CertificateExtension ext;
    TORNELL_TRY(ParseExtension(e->body.output, ext));
    TORNELL_TRY(tbs.extensions.Append(ext));
  }
  return kStatusOk;
}

// The bit string's bytes, without the unused-bits byte, are parsed again as DER; with fewer than
// two children the call succeeds and n and e keep what they held.
int ParseSpkiRsa(const DerElement& node, SubjectPublicKeyInfo& info) {
  DerElement* bitString = nullptr;
  TORNELL_TRY(ChildAt(node, 1, bitString));
  ByteString bits;
  TORNELL_TRY(bitString->body.ReadBitString(0, bits));
  DerElement key;
  TORNELL_TRY(LoadSplit(key, bits));
  if (key.childCount < 2) return kStatusOk;
  TORNELL_TRY(ContentOf(key, 0, info.Rsa().n));
  return ContentOf(key, 1, info.Rsa().e);
}

// p, q and g come from the algorithm's second child, split as a SEQUENCE that must hold at least
// three elements. y is then read from the bit string's bytes, which are loaded into a DerWriter so
// they can be read as an element.
int ParseSpkiDsa(const DerElement& node, const DerElement& algorithm, SubjectPublicKeyInfo& info) {
  DerElement* params = nullptr;
  TORNELL_TRY(SplitChildAt(algorithm, 1, params));
  if (params->childCount < 3) return kDerMissing;
  TORNELL_TRY(ContentOf(*params, 0, info.Dsa().p));
  TORNELL_TRY(ContentOf(*params, 1, info.Dsa().q));
  TORNELL_TRY(ContentOf(*params, 2, info.Dsa().g));
  DerElement* bitString = nullptr;
  TORNELL_TRY(ChildAt(node, 1, bitString));
  DerWriter bits;
  TORNELL_TRY(bitString->body.ReadBitString(0, bits.output));
  return bits.ReadElement(0, info.Dsa().y);
}

// The parameters element's body goes whole to ParseEcParameters, and its status is returned
// unchanged on failure; the bit string's bytes become the public point.
int ParseSpkiEc(const DerElement& node, const DerElement& algorithm, SubjectPublicKeyInfo& info) {
  DerElement* params = nullptr;
  TORNELL_TRY(ChildAt(algorithm, 1, params));
  TORNELL_TRY(X509Codec::ParseEcParameters(params->body.output.Data(), params->body.output.Length(), info.Ec()));
  DerElement* bitString = nullptr;
  TORNELL_TRY(ChildAt(node, 1, bitString));
  ByteString point;
  TORNELL_TRY(bitString->body.ReadBitString(0, point));
  return info.Ec().SetPublicPoint(point);
}

// Exactly two children, the algorithm and the bit string, are required. The key-algorithm name
// picks the RSA, DSA or EC reader; any other algorithm succeeds with only the OID stored, and
// algorithm.parameters is not set here.
int ParseSubjectPublicKeyInfo(const ByteString& element, SubjectPublicKeyInfo& info) {
  DerElement node;
  TORNELL_TRY(LoadSplit(node, element));
  if (node.childCount != 2) return kDerMissing;
  DerElement* algorithm = node.firstChild;
  TORNELL_TRY(algorithm->SplitChildren());
  TORNELL_TRY(OidOf(*algorithm, 0, info.algorithm.oid));
  const ByteString name(info.KeyAlgorithmName());
  if (name.Equals("RSA")) return ParseSpkiRsa(node, info);
  if (name.Equals("DSA")) return ParseSpkiDsa(node, *algorithm, info);
  if (name.Equals("IdEcPublicKey")) return ParseSpkiEc(node, *algorithm, info);
  return kStatusOk;
}

// Fields are found by position. When child 0 is constructed it is the [0] version wrapper, and k
// becomes 1, shifting every later index; otherwise version keeps its prior value. Example: with
// "a003020102" first, version is 2 and the serial is child 1.
int ParseTbsCertificate(const ByteString& element, TbsCertificate& tbs) {
  DerElement node;
  TORNELL_TRY(LoadSplit(node, element));
  DerElement* first = nullptr;
  TORNELL_TRY(ChildAt(node, 0, first));
  int k = 0;
  if (first->IsConstructed()) {
    TORNELL_TRY(first->SplitChildren());
    DerElement* value = nullptr;
    TORNELL_TRY(ChildAt(*first, 0, value));
    TORNELL_TRY(value->body.ReadInt(0, tbs.version));
    k = 1;
  }
  DerElement* field = nullptr;
  TORNELL_TRY(ChildAt(node, k, field));
  // Both forms of the serial are kept: the whole INTEGER element (for example "020300ff01") and
  // the hex of its integer bytes ("ff01"). The hex is cleared first so a reused record does not
  // accumulate digits.
  TORNELL_TRY(tbs.serialNumberEncoded.Assign(field->body.output));
  TORNELL_TRY(tbs.serialNumber.Clear());
  ByteString serial;
  TORNELL_TRY(field->body.ReadIntegerBytes(0, serial));
  TORNELL_TRY(tbs.serialNumber.AppendHex(serial.Data(), serial.Length()));
  TORNELL_TRY(ChildAt(node, k + 1, field));
  TORNELL_TRY(ParseAlgorithmIdentifier(field->body.output, tbs.signature));
  TORNELL_TRY(ChildAt(node, k + 2, field));
  TORNELL_TRY(tbs.issuerEncoded.Assign(field->body.output));
  TORNELL_TRY(DecodeName(field->body.output, tbs.issuer));
  // Validity is split so TimeOf can reach notBefore and notAfter as its children 0 and 1.
  TORNELL_TRY(SplitChildAt(node, k + 3, field));
  TORNELL_TRY(TimeOf(*field, 0, tbs.notBefore));
  TORNELL_TRY(TimeOf(*field, 1, tbs.notAfter));
  TORNELL_TRY(ChildAt(node, k + 4, field));
  TORNELL_TRY(DecodeName(field->body.output, tbs.subject));
  TORNELL_TRY(ChildAt(node, k + 5, field));
  // Keeps the key info's content without its own header; in the codec tests a 44-byte element
  // gives 42 bytes.
  TORNELL_TRY(field->body.ReadElement(0, tbs.subjectPublicKeyInfoContent));
  TORNELL_TRY(ParseSubjectPublicKeyInfo(field->body.output, tbs.subjectPublicKeyInfo));
  // Unique IDs after the key are skipped, and only a [3] that follows them is parsed; any other
  // tag, such as [4], ends reading with success and no extensions.
  DerElement* optional = field->nextSibling;
  while (optional != nullptr && IsUniqueId(optional->tag)) optional = optional->nextSibling;
  if (optional != nullptr && optional->tag == 0xA3) TORNELL_TRY(ParseExtensions(*optional, tbs));
  return kStatusOk;
}

// Compares the fields of every key kind regardless of the algorithm, so two records match only
// when all of them agree.
bool SameKey(const SubjectPublicKeyInfo& a, const SubjectPublicKeyInfo& b) {
  return a.algorithm.oid.Equals(b.algorithm.oid) && a.algorithm.parameters.Equals(b.algorithm.parameters) &&
         a.Rsa().n.Equals(b.Rsa().n) && a.Rsa().e.Equals(b.Rsa().e) && a.Dsa().p.Equals(b.Dsa().p) &&
         a.Dsa().q.Equals(b.Dsa().q) && a.Dsa().g.Equals(b.Dsa().g) && a.Dsa().y.Equals(b.Dsa().y) &&
         a.Ec().curveIndex == b.Ec().curveIndex && a.Ec().X.Equals(b.Ec().X) && a.Ec().Y.Equals(b.Ec().Y);
}

}  // namespace

// Each RDN set contributes its first AttributeTypeAndValue, whose type must be followed by a
// value. pairs alternates the OID text with the value's whole encoded element, and DnPairsToText
// turns the list into text such as "CN=name". A name with no RDNs leaves text cleared and passes
// an empty list.
int DecodeName(const ByteString& name, ByteString& text) {
  DerElement root;
  TORNELL_TRY(root.body.output.Assign(name));
  TORNELL_TRY(root.SplitChildren());
  TORNELL_TRY(text.Clear());
  StringList pairs;
  for (DerElement* rdn = root.firstChild; rdn != nullptr; rdn = rdn->nextSibling) {
    DerElement* atv = nullptr;
    TORNELL_TRY(SplitFirst(*rdn, atv));
    DerElement* type = nullptr;
    TORNELL_TRY(SplitFirst(*atv, type));
    if (type->nextSibling == nullptr) return kDerMissing;
    ByteString oid;
    TORNELL_TRY(type->body.ReadOid(0, oid));
    TORNELL_TRY(pairs.Add(oid.Data(), oid.Length()));
    const ByteString& value = type->nextSibling->body.output;
    TORNELL_TRY(pairs.Add(value.Data(), value.Length()));
  }
  return X509Codec::DnPairsToText(pairs, text);
}

namespace {

// Splits the certificate and reads its TBS part, the same in both forms.
int ReadTbsPart(DerElement& node, const void* data, int length, X509Certificate& cert) {
  // Fewer than three top-level children fail before any TBS field is touched; tbsEncoded keeps the
  // whole TBS element.
  TORNELL_TRY(LoadSplit(node, data, length));
  if (node.childCount < 3) return kDerMissing;
  TORNELL_TRY(cert.tbsEncoded.Assign(node.firstChild->body.output));
  return ParseTbsCertificate(node.firstChild->body.output, cert.tbs);
}

// The signature algorithm and value, where the forms differ.
int ReadSignaturePart(DerElement& node, X509Certificate& cert, bool fullAlgorithm) {
  // Relies on ReadTbsPart having succeeded, which guarantees both siblings exist. The full form
  // keeps the algorithm's parameters and the bit string's whole content, unused-bits byte included
  // ("00abcd"). The other form keeps only the OID and the bits without that byte ("abcd").
  DerElement* algorithm = node.firstChild->nextSibling;
  DerElement* signature = algorithm->nextSibling;
  if (fullAlgorithm) {
    TORNELL_TRY(ParseAlgorithmIdentifier(algorithm->body.output, cert.signatureAlgorithm));
    return signature->body.ReadElement(0, cert.signatureValue);
  }
  // This split changes the algorithm node in place, and in TreeForms that node persists between
  // Read calls.
  TORNELL_TRY(algorithm->SplitChildren());
  TORNELL_TRY(OidOf(*algorithm, 0, cert.signatureAlgorithm.oid));
  return signature->body.ReadBitString(0, cert.signatureValue);
}

}  // namespace

int DecodeCertificate(const void* data, int length, X509Certificate& cert, bool fullAlgorithm) {
  DerElement node;
  TORNELL_TRY(ReadTbsPart(node, data, length, cert));
  return ReadSignaturePart(node, cert, fullAlgorithm);
}

// node_ and cert_ are declared before tbsStatus_, so both are constructed before this initializer
// runs ReadTbsPart on them; reordering the members would break that.
TreeForms::TreeForms(const void* data, int length) : tbsStatus_(ReadTbsPart(node_, data, length, cert_)) {}

int TreeForms::Read(bool fullAlgorithm) {
  // A TBS failure is returned from every Read without touching the signature fields.
  if (tbsStatus_ != kStatusOk) return tbsStatus_;
  // As a fresh record: the other form's signature fields are not left behind.
  cert_.signatureAlgorithm.oid.Clear();
  // Needed because the short form never sets parameters, and ParseAlgorithmIdentifier leaves them
  // alone when they are absent.
  cert_.signatureAlgorithm.parameters.Clear();
  cert_.signatureValue.Clear();
  return ReadSignaturePart(node_, cert_, fullAlgorithm);
}

// Checks run from the whole TBS bytes down to the decoded fields and then the outer signature, so
// any difference inside the TBS is first reported as "tbsEncoded".
const char* FirstDifference(const X509Certificate& a, const X509Certificate& b) {
  const TbsCertificate& s = a.tbs;
  const TbsCertificate& t = b.tbs;
  if (!a.tbsEncoded.Equals(b.tbsEncoded)) return "tbsEncoded";
  if (s.version != t.version) return "version";
  if (!s.serialNumberEncoded.Equals(t.serialNumberEncoded)) return "serialNumberEncoded";
  if (!s.serialNumber.Equals(t.serialNumber)) return "serialNumber";
  if (!s.signature.oid.Equals(t.signature.oid)) return "signature";
  if (!s.signature.parameters.Equals(t.signature.parameters)) return "signature parameters";
  if (!s.issuer.Equals(t.issuer)) return "issuer";
  if (!s.issuerEncoded.Equals(t.issuerEncoded)) return "issuerEncoded";
  if (!s.notBefore.Equals(t.notBefore)) return "notBefore";
  if (!s.notAfter.Equals(t.notAfter)) return "notAfter";
  if (!s.subject.Equals(t.subject)) return "subject";
  if (!s.subjectPublicKeyInfoContent.Equals(t.subjectPublicKeyInfoContent)) return "subjectPublicKeyInfoContent";
  if (!SameKey(s.subjectPublicKeyInfo, t.subjectPublicKeyInfo)) return "subjectPublicKeyInfo";
  if (s.extensionsEncoded.Count() != t.extensionsEncoded.Count()) return "extensionsEncoded count";
  for (int i = 0; i < s.extensionsEncoded.Count(); ++i) {
    // Lengths are compared first, so memcmp only runs on equal lengths and never reads past the
    // shorter entry.
    if (s.extensionsEncoded.EntryLength(i) != t.extensionsEncoded.EntryLength(i) ||
        std::memcmp(s.extensionsEncoded.Get(i), t.extensionsEncoded.Get(i),
                    size_t(s.extensionsEncoded.EntryLength(i))) != 0) {
      return "extensionsEncoded";
    }
  }
  // Count and Get are called through non-const references obtained by const_cast; the entries are
  // only read.
  auto& se = const_cast<PtrList<CertificateExtension>&>(s.extensions);
  auto& te = const_cast<PtrList<CertificateExtension>&>(t.extensions);
  if (se.Count() != te.Count()) return "extensions count";
  for (int i = 0; i < se.Count(); ++i) {
    const CertificateExtension* x = se.Get(i);
    const CertificateExtension* y = te.Get(i);
    // A null entry on either side is reported rather than dereferenced.
    if (x == nullptr || y == nullptr) return "extension missing";
    if (!x->extnId.Equals(y->extnId) || x->critical != y->critical || !x->extnValue.Equals(y->extnValue)) {
      return "extension";
    }
  }
  if (!a.signatureAlgorithm.oid.Equals(b.signatureAlgorithm.oid)) return "signatureAlgorithm";
  if (!a.signatureAlgorithm.parameters.Equals(b.signatureAlgorithm.parameters)) return "signatureAlgorithm parameters";
  if (!a.signatureValue.Equals(b.signatureValue)) return "signatureValue";
  return "";
}

}  // namespace treereader
