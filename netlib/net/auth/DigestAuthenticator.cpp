/*
 * Answers Digest challenges in three steps. SetCredentials and SetRequest store the user,
 * password, method, uri and body. ParseChallenge replaces realm, nonce, qop, algorithm and opaque
 * from the server, and draws a client nonce when a qop is offered. BuildAuthorization checks those
 * values, counts the request in nc_ and writes the header value, with ComputeResponse hashing the
 * same state. ClearChallenge drops only the server's part, while Reset drops everything. The
 * password and hash stages derived from it sit in SecretBytes, and every MD5 state is wiped after
 * use.
 */
#include <tornell/net/auth/DigestAuthenticator.h>

#include <cstdint>
#include <cstring>

#include <tornell/core/base/Status.h>
#include <tornell/core/secure/SecureWipe.h>
#include <tornell/core/text/TextUtils.h>
#include <tornell/crypto/digest/hash/Md5Digest.h>
#include <tornell/crypto/random/RandomSource.h>

namespace tornell {

namespace {

const char kUnknownQopText[] = "Digest authentication error: unknown qop value.";
const char kUnknownAlgorithmText[] = "Digest authentication error: unknown algorithm value.";
const char kBadCharacterText[] =
    "Digest authentication error: a user, realm, uri, nonce, opaque, algorithm or qop value holds a line break "
    "or a zero byte.";

// Whole-name match ignoring case: "realm" matches "REALM", while "realms" fails on length before
// any byte is compared.
bool NameIs(const char* name, int length, const char* expected) {
  return static_cast<int>(std::strlen(expected)) == length &&
         CompareNoCaseN(name, expected, static_cast<size_t>(length)) == 0;
}

// CR, LF or NUL inside a quoted value would end or cut the header line.
template <int N>
bool BreaksLine(const InlineString<N>& text) {
  // Scans by length rather than to a terminator, so a zero byte stored inside the value is found
  // too.
  for (int i = 0; i < text.Length(); ++i) {
    const int c = text.ByteAt(i);
    if (c == '\r' || c == '\n' || c == 0) return true;
  }
  return false;
}

// A quoted-string with its quotes and backslashes escaped, so a value cannot close the
// quotes early and add parameters of its own.
template <int N>
int AppendQuotedEscaped(ByteString& out, const InlineString<N>& text) {
  // Example: the value a"b\c comes out as "a\"b\\c", each quote and backslash preceded by a
  // backslash.
  TORNELL_TRY(out.AppendByte('"'));
  for (int i = 0; i < text.Length(); ++i) {
    const int c = text.ByteAt(i);
    if (c == '"' || c == '\\') TORNELL_TRY(out.AppendByte('\\'));
    TORNELL_TRY(out.AppendByte(static_cast<char>(c)));
  }
  return out.AppendByte('"');
}

}  // namespace

DigestAuthenticator::DigestAuthenticator() { Reset(); }

void DigestAuthenticator::Reset() {
  // Unlike ClearChallenge, this also drops the caller's credentials, request and last error text.
  ClearChallenge();
  user_.Clear();
  password_.Clear();
  uri_.Clear();
  method_.Clear();
  body_.Clear();
  errorText_.Clear();
}

void DigestAuthenticator::ClearChallenge() {
  realm_.Clear();
  qop_.Clear();
  nonce_.Clear();
  cnonce_.Clear();
  opaque_.Clear();
  // Short literals fit the inline buffer: this cannot fail.
  (void)algorithm_.Set("md5");
  // With no challenge the nonce count starts over. BuildAuthorization increments it before use, so
  // the first request sends 00000001.
  nc_ = 0;
}

int DigestAuthenticator::SetCredentials(const char* user, int userLength, const char* password,
                                        int passwordLength) {
  // A null pointer stores an empty value whatever length is passed. Otherwise exactly length bytes
  // are taken, so the data need not end in a zero byte.
  TORNELL_TRY(user_.Set(user, user != nullptr ? userLength : 0));
  return password_.Set(password, password != nullptr ? passwordLength : 0);
}

int DigestAuthenticator::SetRequest(const char* method, const char* uri, const char* body,
                                    int bodyLength) {
  TORNELL_TRY(method_.Set(method));
  TORNELL_TRY(uri_.Set(uri));
  // The body follows the same null rule. It enters the hash only for qop auth-int.
  return body_.Set(body, body != nullptr ? bodyLength : 0);
}

int DigestAuthenticator::Fail(const char* text) {
  // Records the reason for GetErrorText. If storing the text fails, that failure status is
  // returned instead of kStatusUnusable.
  TORNELL_TRY(errorText_.Set(text));
  return kStatusUnusable;
}

int DigestAuthenticator::StoreParameter(const char* name, int nameLength, const char* value,
                                        int valueLength) {
  // Only these five parameters are kept. Each Set replaces the earlier value, so a parameter
  // repeated in the challenge keeps its last occurrence.
  if (NameIs(name, nameLength, "REALM")) return realm_.Set(value, valueLength);
  if (NameIs(name, nameLength, "QOP")) return qop_.Set(value, valueLength);
  if (NameIs(name, nameLength, "ALGORITHM")) return algorithm_.Set(value, valueLength);
  if (NameIs(name, nameLength, "NONCE")) return nonce_.Set(value, valueLength);
  if (NameIs(name, nameLength, "OPAQUE")) return opaque_.Set(value, valueLength);
  return kStatusOk;  // stale, domain and the like are not needed
}

int DigestAuthenticator::NormaliseQop() {
  // Example: "auth,auth-int" begins with "auth," and becomes "auth". "auth-int,auth" does not, but
  // contains "auth-int" and becomes "auth-int". A list naming neither stays as it is and is
  // refused in BuildAuthorization.
  if (qop_.StartsWith("auth,")) return qop_.Set("auth");
  if (qop_.Contains("auth-int")) return qop_.Set("auth-int");
  if (qop_.Contains("auth")) return qop_.Set("auth");
  return kStatusOk;
}

int DigestAuthenticator::MakeCnonce() {
  // An unpredictable client nonce: the server's nonce alone would let a
  // chosen-plaintext attacker precompute responses.
  uint8_t bytes[4];
  // Four random bytes become eight hex digits. The old client nonce is cleared first because
  // AppendHex adds to what is already there.
  RandomSource().Fill(bytes, 0, sizeof bytes);
  cnonce_.Clear();
  return cnonce_.AppendHex(bytes, sizeof bytes);
}

int DigestAuthenticator::ParseChallenge(const char* text) {
  // Each call starts from an empty challenge, so a parameter the new challenge omits does not
  // survive from the last one, and the algorithm falls back to md5.
  ClearChallenge();
  ByteString unquoted;
  const char* at = text != nullptr ? text : "";
  while (*at != '\0') {
    while (*at == ' ' || *at == '\t') ++at;
    // The name is everything from the first non-blank to the next '='. With no '=' left, the rest
    // of the text is ignored.
    const char* equals = std::strchr(at, '=');
    if (equals == nullptr) break;
    const char* name = at;
    const int nameLength = static_cast<int>(equals - at);
    const char* value = equals + 1;
    if (*value == '"') {
      // A quoted-string may hold quoted-pairs (RFC 9110 5.6.4): a
      // backslash takes the byte after it as it is, a quote too.
      unquoted.Clear();
      // Copies up to the closing quote or the end of the text, so an unclosed quote takes the rest
      // of the text as the value.
      for (at = value + 1; *at != '\0' && *at != '"'; ++at) {
        // A backslash at the very end is kept as a plain byte, since nothing follows it.
        if (*at == '\\' && at[1] != '\0') ++at;
        TORNELL_TRY(unquoted.AppendByte(static_cast<unsigned char>(*at)));
      }
      // Steps over the closing quote and a comma right after it. Blanks before the next name are
      // skipped at the top of the loop.
      if (*at == '"') ++at;
      if (*at == ',') ++at;
      TORNELL_TRY(StoreParameter(name, nameLength, unquoted.CStr(), unquoted.Length()));
    } else {
      // An unquoted value runs to the next comma or the end. Example: nonce=abc,realm=x stores
      // "abc" and resumes at realm.
      const char* end = std::strchr(value, ',');
      if (end == nullptr) end = value + std::strlen(value);
      at = *end == ',' ? end + 1 : end;
      TORNELL_TRY(StoreParameter(name, nameLength, value, static_cast<int>(end - value)));
    }
  }
  // Narrowing comes before the cnonce decision, so a list that offers auth gets a client nonce.
  TORNELL_TRY(NormaliseQop());
  nc_ = 0;
  // Without qop the response hashes only HA1, nonce and HA2, so no client nonce is drawn.
  if (qop_.IsEmpty()) return kStatusOk;
  return MakeCnonce();
}

bool DigestAuthenticator::KnownAlgorithm() const {
  // The comparison ignores case, so the default "md5" set by ClearChallenge passes, as does
  // "MD5-SESS".
  return algorithm_.EqualsIgnoreCase("MD5") || algorithm_.EqualsIgnoreCase("MD5-sess");
}

int DigestAuthenticator::BuildAuthorization(ByteString& out, bool withAlgorithm) {
  if (nonce_.IsEmpty() || user_.IsEmpty()) return kStatusOk;
  // An unknown algorithm (SHA-256 of RFC 7616, say) would be answered with a
  // response the server can never accept.
  if (!KnownAlgorithm()) return Fail(kUnknownAlgorithmText);
  // Every value the line carries comes from the caller or the server.
  if (BreaksLine(user_) || BreaksLine(realm_) || BreaksLine(uri_) || BreaksLine(nonce_) || BreaksLine(opaque_) ||
      BreaksLine(algorithm_) || BreaksLine(qop_)) {
    // Both refusals come before out is set, so the caller's buffer stays as it was.
    return Fail(kBadCharacterText);
  }
  // Set, not Append: the line replaces whatever out held, and each later piece is appended in
  // header order.
  TORNELL_TRY(out.Set("Digest username="));
  TORNELL_TRY(AppendQuotedEscaped(out, user_));
  TORNELL_TRY(out.Append(", realm="));
  TORNELL_TRY(AppendQuotedEscaped(out, realm_));
  TORNELL_TRY(out.Append(", nonce="));
  TORNELL_TRY(AppendQuotedEscaped(out, nonce_));
  TORNELL_TRY(out.Append(", uri="));
  TORNELL_TRY(AppendQuotedEscaped(out, uri_));
  // This only decides whether algorithm is echoed; ComputeResponse uses algorithm_ either way.
  if (withAlgorithm) {
    TORNELL_TRY(out.Append(", algorithm="));
    TORNELL_TRY(AppendQuotedEscaped(out, algorithm_));
  }
  if (!qop_.IsEmpty()) {
    if (!qop_.Equals("auth-int") && !qop_.Equals("auth")) return Fail(kUnknownQopText);
    // nc_ rises before both the header and ComputeResponse read it, so the two agree. Example: the
    // third answer to one challenge sends nc=00000003 and hashes "00000003".
    ++nc_;
    TORNELL_TRY(out.Append(", qop="));
    TORNELL_TRY(AppendQuotedEscaped(out, qop_));
    TORNELL_TRY(out.AppendFormat(", nc=%08x, cnonce=", static_cast<unsigned>(nc_)));
    TORNELL_TRY(AppendQuotedEscaped(out, cnonce_));
  }
  ByteString response;
  TORNELL_TRY(ComputeResponse(response));
  TORNELL_TRY(out.Append(", response="));
  // The response is 32 hex digits from Md5Hex, so it needs no escaping.
  TORNELL_TRY(out.AppendQuoted(response.CStr()));
  if (!opaque_.IsEmpty()) {
    TORNELL_TRY(out.Append(", opaque="));
    TORNELL_TRY(AppendQuotedEscaped(out, opaque_));
  }
  return kStatusOk;
}

int DigestAuthenticator::ComputeResponse(ByteString& out) {
  // A1 holds the password and HA1 is as good as it: both wipe.
  SecretBytes a1;
  if (KnownAlgorithm()) {
    // A1 is user:realm:password. Example: user "u", realm "r" and password "p" give "u:r:p".
    TORNELL_TRY(a1.Append(user_));
    TORNELL_TRY(a1.AppendByte(':'));
    TORNELL_TRY(a1.Append(realm_));
    TORNELL_TRY(a1.AppendByte(':'));
    TORNELL_TRY(a1.Append(password_));
    // For MD5-sess, A1 becomes the hex MD5 of user:realm:password followed by :nonce:cnonce. inner
    // is SecretBytes because that hash stands in for the password.
    if (algorithm_.EqualsIgnoreCase("MD5-sess")) {
      SecretBytes inner;
      TORNELL_TRY(Md5Hex(a1.Data(), a1.Length(), inner));
      TORNELL_TRY(inner.AppendByte(':'));
      TORNELL_TRY(inner.Append(nonce_));
      TORNELL_TRY(inner.AppendByte(':'));
      TORNELL_TRY(inner.Append(cnonce_));
      TORNELL_TRY(a1.Set(inner.Data(), inner.Length()));
    }
  }
  ByteString a2;
  TORNELL_TRY(a2.Append(method_));
  TORNELL_TRY(a2.AppendByte(':'));
  TORNELL_TRY(a2.Append(uri_));
  // With auth-int, A2 gains ':' and the hex MD5 of the body set by SetRequest, so the body is
  // covered by the response.
  if (qop_.Equals("auth-int")) {
    TORNELL_TRY(a2.AppendByte(':'));
    TORNELL_TRY(Md5Hex(body_.Data(), body_.Length(), a2));
  }
  SecretBytes joined;
  // HA1 in hex opens the final string. With qop the order is HA1:nonce:nc:cnonce:qop:HA2; without
  // it, HA1:nonce:HA2.
  TORNELL_TRY(Md5Hex(a1.Data(), a1.Length(), joined));
  TORNELL_TRY(joined.AppendByte(':'));
  TORNELL_TRY(joined.Append(nonce_));
  TORNELL_TRY(joined.AppendByte(':'));
  if (!qop_.IsEmpty()) {
    TORNELL_TRY(joined.AppendFormat("%08x", static_cast<unsigned>(nc_)));
    TORNELL_TRY(joined.AppendByte(':'));
    TORNELL_TRY(joined.Append(cnonce_));
    TORNELL_TRY(joined.AppendByte(':'));
    TORNELL_TRY(joined.Append(qop_));
    TORNELL_TRY(joined.AppendByte(':'));
  }
  TORNELL_TRY(Md5Hex(a2.Data(), a2.Length(), joined));
  // Appends rather than replaces: the 32 hex digits land after whatever out already holds.
  return Md5Hex(joined.Data(), joined.Length(), out);
}

int DigestAuthenticator::Md5Hex(const void* bytes, int length, ByteString& out) {
  Md5Digest md5;
  md5.Update(static_cast<const char*>(bytes), length);
  const unsigned char* digest = md5.Final();
  const int status = out.AppendHex(digest, Md5Digest::kDigestBytes);
  // The hasher has seen the password or values derived from it, so it is wiped whatever the append
  // returned, and that status is returned afterwards.
  SecureWipeObject(md5);
  return status;
}

int DigestAuthenticator::Md5HexJoined(const void* a, int aLength, const void* b, int bLength,
                                      ByteString& out) {
  Md5Digest md5;
  md5.Update(static_cast<const char*>(a), aLength);
  // Feeding the separator between the parts builds no joined copy of a and b. The digest equals
  // Md5Hex of a, ':' and b in one buffer.
  md5.Update(":", 1);
  md5.Update(static_cast<const char*>(b), bLength);
  const unsigned char* digest = md5.Final();
  const int status = out.AppendHex(digest, Md5Digest::kDigestBytes);
  SecureWipeObject(md5);
  return status;
}

}  // namespace tornell
