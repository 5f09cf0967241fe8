#include <tornell/pki/x509/NameConstraints.h>

#include <cctype>
#include <cstring>
#include <new>
#include <string_view>

#include <tornell/core/base/Status.h>
#include <tornell/pki/der/DerStatus.h>

namespace tornell::pki {

namespace {

constexpr std::string_view kEmailAttribute("\x2a\x86\x48\x86\xf7\x0d\x01\x09\x01", 9);  // 1.2.840.113549.1.9.1
constexpr std::string_view kCommonName("\x55\x04\x03", 3);                              // 2.5.4.3

std::string_view View(DerRun run) { return {reinterpret_cast<const char*>(run.at), run.Size()}; }

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool EndsWithNoCase(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && SameNoCase(text.substr(text.size() - tail.size()), tail);
}

// "example.com" holds itself and every name below it; ".example.com" only
// the names below it.
bool DnsWithin(std::string_view name, std::string_view base) {
  if (base.empty()) return true;
  if (base[0] == '.') return name.size() > base.size() && EndsWithNoCase(name, base);
  if (SameNoCase(name, base)) return true;
  return name.size() > base.size() && EndsWithNoCase(name, base) && name[name.size() - base.size() - 1] == '.';
}

// A mailbox base names one address; a host base every address at that host;
// a base starting with '.' every address below that domain.
bool EmailWithin(std::string_view name, std::string_view base) {
  const size_t at = name.rfind('@');
  if (at == std::string_view::npos) return false;
  const size_t baseAt = base.rfind('@');
  if (baseAt != std::string_view::npos) {
    return name.substr(0, at) == base.substr(0, baseAt) && SameNoCase(name.substr(at + 1), base.substr(baseAt + 1));
  }
  const std::string_view host = name.substr(at + 1);
  if (!base.empty() && base[0] == '.') return host.size() > base.size() && EndsWithNoCase(host, base);
  return SameNoCase(host, base);
}

// An address inside a base of address and mask of the same family.
bool IpWithin(std::string_view name, std::string_view base) {
  if (base.size() != 2 * name.size() || (name.size() != 4 && name.size() != 16)) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto mask = static_cast<unsigned char>(base[name.size() + i]);
    if ((static_cast<unsigned char>(name[i]) & mask) != (static_cast<unsigned char>(base[i]) & mask)) return false;
  }
  return true;
}

// The base's relative names are the first ones of the name, byte for byte.
bool DirectoryWithin(DerRun name, DerRun base) {
  DerPiece nameSeq, baseSeq, nameRdn, baseRdn;
  DerRun n = name, b = base;
  if (NextElement(n, nameSeq) != kStatusOk || NextElement(b, baseSeq) != kStatusOk) return false;
  DerRun names = nameSeq.content;
  for (DerRun bases = baseSeq.content; !bases.Empty();) {
    if (names.Empty() || NextElement(bases, baseRdn) != kStatusOk || NextElement(names, nameRdn) != kStatusOk) {
      return false;
    }
    if (View(nameRdn.whole) != View(baseRdn.whole)) return false;
  }
  return true;
}

bool Within(const GeneralNameView& name, const GeneralNameView& base) {
  switch (name.kind) {
    case kGeneralNameDns:
      return DnsWithin(View(name.value), View(base.value));
    case kGeneralNameEmail:
      return EmailWithin(View(name.value), View(base.value));
    case kGeneralNameIp:
      return IpWithin(View(name.value), View(base.value));
    case kGeneralNameDirectory:
      return DirectoryWithin(name.value, base.value);
    default:
      return false;
  }
}

// Comparisons of one certificate's names with one CA's subtrees: a bound on
// the work a crafted pair of certificates can ask for; past it the names
// count as outside.
constexpr long kMaxNameComparisons = 1L << 15;

bool Allowed(const GeneralNameView& name, const CertificateProfile& constraints, long& budget) {
  budget -= long(constraints.permitted.size() + constraints.excluded.size());
  if (budget < 0) return false;
  bool kindPermitted = false;
  bool matched = false;
  for (const GeneralNameView& base : constraints.permitted) {
    if (base.kind != name.kind) continue;
    kindPermitted = true;
    if (Within(name, base)) {
      matched = true;
      break;
    }
  }
  if (kindPermitted && !matched) return false;
  for (const GeneralNameView& base : constraints.excluded) {
    // A kind this check cannot compare is refused rather than let through.
    if (base.kind == name.kind && (Within(name, base) || name.kind == 0 || name.kind > kGeneralNameIp)) return false;
  }
  return true;
}

// A common name read as a host name: letters, digits, '-' and '.', with a dot.
bool HostLike(std::string_view text) {
  if (text.find('.') == std::string_view::npos) return false;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-' && c != '.') return false;
  }
  return true;
}

// Every attribute of the subject: e-mail addresses and, when wanted, host-like
// common names checked as the names they are.
int CheckSubjectAttributes(DerRun subject, bool withCommonName, const CertificateProfile& constraints, long& budget,
                           bool& within) {
  DerPiece seq, rdn, atv, type, value;
  TORNELL_TRY(NextElement(subject, seq));
  for (DerRun rdns = seq.content; !rdns.Empty();) {
    TORNELL_TRY(NextElement(rdns, rdn));
    for (DerRun atvs = rdn.content; !atvs.Empty();) {
      TORNELL_TRY(NextElement(atvs, atv));
      DerRun fields = atv.content;
      if (fields.Empty()) return kDerMalformed;
      TORNELL_TRY(NextElement(fields, type));
      if (fields.Empty()) return kDerMalformed;
      TORNELL_TRY(NextElement(fields, value));
      GeneralNameView name;
      name.value = value.content;
      if (View(type.content) == kEmailAttribute) {
        name.kind = kGeneralNameEmail;
      } else if (withCommonName && View(type.content) == kCommonName && HostLike(View(value.content))) {
        name.kind = kGeneralNameDns;
      } else {
        continue;
      }
      if (!Allowed(name, constraints, budget)) within = false;
    }
  }
  return kStatusOk;
}

}  // namespace

int CheckNameConstraints(const X509Certificate& cert, const CertificateProfile& profile,
                         const CertificateProfile& constraints, bool& within) {
  within = true;
  if (!constraints.hasNameConstraints) return kStatusOk;
  long budget = kMaxNameComparisons;
  bool dnsAltName = false;
  for (const GeneralNameView& name : profile.altNames) {
    dnsAltName = dnsAltName || name.kind == kGeneralNameDns;
    if (!Allowed(name, constraints, budget)) within = false;
  }
  const DerRun subject = DerRunOf(cert.tbs.subjectEncoded);
  DerPiece seq;
  DerRun probe = subject;
  TORNELL_TRY(NextElement(probe, seq));
  if (!seq.content.Empty()) {
    GeneralNameView name;
    name.kind = kGeneralNameDirectory;
    name.value = seq.whole;
    if (!Allowed(name, constraints, budget)) within = false;
  }
  return CheckSubjectAttributes(subject, !dnsAltName, constraints, budget, within);
}

}  // namespace tornell::pki
