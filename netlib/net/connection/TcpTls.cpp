// The connection's side of the embedded TLS engine: the engine calls, the
// owner calls it answers (which the secure connection overrides) and the
// TLS setting lists.
#include <cstdlib>
#include <new>

#include <tornell/core/base/Status.h>
#include <tornell/net/connection/TcpConnection.h>
#include <tornell/tls/engine/TlsSettingLists.h>

namespace tornell {

TlsEngine* TcpConnection::BuiltTls() {
  if (tls_ == nullptr) {
    tls_.reset(new (std::nothrow) TlsEngine());
    if (tls_ == nullptr || tls_->SetDefaults(this, tlsRole_) != kStatusOk) tls_.reset();
  }
  return tls_.get();
}

TlsEngine& TcpConnection::Tls() {
  TlsEngine* engine = BuiltTls();
  if (engine == nullptr) std::abort();
  return *engine;
}

int TcpConnection::TlsSetDefaults(int role) {
  tlsRole_ = role;
  return tls_ != nullptr ? tls_->SetDefaults(this, role) : kStatusOk;
}

int TcpConnection::TlsStartHandshake() {
  TlsEngine* engine = BuiltTls();
  return engine != nullptr ? engine->StartHandshake() : kStatusNoMemory;
}

// An engine never built has nothing to close; one closed by the peer's
// leaving still reports a handshake it cut short.
int TcpConnection::TlsClose(long code, int fromPeer) {
  if (tls_ == nullptr && fromPeer == 0) return kStatusOk;
  TlsEngine* engine = BuiltTls();
  return engine != nullptr ? engine->OnPeerClosed(code, fromPeer) : kStatusNoMemory;
}

// The alert goes through the plain send, which clears the error text: a
// close that ends a failed wait (a time-out) keeps that wait's text.
int TcpConnection::TlsSendCloseNotify() {
  ByteString text;
  static_cast<void>(text.Set(GetLastErrorText()));
  TlsEngine* engine = BuiltTls();
  const int status = engine != nullptr ? engine->SendCloseNotify() : kStatusNoMemory;
  if (IsErrorTextEmpty() != 0 && !text.IsEmpty()) static_cast<void>(SetErrorText(text.CStr()));
  return status;
}

int TcpConnection::TlsReceive(const char* data, int length) {
  TlsEngine* engine = BuiltTls();
  return engine != nullptr ? engine->Receive(data, length) : kStatusNoMemory;
}

int TcpConnection::TlsSend(const char* data, int length, int& sent) {
  TlsEngine* engine = BuiltTls();
  return engine != nullptr ? engine->Send(data, length, sent) : kStatusNoMemory;
}

int TcpConnection::TlsFlushPending() {
  TlsEngine* engine = BuiltTls();
  return engine != nullptr ? engine->FlushPending() : kStatusNoMemory;
}

int TcpConnection::CopyTlsFrom(TcpConnection* other) {
  if (other == nullptr) return kStatusOk;
  // A copy of an engine never built is one not built either (sessions are
  // reused by default).
  if (other->tls_ == nullptr) {
    tls_.reset();
    tlsRole_ = other->tlsRole_;
    return kStatusOk;
  }
  TlsEngine* engine = BuiltTls();
  if (engine == nullptr) return kStatusNoMemory;
  TORNELL_TRY(engine->CopyFrom(*other->tls_));
  // The copy is made to resume the other connection's session.
  return engine->SetSessionReuse(1);
}

int TcpConnection::SendRaw(const char* data, int length, int& sent) {
  const int status = Send(data, length, 0, 1);
  sent = status == kStatusOk ? length : status == kStatusWouldBlock ? bytesLastSent_ : 0;
  return status;
}

int TcpConnection::SendRawMore(const char* data, int length, int& sent) {
  return WriteFollowed([&] { return SendRaw(data, length, sent); });
}

int TcpConnection::OnTlsData(const char* data, int length) { return OnSocketData(data, length, 0); }

int TcpConnection::OnTlsHandshakeDone(const char*) { return OnSocketWritable(); }

int TcpConnection::OnTlsStatus(const char*) { return kStatusOk; }

int TcpConnection::OnTlsError(int, const char*) { return kStatusOk; }

int TcpConnection::OnTlsCertificate(ByteString&, SelectedCertificate&, int, const char*, int&) { return kStatusOk; }

// ---- setting lists -----------------------------------------------------------------

int TcpConnection::ResetTlsLists() {
  for (TlsListSetting* list : {&tls12Groups_, &tls13Groups_, &tls13KeyShareGroups_, &tls13Schemes_,
                               &tls12SignatureAlgorithms_}) {
    list->Reset();
  }
  return kStatusOk;
}

int TcpConnection::SetTls12SupportedGroups(const char* text) {
  ByteString* list = nullptr;
  TORNELL_TRY(tls12Groups_.Edit(list));
  return tls::ValidateGroupList(text, 0, *list);
}

int TcpConnection::SetTls13SupportedGroups(const char* text) {
  ByteString* list = nullptr;
  TORNELL_TRY(tls13Groups_.Edit(list));
  return tls::ValidateGroupList(text, 1, *list);
}

int TcpConnection::SetTls13KeyShareGroups(const char* text) {
  ByteString* list = nullptr;
  TORNELL_TRY(tls13KeyShareGroups_.Edit(list));
  return tls::ValidateGroupList(text, 1, *list);
}

int TcpConnection::SetTls13SignatureAlgorithms(const char* text) {
  ByteString* list = nullptr;
  TORNELL_TRY(tls13Schemes_.Edit(list));
  return tls::ValidateSignatureSchemeList(text, *list);
}

int TcpConnection::SetTls12SignatureAlgorithms(const char* text) {
  ByteString* list = nullptr;
  TORNELL_TRY(tls12SignatureAlgorithms_.Edit(list));
  ByteString error;
  const int status = tls::ValidateTls12SignatureAlgorithms(text, *list, error);
  if (status == tls::kStatusBadSignatureAlgorithms) return ReturnError(status, error.CStr());
  return status;
}

}  // namespace tornell
