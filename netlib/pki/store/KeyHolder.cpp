/*
 * Holds one key whose kind is recorded in type, with four key slots (RSA, DSA, EC, Edwards) and
 * free name/value attributes kept in two string lists where index i of one pairs with index i of
 * the other. The key is filled by copying another holder or from a SubjectPublicKeyInfo or
 * KeyInfo, and read back through typed getters that answer kKeyOtherType when type does not match.
 */
#include <tornell/pki/store/KeyHolder.h>

#include <cstring>

#include <tornell/core/base/Status.h>

namespace tornell::pki {

int KeyHolder::CopyFrom(const KeyHolder& other) {
  // Self-copy returns at once, before the clears below could empty the attribute lists being read.
  if (&other == this) return kStatusOk;
  type = other.type;
  // All four slots are copied whatever type says, so keys of other types travel with the copy; a
  // failing copy returns early, leaving this holder partly overwritten.
  TORNELL_TRY(rsaKey.CopyFrom(other.rsaKey));
  TORNELL_TRY(dsaKey.CopyFrom(other.dsaKey));
  TORNELL_TRY(ecKey.CopyFrom(other.ecKey));
  TORNELL_TRY(edDsaKey.CopyFrom(other.edDsaKey));
  attributeNames.Clear();
  attributeValues.Clear();
  for (int i = 0; i < other.attributeNames.Count(); ++i) TORNELL_TRY(attributeNames.Add(other.attributeNames.Get(i)));
  for (int i = 0; i < other.attributeValues.Count(); ++i) TORNELL_TRY(attributeValues.Add(other.attributeValues.Get(i)));
  return kStatusOk;
}

int KeyHolder::FromSubjectPublicKeyInfo(const SubjectPublicKeyInfo& info) {
  const char* name = info.KeyAlgorithmName();
  // The names compared here are the ones GetKeyAlgorithm gives back for RSA, EC and DSA.
  if (std::strcmp(name, "RSA") == 0) {
    type = kKeyTypeRsa;
    return rsaKey.CopyFrom(info.Rsa());
  }
  if (std::strcmp(name, "IdEcPublicKey") == 0) {
    type = kKeyTypeEc;
    return ecKey.CopyFrom(info.Ec());
  }
  if (std::strcmp(name, "DSA") == 0) {
    type = kKeyTypeDsa;
    return dsaKey.CopyFrom(info.Dsa());
  }
  // An unrecognised algorithm name leaves type and every key unchanged and still reports success.
  return kStatusOk;
}

int KeyHolder::FromKeyInfo(const KeyInfo& info) {
  if (info.IsRsa()) {
    type = kKeyTypeRsa;
    return rsaKey.CopyFrom(info.rsaKey);
  }
  if (info.IsDsa()) {
    type = kKeyTypeDsa;
    return dsaKey.CopyFrom(info.dsaKey);
  }
  if (info.IsEc()) {
    type = kKeyTypeEc;
    return ecKey.CopyFrom(info.ecKey);
  }
  if (info.IsEdDsa()) {
    type = kKeyTypeEdDsa;
    return edDsaKey.CopyFrom(info.ecKey);
  }
  return kStatusOk;
}

int KeyHolder::GetRsaKey(RsaKey& key, int) const {
  if (type != kKeyTypeRsa) return kKeyOtherType;
  return key.CopyFrom(rsaKey);
}

int KeyHolder::GetDsaKey(DsaKey& key, int) const {
  if (type != kKeyTypeDsa) return kKeyOtherType;
  return key.CopyFrom(dsaKey);
}

int KeyHolder::GetEcKey(EcKey& key, int) const {
  if (type == kKeyTypeEc) return key.CopyFrom(ecKey);
  if (type == kKeyTypeEdDsa) return key.CopyFrom(edDsaKey);
  return kKeyOtherType;
}

int KeyHolder::GetEcCurveIndex(int& curveIndex) const {
  if (type == kKeyTypeEc) {
    // On kKeyOtherType curveIndex is left as the caller passed it.
    curveIndex = ecKey.curveIndex;
  } else if (type == kKeyTypeEdDsa) {
    curveIndex = edDsaKey.curveIndex;
  } else {
    return kKeyOtherType;
  }
  return kStatusOk;
}

const char* KeyHolder::GetKeyAlgorithm() const {
  switch (type) {
    case kKeyTypeRsa: return "RSA";
    case kKeyTypeDsa: return "DSA";
    case kKeyTypeEc: return "IdEcPublicKey";
    case kKeyTypeEdDsa: return "EdDSA";
    default: return "";
  }
}

int KeyHolder::AddAttribute(const char* name, const char* value) {
  // If adding the name fails, no value is added, so the two lists stay the same length.
  TORNELL_TRY(attributeNames.Add(name));
  return attributeValues.Add(value);
}

const char* KeyHolder::GetAttribute(const char* name) const {
  // A linear scan, so with duplicate names the earliest added wins.
  for (int i = 0; i < attributeNames.Count(); ++i) {
    if (std::strcmp(attributeNames.Get(i), name) == 0) return attributeValues.Get(i);
  }
  return "";
}

}  // namespace tornell::pki
