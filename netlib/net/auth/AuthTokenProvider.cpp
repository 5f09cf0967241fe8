/*
 * Forwards credential setup, the server-side flag and token requests to the NtlmProvider base, so
 * that engine serves the TokenProvider interface. The last GetToken argument is dropped.
 */
#include <tornell/net/auth/AuthTokenProvider.h>

#include <new>

#include <tornell/core/base/Status.h>

namespace tornell {

std::unique_ptr<TokenProvider> CreateTokenProvider() {
  return std::unique_ptr<TokenProvider>(new (std::nothrow) AuthTokenProvider());
}

int AuthTokenProvider::SetCredentials(const char* protocol, const char* user, const char* password) {
  return NtlmProvider::SetCredentials(protocol, user, password);
}

int AuthTokenProvider::SetServerSide(int flag) { return NtlmProvider::SetServerSide(flag); }

int AuthTokenProvider::GetToken(ByteString& out, const char* protocol, const char* server,
                                ByteString& input, void*) {
  return NtlmProvider::GetToken(out, protocol, server, input);
}

// The value passed is ignored: the flag is forced to 0 and the call always reports success.
int AuthTokenProvider::SetUseSystemSspi(int) {
  useSystemSspi_ = 0;
  return kStatusOk;
}

}  // namespace tornell
