// JSON Web Keys (RSA and EC) read into and written from a KeyHolder, and the
// PEM key text that feeds the writer.
#include <cstring>

#include <tornell/core/base/Status.h>
#include <tornell/pki/json/JsonParser.h>
#include <tornell/pki/keys/KeyCodec.h>
#include <tornell/pki/x509/X509Codec.h>

namespace tornell::pki {

namespace {

constexpr const char kAttributePrefix[] = "JWK_";
// The attribute name "JWK_<digit>_<member>" keeps the JSON type digit at index 4 and the member
// name from index 6. "JWK_5_kid" gives member "kid".
constexpr int kAttributeTypeAt = 4;   // "JWK_<digit>_<member>"
constexpr int kAttributeNameAt = 6;
// The index into this array is the curveIndex that both AppendEcMembers and ReadEcMember use, so
// its order fixes the mapping both ways.
constexpr const char* kCurveNames[] = {"P-256", "P-384", "P-521"};
// The order here must match the fields array in ReadRsaMember, which pairs the two by position.
constexpr const char* kRsaMembers[] = {"n", "e", "d", "p", "q", "dp", "dq", "qi"};
constexpr const char* kEcMembers[] = {"crv", "x", "y", "d"};

template <size_t N>
bool IsOneOf(const char* name, const char* const (&names)[N]) {
  for (const char* known : names) {
    if (std::strcmp(name, known) == 0) return true;
  }
  return false;
}

int AppendKeyMember(ByteString& out, const char* name, ByteString& field) {
  // Removes one leading zero byte from the key field itself, which is why the key is taken
  // non-const. 00 80 01 is written as 80 01.
  TORNELL_TRY(KeyCodec::StripLeadingZero(field));
  TORNELL_TRY(out.AppendFormat(",\"%s\":\"", name));
  TORNELL_TRY(out.AppendBase64Url(field.Data(), field.Length()));
  return out.AppendByte('"');
}

int AppendRsaMembers(RsaKey& key, int includePrivate, ByteString& out) {
  TORNELL_TRY(out.Append("\"kty\":\"RSA\""));
  TORNELL_TRY(AppendKeyMember(out, "n", key.n));
  TORNELL_TRY(AppendKeyMember(out, "e", key.e));
  // With includePrivate 0 only n and e are written.
  if (includePrivate == 0) return kStatusOk;
  TORNELL_TRY(AppendKeyMember(out, "d", key.d));
  TORNELL_TRY(AppendKeyMember(out, "p", key.p));
  TORNELL_TRY(AppendKeyMember(out, "q", key.q));
  TORNELL_TRY(AppendKeyMember(out, "dp", key.dP));
  TORNELL_TRY(AppendKeyMember(out, "dq", key.dQ));
  return AppendKeyMember(out, "qi", key.qInv);
}

int AppendEcMembers(EcKey& key, int includePrivate, ByteString& out) {
  TORNELL_TRY(out.Append("\"kty\":\"EC\""));
  // On an out-of-range curve, out is left holding the partial object written so far.
  if (key.curveIndex < 0 || key.curveIndex > 2) return kKeyFormatNotFound;
  TORNELL_TRY(out.AppendFormat(",\"crv\":\"%s\"", kCurveNames[key.curveIndex]));
  TORNELL_TRY(AppendKeyMember(out, "x", key.X));
  TORNELL_TRY(AppendKeyMember(out, "y", key.Y));
  if (includePrivate == 0) return kStatusOk;
  return AppendKeyMember(out, "d", key.D);
}

// The tree alone does not tell a whole document from a cut one: a key file
// cut short is no key.
class JwkParser : public JsonParser {
 public:
  bool ended = false;
  int OnEndDocument() override {
    ended = true;
    return 0;
  }
};

// A raw array or object is kept as its source text, which a NUL byte inside
// cuts short: written back, a cut text would be broken JSON.
bool WholeDocument(const char* text) {
  JwkParser parser;
  static_cast<void>(parser.Restart());
  // True only when the whole text parses and the end of the document was reached.
  return parser.Input(text) == kStatusOk && parser.ended;
}

// Member names and string values are kept as escaped JSON text, cut at a NUL
// byte; a cut that leaves a lone backslash or half an escape would swallow the
// closing quote when written back, so the text must read as a string again.
bool ReadsBackAsString(const char* text) {
  ByteString document;
  // The text is wrapped as ["..."] and parsed. A text ending in a lone backslash, such as ab\,
  // escapes the closing quote, so the document never ends and the result is false.
  return document.Format("[\"%s\"]", text) == kStatusOk && WholeDocument(document.CStr());
}

// Members a JWK read brought along, except those the key itself writes. The
// value goes in as it came: quoted for a string, raw JSON text otherwise.
int AppendExtraMembers(const KeyHolder& holder, ByteString& out) {
  // The loop runs over pairs present in both lists.
  for (int i = 0; i < holder.attributeNames.Count() && i < holder.attributeValues.Count(); ++i) {
    const char* name = holder.attributeNames.Get(i);
    // Attributes that are not JWK ones, or whose names are too short to hold a member, are passed
    // over.
    if (std::strncmp(name, kAttributePrefix, 4) != 0 || std::strlen(name) < kAttributeNameAt) continue;
    const char* member = name + kAttributeNameAt;
    if (std::strcmp(member, "kty") == 0) continue;
    // Members the key writes itself are skipped so the object holds no duplicates. Any holder that
    // is not RSA is matched against the EC list.
    if (holder.type == kKeyTypeRsa ? IsOneOf(member, kRsaMembers) : IsOneOf(member, kEcMembers)) continue;
    const int type = name[kAttributeTypeAt] - '0';
    const char* value = holder.attributeValues.Get(i);
    // A member that would not read back fails the whole write with kKeyUnusable, so it is never
    // dropped silently.
    if (!ReadsBackAsString(member) || (type == JsonNode::kString && !ReadsBackAsString(value))) return kKeyUnusable;
    TORNELL_TRY(out.AppendFormat(",\"%s\":", member));
    if (type == JsonNode::kNull) {
      TORNELL_TRY(out.Append("null"));
    } else if (type == JsonNode::kString) {
      TORNELL_TRY(out.AppendByte('"'));
      TORNELL_TRY(out.Append(value));
      TORNELL_TRY(out.AppendByte('"'));
    } else {
      TORNELL_TRY(out.Append(value));
    }
  }
  return kStatusOk;
}

// A member already read, under its own name or as a JWK attribute of any type.
bool AlreadyRead(const KeyHolder& holder, const char* member) {
  // A non-empty attribute under the bare member name also counts as already read.
  if (*holder.GetAttribute(member) != '\0') return true;
  for (int i = 0; i < holder.attributeNames.Count(); ++i) {
    const char* name = holder.attributeNames.Get(i);
    if (std::strncmp(name, kAttributePrefix, 4) == 0 && std::strlen(name) >= kAttributeNameAt &&
        std::strcmp(name + kAttributeNameAt, member) == 0) {
      return true;
    }
  }
  return false;
}

int DecodeUrl(const ByteString& text, ByteString& field) {
  TORNELL_TRY(field.Assign(text));
  return field.Base64Decode(1);
}

int ReadEcMember(const char* member, const ByteString& text, EcKey& key) {
  if (std::strcmp(member, "crv") == 0) {
    for (int i = 0; i < 3; ++i) {
      if (text.Equals(kCurveNames[i])) {
        key.curveIndex = i;
        return kStatusOk;
      }
    }
    return kKeyUnusable;
  }
  if (std::strcmp(member, "x") == 0) return DecodeUrl(text, key.X);
  if (std::strcmp(member, "y") == 0) return DecodeUrl(text, key.Y);
  if (std::strcmp(member, "d") == 0) return DecodeUrl(text, key.D);
  return kStatusOk;
}

int ReadRsaMember(const char* member, const ByteString& text, RsaKey& key) {
  ByteString* fields[] = {&key.n, &key.e, &key.d, &key.p, &key.q, &key.dP, &key.dQ, &key.qInv};
  for (size_t i = 0; i < sizeof(fields) / sizeof(fields[0]); ++i) {
    if (std::strcmp(member, kRsaMembers[i]) != 0) continue;
    SecretBytes scratch;
    TORNELL_TRY(DecodeUrl(text, scratch));
    return fields[i]->Assign(scratch);
  }
  return kStatusOk;
}

int ReadMembers(JsonParser& parser, KeyHolder& holder) {
  TORNELL_TRY(parser.SelectPath("/json/"));
  const int count = parser.GetChildCount();
  ByteString path, name, attribute;
  SecretBytes text;
  // Children are selected by 1-based index under /json/.
  for (int i = 1; i <= count; ++i) {
    TORNELL_TRY(path.Format("/json/[%d]", i));
    TORNELL_TRY(parser.SelectPath(path.CStr()));
    TORNELL_TRY(name.Set(parser.GetName()));
    TORNELL_TRY(text.Set(parser.GetText()));
    const int type = parser.GetType();
    // Each member becomes an attribute as it is read, so a second "n" in the same JSON is found
    // here and the key is refused.
    if (AlreadyRead(holder, name.CStr())) return kKeyUnusable;
    // Objects and arrays arrive as raw text. A text cut at a NUL fails to parse whole and is
    // refused.
    if ((type == JsonNode::kObject || type == JsonNode::kArray) && !WholeDocument(text.CStr())) return kKeyUnusable;
    // A holder that is not EC reads the member as RSA. Members neither type knows set no key field
    // and are only kept as attributes.
    if (holder.type == kKeyTypeEc) {
      TORNELL_TRY(ReadEcMember(name.CStr(), text, holder.ecKey));
    } else {
      TORNELL_TRY(ReadRsaMember(name.CStr(), text, holder.rsaKey));
    }
    // Storing the member as "JWK_<type>_<name>" lets AppendExtraMembers write it back with its
    // JSON type.
    TORNELL_TRY(attribute.Format("JWK_%d_%s", type, name.CStr()));
    TORNELL_TRY(holder.AddAttribute(attribute.CStr(), text.CStr()));
  }
  return kStatusOk;
}

}  // namespace

int KeyCodec::StripLeadingZero(ByteString& value) {
  if (value.Length() > 0 && value.ByteAt(0) == 0) return value.EraseFront(1);
  return kStatusOk;
}

int KeyCodec::WriteJwk(KeyHolder& holder, int includePrivate, ByteString& out) {
  out.Clear();
  TORNELL_TRY(out.AppendByte('{'));
  if (holder.type == kKeyTypeRsa) {
    TORNELL_TRY(AppendRsaMembers(holder.rsaKey, includePrivate, out));
  } else if (holder.type == kKeyTypeEc) {
    TORNELL_TRY(AppendEcMembers(holder.ecKey, includePrivate, out));
  } else {
    return kKeyFormatNotFound;
  }
  TORNELL_TRY(AppendExtraMembers(holder, out));
  return out.AppendByte('}');
}

int KeyCodec::ReadJwk(KeyHolder& holder, const ByteString& json) {
  JwkParser parser;
  static_cast<void>(parser.Restart());
  // Dropped quotes make string values come back bare for base64url decoding. Raw container text
  // keeps objects and arrays as their source. The DOM is needed for SelectPath.
  TORNELL_TRY(parser.SetValueDecoding(JsonParser::kDropQuotes));
  TORNELL_TRY(parser.SetRawContainerText(1));
  TORNELL_TRY(parser.SetBuildDom(1));
  TORNELL_TRY(parser.Input(json.Data(), json.Length()));
  // A document that parsed without reaching its end is a cut key file and is refused.
  if (!parser.ended) return kKeyUnusable;
  if (parser.HasPath("/json/kty") == 0) return kKeyUnusable;
  TORNELL_TRY(parser.SelectPath("/json/kty"));
  const char* kty = parser.GetText();
  // The key type must be set before ReadMembers, which chooses the EC or RSA reader by
  // holder.type.
  if (std::strcmp(kty, "RSA") == 0) {
    holder.type = kKeyTypeRsa;
  } else if (std::strcmp(kty, "EC") == 0) {
    holder.type = kKeyTypeEc;
  } else {
    return kKeyUnusable;
  }
  TORNELL_TRY(ReadMembers(parser, holder));
  if (holder.type == kKeyTypeRsa) {
    // An RSA key needs n and e, and an EC key needs X and Y. Other members are optional.
    return holder.rsaKey.n.IsEmpty() || holder.rsaKey.e.IsEmpty() ? kKeyUnusable : kStatusOk;
  }
  return holder.ecKey.X.IsEmpty() || holder.ecKey.Y.IsEmpty() ? kKeyUnusable : kStatusOk;
}

int KeyCodec::ReadKeyText(KeyHolder& holder, const ByteString& pem) {
  // Any text containing "PRIVATE KEY" is read as a private key. The labels are then tried in
  // order, and the first that decodes wins.
  const bool isPrivate = pem.Contains("PRIVATE KEY");
  static const char* const kPrivateLabels[] = {"RSA PRIVATE KEY", "DSA PRIVATE KEY", "PRIVATE KEY"};
  static const char* const kPublicLabels[] = {"RSA PUBLIC KEY", "DSA PUBLIC KEY", "PUBLIC KEY"};
  SecretBytes der;
  int status = kKeyFormatNotFound;
  const char* const* labels = isPrivate ? kPrivateLabels : kPublicLabels;
  for (int i = 0; i < 3; ++i) {
    status = PemDecode(pem.CStr(), labels[i], der, nullptr);
    if (status == kStatusOk) break;
  }
  // When every label fails, status holds the last label's failure.
  TORNELL_TRY(status);
  if (isPrivate) {
    KeyInfo info;
    TORNELL_TRY(X509Codec::ParsePrivateKeyInfo(der.Data(), der.Length(), info));
    return holder.FromKeyInfo(info);
  }
  SubjectPublicKeyInfo info;
  TORNELL_TRY(X509Codec::ParseSubjectPublicKeyInfo(der, info));
  return holder.FromSubjectPublicKeyInfo(info);
}

}  // namespace tornell::pki
