// The messages the client sends: AS-REQ and TGS-REQ with their body and
// PA-DATA, the AP-REQ with its authenticator, and the GSS-API token.
#include <cstring>

#include <tornell/core/base/Status.h>
#include <tornell/net/kerberos/KerberosClient.h>
#include <tornell/net/kerberos/KerberosMessages.h>
#include <tornell/net/kerberos/KerberosPrimitives.h>
#include <tornell/pki/der/DerWriter.h>

namespace tornell {

using namespace net;

namespace {

// Protocol and type numbers written into the messages; the key usage numbers go to EncryptData, so
// the AS timestamp, the authenticator inside a TGS-REQ and a plain AP-REQ authenticator are each
// encrypted under a different usage.
constexpr int kPvno = 5;
constexpr int kApReqType = 14;
constexpr int kNameTypeUnknown = 0;
constexpr int kNameTypePrincipal = 1;
constexpr int kNameTypeService = 2;
constexpr int kPaTgsReq = 1;
constexpr int kPaEncTimestamp = 2;
constexpr int kUsagePaEncTimestamp = 1;
constexpr int kUsageTgsAuthenticator = 7;
constexpr int kUsageApAuthenticator = 11;
// forwarded (2), proxy (4), enc-tkt-in-skey (28), renew (30), validate (31)
constexpr uint32_t kAsForbiddenOptions = 0x2800000B;
constexpr uint8_t kMutualRequired = 0x20;
constexpr char kFarFuture[] = "19700101000000Z";
constexpr uint8_t kKerberosV5Oid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x12, 0x01, 0x02, 0x02};

// [n] around a primitive element of the tag.
int Field(const ByteString& data, int tag, int n, ByteString& out) {
  return KerberosAppendExplicit(data, tag, kKerberosContext + n, out);
}

int FieldText(const char* text, int tag, int n, ByteString& out) {
  ByteString data;
  TORNELL_TRY(data.Set(text));
  return Field(data, tag, n, out);
}

// [n] around an element already encoded.
int Wrap(const ByteString& element, int n, ByteString& out) {
  return KerberosAppendExplicit(element, 0, kKerberosContext + n, out);
}

// An INTEGER of exactly four content bytes, whatever their value.
int FourByteInteger(const ByteString& bytes, int n, ByteString& out) { return Field(bytes, kKerberosTagInteger, n, out); }

// Only the first byte is masked, so with 0x3F the big-endian value stays below 0x40000000: random
// FF 12 34 56 gives 3F 12 34 56, a positive four-byte INTEGER that also fits an int.
int RandomFourBytes(uint8_t mask, ByteString& out) {
  TORNELL_TRY(KerberosRandomBytes(4, out));
  out.Data()[0] = static_cast<char>(out.Bytes()[0] & mask);
  return kStatusOk;
}

// The first content byte is the count of unused bits, always 0 here, then the word most
// significant byte first: 0x40810010 becomes 00 40 81 00 10.
int BitString(uint32_t word, int n, ByteString& out) {
  ByteString bits;
  TORNELL_TRY(bits.Resize(5));
  bits.Data()[0] = 0;
  for (int i = 0; i < 4; ++i) bits.Data()[1 + i] = static_cast<char>(word >> (24 - 8 * i));
  return Field(bits, kKerberosTagBitString, n, out);
}

}  // namespace

// Only an AS-REQ has the kAsForbiddenOptions bits cleared; a TGS-REQ sends the options as
// configured.
uint32_t KerberosClient::RequestKdcOptions(uint32_t options, int messageType) {
  return messageType == kKerberosAsReq ? options & ~kAsForbiddenOptions : options;
}

// The text is cut once, at its first '/' or, without one, at its first '@', into at most two
// components; text with neither, empty text included, stays one component. "krbtgt@R" gives krbtgt
// and R, while "a/b@R" gives a and b@R, since the part after the cut is kept whole.
int KerberosClient::BuildPrincipalName(const ByteString& text, ByteString& out, int nameType) {
  const char* data = text.Data();
  const int length = text.Length();
  const void* slash = std::memchr(data, '/', static_cast<size_t>(length));
  const void* at = slash != nullptr ? slash : std::memchr(data, '@', static_cast<size_t>(length));
  pki::DerWriter components;
  if (at == nullptr) {
    TORNELL_TRY(components.AppendPrimitive(data, length, kKerberosTagString));
  } else {
    const int split = static_cast<int>(static_cast<const char*>(at) - data);
    TORNELL_TRY(components.AppendPrimitive(data, split, kKerberosTagString));
    TORNELL_TRY(components.AppendPrimitive(data + split + 1, length - split - 1, kKerberosTagString));
  }
  // Builds the PrincipalName shape: name-type in [0], and in [1] a SEQUENCE around the components
  // written above.
  ByteString type, names, sequence;
  TORNELL_TRY(KerberosAppendContextInt(nameType, 0, type));
  const ByteString* inner[] = {&components.output};
  TORNELL_TRY(KerberosSequence(inner, 1, sequence));
  TORNELL_TRY(Wrap(sequence, 1, names));
  const ByteString* fields[] = {&type, &names};
  return KerberosSequence(fields, 2, out);
}

// Fields are kdc-options [0], cname [1], realm [2], sname [3], till [5], nonce [7] and etype [8];
// cname is built only for an AS-REQ, and its slot in the field list is null otherwise.
int KerberosClient::BuildKdcRequestBody(int messageType, ByteString& out) {
  const bool as = messageType == kKerberosAsReq;
  ByteString options, cname, realm, sname, till, nonce, etypes;
  TORNELL_TRY(BitString(RequestKdcOptions(kdcOptions_, messageType), 0, options));
  ByteString name;
  if (as) {
    TORNELL_TRY(BuildPrincipalName(user_, name, kNameTypePrincipal));
    TORNELL_TRY(Wrap(name, 1, cname));
  }
  TORNELL_TRY(Field(realm_, kKerberosTagString, 2, realm));
  // An AS-REQ asks for krbtgt@<realm>, which BuildPrincipalName splits at '@' into krbtgt and the
  // realm; a TGS-REQ names the configured service principal with name type 0.
  if (as) {
    ByteString krbtgt;
    TORNELL_TRY(krbtgt.Set("krbtgt@"));
    TORNELL_TRY(krbtgt.Append(realm_));
    TORNELL_TRY(BuildPrincipalName(krbtgt, name, kNameTypeService));
  } else {
    TORNELL_TRY(BuildPrincipalName(servicePrincipal_, name, kNameTypeUnknown));
  }
  TORNELL_TRY(Wrap(name, 3, sname));
  TORNELL_TRY(FieldText(kFarFuture, kKerberosTagTime, 5, till));
  ByteString nonceBytes;
  // The same four masked bytes give both nonce_ and the encoded nonce, so the stored value equals
  // what the request carries.
  TORNELL_TRY(RandomFourBytes(0x3F, nonceBytes));
  nonce_ = static_cast<int>(KerberosReadU32BigEndian(nonceBytes));
  TORNELL_TRY(FourByteInteger(nonceBytes, 7, nonce));
  pki::DerWriter list;
  // Each byte of etypeList_ is written as one INTEGER in list order, so each listed encryption
  // type must fit in a byte.
  for (int i = 0; i < etypeList_.Length(); ++i) TORNELL_TRY(list.AppendInteger(etypeList_.Bytes()[i]));
  ByteString sequence;
  const ByteString* items[] = {&list.output};
  TORNELL_TRY(KerberosSequence(items, 1, sequence));
  TORNELL_TRY(Wrap(sequence, 8, etypes));
  const ByteString* fields[] = {&options, as ? &cname : nullptr, &realm, &sname, &till, &nonce, &etypes};
  return KerberosSequence(fields, 7, out);
}

// The body goes first: the TGS-REQ's authenticator checksums its bytes.
int KerberosClient::BuildKdcRequest(int messageType, bool firstAsRequest, ByteString& out) {
  ByteString body, pvno, type, padata, reqBody;
  TORNELL_TRY(BuildKdcRequestBody(messageType, body));
  TORNELL_TRY(KerberosAppendContextInt(kPvno, 1, pvno));
  TORNELL_TRY(KerberosAppendContextInt(messageType, 2, type));
  // Only the first AS-REQ goes without PA-DATA; a repeated AS-REQ carries the encrypted timestamp
  // and every TGS-REQ carries its AP-REQ.
  const bool withPadata = !(messageType == kKerberosAsReq && firstAsRequest);
  if (withPadata) {
    ByteString methodData;
    TORNELL_TRY(BuildPaData(messageType, body, methodData));
    TORNELL_TRY(Wrap(methodData, 3, padata));
  }
  TORNELL_TRY(Wrap(body, 4, reqBody));
  const ByteString* fields[] = {&pvno, &type, withPadata ? &padata : nullptr, &reqBody};
  ByteString sequence;
  TORNELL_TRY(KerberosSequence(fields, 4, sequence));
  // pvno [1], msg-type [2], padata [3] and req-body [4] go under an application tag numbered by
  // the message type itself.
  return KerberosAppendExplicit(sequence, 0, kKerberosApplication + messageType, out);
}

// Returns a SEQUENCE OF holding one PA-DATA: type 2 with an EncryptedData timestamp for an AS-REQ,
// otherwise type 1 with an AP-REQ whose authenticator checksums the body passed in.
int KerberosClient::BuildPaData(int messageType, const ByteString& body, ByteString& out) {
  ByteString value;
  int paType = kPaEncTimestamp;
  if (messageType == kKerberosAsReq) {
    TORNELL_TRY(BuildEncTimestamp(value));
  } else {
    paType = kPaTgsReq;
    TORNELL_TRY(BuildApReq(value, body, true));
  }
  ByteString type, octets, paData;
  TORNELL_TRY(KerberosAppendContextInt(paType, 1, type));
  TORNELL_TRY(Field(value, kKerberosTagOctetString, 2, octets));
  const ByteString* fields[] = {&type, &octets};
  TORNELL_TRY(KerberosSequence(fields, 2, paData));
  const ByteString* list[] = {&paData};
  return KerberosSequence(list, 1, out);
}

int KerberosClient::BuildPaEncTsEnc(ByteString& out) {
  ByteString now, field;
  TORNELL_TRY(KerberosUtcTime(now));
  TORNELL_TRY(Field(now, kKerberosTagTime, 0, field));
  const ByteString* fields[] = {&field};
  return KerberosSequence(fields, 1, out);
}

int KerberosClient::BuildEncryptedData(int etype, const ByteString& cipher, ByteString& out) {
  ByteString type, octets;
  TORNELL_TRY(KerberosAppendContextInt(etype, 0, type));
  TORNELL_TRY(Field(cipher, kKerberosTagOctetString, 2, octets));
  const ByteString* fields[] = {&type, &octets};
  return KerberosSequence(fields, 2, out);
}

int KerberosClient::BuildEncTimestamp(ByteString& out) {
  // A salt already set is kept; when none is set it becomes the realm followed directly by the
  // user name.
  if (salt_.IsEmpty()) {
    TORNELL_TRY(salt_.Assign(realm_));
    TORNELL_TRY(salt_.Append(user_));
  }
  SecretBytes key;
  // The keytab key is used only when a file name is set and SelectKey has already selected a key;
  // otherwise ClientKey derives one from etype_ and s2kparams_.
  if (keytab_.GetFileName()[0] != '\0' && !keytab_.GetSelectedKey().IsEmpty()) {
    TORNELL_TRY(key.Assign(keytab_.GetSelectedKey()));
  } else {
    TORNELL_TRY(ClientKey(etype_, s2kparams_, key));
  }
  ByteString plain, cipher;
  TORNELL_TRY(BuildPaEncTsEnc(plain));
  TORNELL_TRY(EncryptData(etype_, plain, key, kUsagePaEncTimestamp, cipher));
  return BuildEncryptedData(etype_, cipher, out);
}

int KerberosClient::BuildChecksum(int etype, const ByteString& key, const ByteString& data, ByteString& out) {
  ByteString checksum;
  int type = 0;
  TORNELL_TRY(ComputeChecksum(etype, -1, key, data, checksum, type));
  // out is emptied first, so when ComputeChecksum yields no bytes the result is empty and
  // BuildAuthenticator leaves the cksum field out.
  out.Clear();
  if (checksum.IsEmpty()) return kStatusOk;
  ByteString typeField, octets, sequence;
  TORNELL_TRY(KerberosAppendContextInt(type, 0, typeField));
  TORNELL_TRY(Field(checksum, kKerberosTagOctetString, 1, octets));
  const ByteString* fields[] = {&typeField, &octets};
  TORNELL_TRY(KerberosSequence(fields, 2, sequence));
  return Wrap(sequence, 3, out);
}

// Fields are authenticator-vno [0], crealm [1], cname [2], cksum [3], cusec [4] (always 0), ctime
// [5], subkey [6] and seq-number [7]. Inside a TGS-REQ only a checksum of the body is added; a
// plain AP-REQ gets instead a fresh random subkey of etype_ and a random sequence number.
int KerberosClient::BuildAuthenticator(const ByteString& body, bool insideTgsRequest, ByteString& out) {
  ByteString vno, crealm, cname, cksum, cusec, ctime, seqNumber;
  SecretBytes subkey;
  TORNELL_TRY(KerberosAppendContextInt(kPvno, 0, vno));
  TORNELL_TRY(Field(realm_, kKerberosTagString, 1, crealm));
  ByteString name;
  TORNELL_TRY(BuildPrincipalName(user_, name, kNameTypePrincipal));
  TORNELL_TRY(Wrap(name, 2, cname));
  if (insideTgsRequest) TORNELL_TRY(BuildChecksum(etype_, sessionKey_, body, cksum));
  TORNELL_TRY(KerberosAppendContextInt(0, 4, cusec));
  ByteString now;
  TORNELL_TRY(KerberosUtcTime(now));
  TORNELL_TRY(Field(now, kKerberosTagTime, 5, ctime));
  if (!insideTgsRequest) {
    SecretBytes keyvalue, keytype, encryptionKey;
    TORNELL_TRY(MakeRandomKey(etype_, subkey_, keyvalue));
    TORNELL_TRY(KerberosAppendContextInt(etype_, 0, keytype));
    const ByteString* keyFields[] = {&keytype, &keyvalue};
    TORNELL_TRY(KerberosSequence(keyFields, 2, encryptionKey));
    TORNELL_TRY(Wrap(encryptionKey, 6, subkey));
    ByteString sequence;
    TORNELL_TRY(KerberosRandomSeqNumber(sequence));
    TORNELL_TRY(FourByteInteger(sequence, 7, seqNumber));
  }
  const ByteString* fields[] = {&vno,  &crealm, &cname,
                                insideTgsRequest && !cksum.IsEmpty() ? &cksum : nullptr,
                                &cusec, &ctime, insideTgsRequest ? nullptr : &subkey,
                                insideTgsRequest ? nullptr : &seqNumber};
  SecretBytes sequence;
  TORNELL_TRY(KerberosSequence(fields, 8, sequence));
  // Application tag 2 marks the sequence as an Authenticator before BuildApReq encrypts it.
  return KerberosAppendExplicit(sequence, 0, kKerberosApplication + 2, out);
}

int KerberosClient::BuildApReq(ByteString& out, const ByteString& body, bool insideTgsRequest) {
  ByteString pvno, type, options, ticket, authenticator;
  TORNELL_TRY(KerberosAppendContextInt(kPvno, 0, pvno));
  TORNELL_TRY(KerberosAppendContextInt(kApReqType, 1, type));
  // Only outside a TGS-REQ is mutual-required asked for: kMutualRequired << 24 is 0x20000000,
  // written as 00 20 00 00 00; inside one all option bits are 0.
  TORNELL_TRY(BitString(insideTgsRequest ? 0u : static_cast<uint32_t>(kMutualRequired) << 24, 2, options));
  TORNELL_TRY(Wrap(ticket_, 3, ticket));
  SecretBytes plain;
  TORNELL_TRY(BuildAuthenticator(body, insideTgsRequest, plain));
  ByteString cipher, encrypted;
  // The authenticator is encrypted with sessionKey_ under usage 7 inside a TGS-REQ or 11
  // otherwise, then wrapped as EncryptedData in [4].
  TORNELL_TRY(EncryptData(etype_, plain, sessionKey_,
                          insideTgsRequest ? kUsageTgsAuthenticator : kUsageApAuthenticator, cipher));
  TORNELL_TRY(BuildEncryptedData(etype_, cipher, encrypted));
  TORNELL_TRY(Wrap(encrypted, 4, authenticator));
  const ByteString* fields[] = {&pvno, &type, &options, &ticket, &authenticator};
  ByteString sequence;
  TORNELL_TRY(KerberosSequence(fields, 5, sequence));
  return KerberosAppendExplicit(sequence, 0, kKerberosApplication + kApReqType, out);
}

int KerberosClient::WrapGssToken(const ByteString& apReq, ByteString& out) {
  // An empty AP-REQ yields success with out left as it was.
  if (apReq.IsEmpty()) return kStatusOk;
  pki::DerWriter writer;
  // The token is the mechanism OID, the two-byte token ID 01 00 marking an AP-REQ, then the AP-REQ
  // itself, all under one application tag.
  TORNELL_TRY(writer.AppendPrimitive(kKerberosV5Oid, sizeof kKerberosV5Oid, kKerberosTagOid));
  TORNELL_TRY(writer.output.AppendByte(0x01));
  TORNELL_TRY(writer.output.AppendByte(0x00));
  TORNELL_TRY(writer.output.Append(apReq));
  TORNELL_TRY(writer.WrapAllMinimal(kKerberosApplication));
  return out.Set(writer.output.Data(), writer.output.Length());
}

}  // namespace tornell
