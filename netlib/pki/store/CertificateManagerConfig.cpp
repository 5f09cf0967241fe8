// The certificate manager's own settings and its operation numbers.
#include <cstdint>
#include <cstdio>

#include <tornell/core/base/Status.h>
#include <tornell/pki/store/CertificateManager.h>

namespace tornell::pki {

namespace {
// Turns the CertValidityTime days into seconds, and bounds the days so that the product fits in 64
// bits.
constexpr int64_t kSecondsPerDay = 86400;
}  // namespace

// A query answers the field's current text or number; otherwise the setting's value is stored, and
// numbers are read with AsInt. ExportedCert and SavedCert answer only queries, so setting either
// one falls through to SocketCore::Config, like any name not matched here.
int CertificateManager::Config(ConfigSetting* setting, const char*& answer) {
  const bool query = setting->IsQuery();
  auto text = [&](ByteString& field) {
    if (query) return SetConfigAnswer(answer, field.CStr());
    return field.Set(setting->Value());
  };
  auto number = [&](int32_t& field) {
    if (query) return SetConfigAnswer(answer, static_cast<int>(field));
    field = setting->AsInt();
    return kStatusOk;
  };
  if (setting->NameIs("CertValidityTime")) {
    if (query) {
      char text[24];
      std::snprintf(text, sizeof text, "%lld", static_cast<long long>(certValidityTime_));
      return SetConfigAnswer(answer, text);
    }
    // Days to seconds in 64 bits: a long validity must not wrap.
    const int64_t days = setting->AsInt64();
    // The limit is about 1.07e14 days; larger values are clamped to it and smaller ones to its
    // negative. For example, 365 days gives 31536000 seconds, the default.
    const int64_t limit = INT64_MAX / kSecondsPerDay;
    certValidityTime_ = (days > limit ? limit : days < -limit ? -limit : days) * kSecondsPerDay;
    return kStatusOk;
  }
  if (setting->NameIs("CertKeyLength")) return number(certKeyLength_);
  if (setting->NameIs("CertSignatureAlgorithm")) return text(certSignatureAlgorithm_);
  if (setting->NameIs("KeyFormat")) return number(keyFormat_);
  if (setting->NameIs("ExportFormat")) return text(exportFormat_);
  if (setting->NameIs("CertificateOutputFormat")) return text(certificateOutputFormat_);
  if (query && setting->NameIs("ExportedCert")) return SetConfigAnswer(answer, exportedCert_.CStr());
  if (query && setting->NameIs("SavedCert")) return SetConfigAnswer(answer, savedCert_.CStr());
  return SocketCore::Config(setting, answer);
}

int CertificateManager::RunOperation(int operation) {
  // The earlier error is cleared first, so operation 2 and the default case leave no error text
  // behind.
  ClearError();
  switch (operation) {
    case 1:
    case 3:
    case 4:
      return ReturnError(kStatusNotAvailable, "This feature is not available on this platform.");
    case 2:
      return kStatusNotAvailable;
    default:
      return kStatusOk;
  }
}

}  // namespace tornell::pki
