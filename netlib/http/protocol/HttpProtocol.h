#pragma once
// The HTTP/1.x client protocol object on the blocking transport: every
// request setting, the state of the response in progress, the action
// dispatcher and the events it raises on its component.
#include <cstdint>
#include <memory>

#include <tornell/core/base/FilePath.h>
#include <tornell/core/base/FileStream.h>
#include <tornell/core/text/ByteString.h>
#include <tornell/core/text/HeaderText.h>
#include <tornell/core/text/InlineString.h>
#include <tornell/core/text/SecretBytes.h>
#include <tornell/http/cookies/HttpCookieList.h>
#include <tornell/http/decode/ContentDecoder.h>
#include <tornell/http/headers/HttpHeaderList.h>
#include <tornell/http/h2/Http2Connection.h>
#include <tornell/http/headers/HttpLog.h>
#include <tornell/http/protocol/HttpEventSink.h>
#include <tornell/http/protocol/Http2Forwarders.h>
#include <tornell/http/protocol/HttpAnswer.h>
#include <tornell/http/protocol/HttpCall.h>
#include <tornell/http/protocol/HttpRequestEnd.h>
#include <tornell/http/protocol/HttpRequestHeaders.h>
#include <tornell/http/protocol/HttpSettings.h>
#include <tornell/http/protocol/HttpUploadPump.h>
#include <tornell/http/protocol/KdcUdpClient.h>
#include <tornell/http/url/UrlTarget.h>
#include <tornell/net/auth/DigestAuthenticator.h>
#include <tornell/net/connection/TransferConnection.h>

namespace tornell {

enum HttpAction { kHttpInterrupt = 0, kHttpGet = 1, kHttpPost = 2, kHttpHead = 3, kHttpClearRequest = 4,
                  kHttpPut = 5, kHttpDelete = 6 };

enum HttpAuthScheme { kAuthBasic = 0, kAuthDigest = 1, kAuthProprietary = 2, kAuthNone = 3, kAuthNtlm = 4,
                      kAuthNegotiate = 5, kAuthAutomatic = 7 };

inline constexpr char kHttpInterruptedText[] = "Interrupted.";
inline constexpr char kHttpUnprocessedText[] =
    "The server did not process the request; sending it again on a new connection.";
inline constexpr char kCannotReadFileText[] = "Cannot read AttachedFile.";
inline constexpr char kHttpRetryText[] =
    "Connection closed before the response; sending the request again on a new connection.";

class HttpProtocol : public TransferConnection, public HttpLogSink {
 public:
  static constexpr int kDefaultChunkSize = HttpSettings::kDefaultChunkSize;
  static constexpr unsigned kDefaultMaxLineLength = 4000;
  static constexpr char kDefaultUserAgent[] = "Tornell HTTP Client";

  HttpProtocol();
  ~HttpProtocol() override;

  // Every default; also the full reset of the component. Nonzero on success.
  int Init();

  // ---- overrides of the connection layers ----
  int RegisterSocket(long descriptor, long mask, void*& handle) override;
  int ExternalWait(long& milliseconds) override;
  int ExternalRegisterSocket(long descriptor, long mask, void*& handle) override;
  int ExternalUnregisterSocket(void* handle) override;
  int FireError(int code, char* description) override;
  [[nodiscard]] int SendPlain(const char* data, int length) override;
  int OnProxyReply(const char* data, int length) override;
  int OnLog(int level, const char* message, const char* type) override;
  int OnDisconnected(int code) override;
  int OnConnected(int code) override;
  int DoEvents(int milliseconds, void* context) override;
  using TransferConnection::DoEvents;
  int PollEvents(long timeout) override;
  int FireDataIn(const char* data, int length, int eol) override;
  bool TakesWholeRecords() const override;
  void NoteTraffic() override;
  int OnFileProgress(long bytesSoFar, int code) override;
  int Receive(int mode) override;
  [[nodiscard]] int ReceiveNow(int mode);
  void ReleaseReadBlocks();
  // Once its head is in, the rest of an announced body kept in memory is
  // read straight into the room it is kept in (InPlaceRoom), with neither
  // the transport's read-ahead nor the body block.
  bool ReadsNextBytesItself(int mode) override;
  int Close() override;
  // Every connection, a request's or the host's, starts its HTTP/2 state
  // from nothing.
  [[nodiscard]] int SetConnected(int connect, long code);
  int FireConnected(int code, const char* description) override;
  int FireDisconnected(int code, const char* description) override;
  int FireConnectionStatus(const char* event, int code, const char* description) override;
  int FireSSLServerAuthentication(const char* encoded, int length, const char* subject, const char* issuer,
                                  const char* status, int& accept) override;
  int FireSSLStatus(const char* message) override;
  bool ConnectWithdrawn() const override;

  // ---- virtual operations of the protocol object ----
  [[nodiscard]] virtual int DoAction(int action);
  // The action on this URL, set once the call has begun.
  [[nodiscard]] int DoActionAt(int action, const char* url);
  virtual int FireHeader(const char* name, const char* value);
  virtual int FireSetCookie(const char* name, const char* value, const char* expires, const char* domain,
                            const char* path, int secure);
  virtual int FireRedirect(const char* location, int& accept);
  virtual int FireStatus(const char* version, int code, const char* description);
  virtual int FireStartTransfer(int direction);
  // The text is terminated for the event at `length`; the byte there is put
  // back afterwards, so the buffer must have room for it.
  virtual int FireTransfer(int direction, int64_t bytes, int percent, char* text, int length);
  virtual int FireEndTransfer(int direction);
  int FireLog(int level, const char* message, const char* type) override;

  // ---- operations ----
  int ClearRequest();
  // The end of a response: file closed, EndTransfer once, ResponseDone set.
  int EndResponse();

  // ---- request side ----
  // `unused` is 1 for HEAD and DELETE, 0 otherwise; it changes nothing.
  [[nodiscard]] int RequestWithoutBody(const char* method, int unused);
  [[nodiscard]] int RequestWithBody(const char* method, int unused);
  [[nodiscard]] int StartRequest(const char* method);
  [[nodiscard]] int WriteRequestLine(const char* method, bool hasBody, bool finalCrlf, ByteString& out);
  [[nodiscard]] virtual int WriteHeaders(bool hasBody, ByteString& out);
  [[nodiscard]] int SendHttp1NoBody(const char* method);
  [[nodiscard]] int SendHttp1WithBody(const char* method, bool finalCrlf);
  // The Authorization and Proxy-Authorization texts for the schemes this
  // object builds itself; `retry` after a 401 or 407.
  [[nodiscard]] virtual int BuildAuthorization(int retry);
  [[nodiscard]] virtual int BuildProxyAuthorization(int retry);

  // ---- HTTP/2 request path ----
  [[nodiscard]] int SendHttp2Request(const char* method, bool hasBody, int flag);
  [[nodiscard]] int BuildHttp2HeaderList(const char* method, bool hasBody, StringList& list);
  int OnHttp2Event(int kind, const void* data, int length);
  // A byte of the answer came or one of the body went: the Timeout counts
  // from now (unless it is absolute).
  void NoteProgress();
  // Received bytes of an HTTP/2 exchange, and the end of one.
  int OnHttp2DataIn(const char* data, int length, int eol);
  int EndHttp2Exchange();
  // What a kept HTTP/2 connection received while idle (a GOAWAY, a close).
  [[nodiscard]] int TakeIdleHttp2Input();
  [[nodiscard]] int PrepareHttp2Leg();
  [[nodiscard]] int SendHttp2Preface();
  [[nodiscard]] int RefuseUnopenedHttp2Stream();
  // The HTTP/2 connection, built if it was not: for tests that look inside.
  Http2Connection& Http2();
  // Built by the first HTTP/2 leg and kept for the next; null when memory ran out.
  Http2Connection* BuiltHttp2();
  // A new HTTP/2 connection for the next leg; none is built for it.
  void ResetHttp2();
  // The built-in Kerberos client, built if it was not: for tests that reach it.
  KdcUdpClient& Kerberos();
  // What "h2" the request offers by ALPN: both protocols with the fallback
  // allowed, "h2" alone without it, none for HTTP/1.x.
  [[nodiscard]] int OfferAlpnForVersion();
  // The connection speaks HTTP/2: asked for, and "h2" selected by ALPN.
  bool IsHttp2Active() const;

  // ---- response side ----
  // One line (terminator removed, eol set) or block of the response. The
  // data must have room for two more bytes.
  [[nodiscard]] int OnDataIn(char* data, int length, int eol);
  // valueLength -1: the value runs to its NUL.
  [[nodiscard]] int OnResponseHeader(const char* name, const char* value, int valueLength = -1);
  [[nodiscard]] int OnResponseBody(char* data, int length);
  // The evaluation of a finished exchange: the action's result, or
  // kStatusNextLeg when the call goes on with another leg (a login's
  // retry, a redirect, the held-back body).
  [[nodiscard]] int FinishRequest(int code);
  static constexpr int kStatusNextLeg = -1000;

  [[nodiscard]] int SetAuthScheme(int code);
  int GetAuthScheme() const { return settings_.authScheme; }
  [[nodiscard]] int SetProxyAuthScheme(int code);
  int GetProxyAuthScheme() const { return settings_.proxyAuthScheme; }
  static const char* AuthSchemeName(int code);

  // URL handling: redirect 0 for the caller's URL, 1 for a Location.
  [[nodiscard]] int SetURL(const char* url, int redirect);
  const char* GetURL() const { return target_.Url().CStr(); }
  [[nodiscard]] int SetURLScheme(const char* scheme) { return target_.SetScheme(scheme); }
  const char* GetURLScheme() const { return target_.Scheme().CStr(); }
  [[nodiscard]] int SetURLServer(const char* server);
  const char* GetURLServer() const { return target_.Server().CStr(); }
  [[nodiscard]] int SetURLPort(int port);
  int GetURLPort() const { return target_.Port(); }
  [[nodiscard]] int SetURLPath(const char* path) { return target_.SetPath(path); }
  const char* GetURLPath() const { return target_.Path().CStr(); }
  UrlTarget& Target() { return target_; }
  // The request's host and port for the connection; an open connection to
  // another endpoint is closed first.
  [[nodiscard]] int SetTargetHost(const char* host);
  [[nodiscard]] int SetTargetPort(int port);
  // Headers the caller meant for its own URL stay home on a redirect that
  // leaves that origin.
  bool IsOtherOrigin() const { return target_.IsOtherOrigin(); }

  // Cookies.
  // A response's cookies past kMaxResponseCookies, and cookies holding a
  // control byte, are dropped: neither raised nor stored.
  [[nodiscard]] int ParseSetCookie(const char* text, int length = -1);
  static constexpr int kMaxResponseCookies = 1000;
  [[nodiscard]] int AddCookie(const char* name, const char* value) { return cookies_.AddCallerCookie(name, value); }
  [[nodiscard]] int DropServerCookies() { return cookies_.DropServerCookies(settings_.dontClearCookiesOnUrlChange); }
  [[nodiscard]] int CheckCookieIndex(int i);
  // The Cookie value for this request; secure cookies go over https only.
  [[nodiscard]] int CookieHeaderValue(ByteString& out);
  HttpCookieList& Cookies() { return cookies_; }

  // Chunked request bodies: the line before and after each chunk.
  [[nodiscard]] int SendChunkHeader(long length);
  [[nodiscard]] int SendChunkTrailer();

  // Log lines reach FireLog only up to the log level, Basic values masked.
  [[nodiscard]] int LogText(int level, const char* text, const char* type) { return log_.LogText(level, text, type); }
  [[nodiscard]] int LogBody(const void* data, int length, const char* type) {
    return log_.LogBody(data, length, type);
  }
  int GetLogLevel() const { return log_.Level(); }
  // Also switches the Kerberos client's packet dumps: on from level 2.
  void SetLogLevel(int level);

  // ---- settings and state ----
  HttpHeaderList& ResponseHeaders() { return responseHeaders_; }
  int GetCurrentAction() const { return call_.action; }
  int GetHttpKeepAlive() const { return settings_.keepAlive; }
  void SetHttpKeepAlive(int on) { settings_.keepAlive = on != 0 ? 1 : 0; }
  int GetResponseDone() const { return answer_.done; }
  int GetFollowRedirects() const { return target_.followRedirects; }
  void SetFollowRedirects(int value) { target_.followRedirects = value; }
  const char* GetUser() const { return target_.User().CStr(); }
  // New credentials answer no earlier challenge and rebuild the header.
  [[nodiscard]] int SetUser(const char* user);
  const char* GetPassword() const { return target_.Password().CStr(); }
  [[nodiscard]] int SetPassword(const char* password);
  const char* GetAuthorization() const { return headers_.authorization.CStr(); }
  [[nodiscard]] int SetAuthorization(const char* text) { return headers_.authorization.Set(text); }
  const char* GetProxyUser() const { return settings_.proxyUser.CStr(); }
  [[nodiscard]] int SetProxyUser(const char* text);
  const char* GetProxyPassword() const { return settings_.proxyPassword.CStr(); }
  [[nodiscard]] int SetProxyPassword(const char* text);
  const char* GetProxyAuthorization() const { return headers_.proxyAuthorization.CStr(); }
  [[nodiscard]] int SetProxyAuthorization(const char* text) { return headers_.proxyAuthorization.Set(text); }
  const char* GetPendingAuth() const { return call_.pendingAuth.CStr(); }
  [[nodiscard]] int SetPendingAuth(const char* text) { return call_.pendingAuth.Set(text); }
  const char* GetPendingProxyAuth() const { return call_.pendingProxyAuth.CStr(); }
  [[nodiscard]] int SetPendingProxyAuth(const char* text) { return call_.pendingProxyAuth.Set(text); }
  ShortString& UserAgent() { return headers_.userAgent; }
  ShortString& Range() { return headers_.range; }
  ShortString& Accept() { return headers_.accept; }
  ShortString& HttpMethod() { return headers_.httpMethod; }
  const char* GetRequestMethod() const { return call_.requestMethod.CStr(); }
  const char* GetHTTPVersion() const { return settings_.httpVersion.CStr(); }
  ByteString& OtherHeaders() { return headers_.otherHeaders; }
  ByteString& PostData() { return headers_.postData; }
  ByteString& TransferredData() { return transferredData_; }
  InlineString<50>& RedirectLocation() { return answer_.redirectLocation; }
  InlineString<30>& StatusLine() { return answer_.statusLine; }
  int GetStatusCode() const { return answer_.statusCode; }
  int GetDontClearCookiesOnUrlChange() const { return settings_.dontClearCookiesOnUrlChange; }
  void SetDontClearCookiesOnUrlChange(int value) { settings_.dontClearCookiesOnUrlChange = value; }
  int GetChunkSize() const { return settings_.chunkSize; }
  int GetPostDataAfterNegotiate() const { return settings_.postDataAfterNegotiate; }
  int GetAllowHTTPFallback() const { return settings_.allowHttpFallback; }
  const char* GetAcceptEncoding() const { return headers_.acceptEncoding.CStr(); }
  int64_t GetContentLength() const { return answer_.contentLength; }
  int64_t GetTransferredDataLimit() const { return settings_.transferredDataLimit; }
  void SetTransferredDataLimit(int64_t limit) { settings_.transferredDataLimit = limit; }
  int GetResponseParseState() const { return answer_.parseState; }
  int64_t GetBytesTransferred() const { return answer_.bytesTransferred; }
  const char* GetResponseVersion() const { return answer_.version.CStr(); }
  const char* GetReasonPhrase() const { return answer_.reason.CStr(); }
  const ByteString& TransferredHeaders() const { return answer_.headerText; }
  const ByteString& SentHeaders() const { return sentHeaders_; }
  const ByteString& TransferredRequest() const { return transferredRequest_; }
  const char* GetResponseContentType() const { return answer_.contentType.CStr(); }

  // ---- configuration keys and the component's property accessors ----
  int Config(ConfigSetting* setting, const char*& answer) override;
  // Stored first, then checked: 202 for anything but 1.0, 1.1 and 2.0.
  [[nodiscard]] int SetHTTPVersion(const char* text);
  // The host's Authorization text: the scheme becomes Proprietary unless it
  // already sends the text as it is.
  [[nodiscard]] int SetCallerAuthorization(const char* text);
  ShortString& From() { return headers_.from; }
  ShortString& IfModifiedSince() { return headers_.ifModifiedSince; }
  ShortString& Referer() { return headers_.referer; }
  ShortString& Pragma() { return headers_.pragma; }
  ByteString& ContentType() { return headers_.contentType; }
  FilePath& AttachedFile() { return settings_.attachedFile; }
  FilePath& LocalFile() { return settings_.localFile; }
  ShortString& ProxyServer() { return settings_.proxyServer; }
  int GetProxyPort() const { return settings_.proxyPort; }
  void SetProxyPort(int port) { settings_.proxyPort = port; }
  int GetProxyAutoDetect() const { return settings_.proxyAutoDetect; }
  int GetProxySSL() const { return settings_.proxySsl; }
  // 3 tunnels through ProxyServer with CONNECT, for https and http alike.
  [[nodiscard]] int SetProxySSL(int mode);
  int GetAllowHTTPCompression() const { return settings_.allowHttpCompression; }
  void SetAllowHTTPCompression(int on) { settings_.allowHttpCompression = on != 0 ? 1 : 0; }
  // 0 from a request's start until its end, also while an asynchronous one
  // runs on in the host's loop.
  int GetIdle() const { return call_.action == 0 && end_.open == 0 ? 1 : 0; }
  // The Timeout as the host set it, also while a blocking connect runs under
  // ConnectionTimeout in its place.
  int GetHostTimeout() const;

  // ---- the request machine's end ----
  // Notes how the request ended; the first end noted is the one raised.
  void NoteEnd(int code, const char* text);
  // Starts the next leg of a noted end, or ends the call: a blocking call
  // returns its end, an asynchronous one raises it (and ends a request quiet
  // for longer than the Timeout's magnitude); once no wait step runs.
  void SettleRequest();
  void ResetOpenStream();

 protected:
  // This object's part of Init, the layers below left as they are. Nonzero
  // on success.
  int SetOwnDefaults();
  // The request itself (line, headers, body, response); the request side
  // supplies it. `withBody` for POST and PUT.
  [[nodiscard]] virtual int RunRequest(const char* method, bool withBody);
  [[nodiscard]] int StartRequestLeg(const char* method);
  [[nodiscard]] int SendLeg(const char* method, bool withBody);
  [[nodiscard]] int SendLegNow();
  bool UnprocessedMayGoAgain() const;
  bool GoesOnceMore(int code) const;
  // ---- the request machine ----
  static bool IsRequestAction(int action);
  void OpenCall(int action, bool blocking);
  // A leg of the call: `again` for the second try of the same request.
  [[nodiscard]] int StartLeg(int action, bool again);
  [[nodiscard]] int RunCallToEnd();
  void ArmConnectionTimeout();
  int64_t QuietBoundMs() const;
  void RestoreTimeout();
  const char* WaitStopText(const char* text);
  void LogUrl();
  static bool IsCertificateReport(int code, const char* text);
  void ReportStorageError(int code, const char* text);
  [[nodiscard]] int RunAction(int action, const char* url);
  void RaiseToHost(int code, const char* text);
  void ApplyHeldSettings();
  bool IsIdempotentRequest() const;
  // The open connection, idle between requests, can carry the next one.
  bool IdleConnectionUsable() const;
  // Bytes, an end or an error wait on the socket (or are held already).
  bool HasUnreadInput() const;
  // Closes a kept connection whose channel other TLS settings made.
  [[nodiscard]] int DropConnectionOfOtherTlsSettings();

  HttpEventSink* RegisteredSink() const;
  // The registered sink, handed the code page first.
  HttpEventSink* Sink();
  // The sink for an event of the request's own (its answer, its body, a
  // redirect); none once the host has asked to interrupt the call.
  HttpEventSink* RequestSink();
  [[nodiscard]] int ClearCredentialState();
  [[nodiscard]] int ApplyUrlChange(const UrlChange& change);

  // Response parser states.
  enum ParseState : uint8_t { kExpectStatus = 0, kInterimResponse = 1, kHeaders = 2, kBody = 3, kChunkHeader = 4,
                              kChunkData = 5, kChunkEnd = 6, kChunkDataEnd = 7 };
  // A header line longer than this is refused rather than gathered; curl
  // takes lines of up to 100 KB.
  static constexpr int kMaxHeaderLine = 100 * 1024;
  // The field lines of one answer, its interim answers and trailers included,
  // as curl bounds them: a server sending lines without end cannot hold the
  // call, however often each line restarts the idle time-out.
  static constexpr int kMaxFieldSection = 300 * 1024;

  // Request side helpers.
  bool IsDirectRequest() const;
  bool IsBodyWithheld() const;
  // Whether this request holds its body back (none after an answer that
  // released it); a body-less request never does.
  void DecideWithholding(bool hasBody);
  bool IsChallengeToAnswer() const;
  // FinishRequest, after sending the held-back body when the answer is no
  // challenge of the handshake it waited for.
  [[nodiscard]] int FinishBodyRequest(int code);
  // A Location value without the blanks around it (RFC 9110 5.5).
  [[nodiscard]] int SetRedirectLocation(const char* value, int length);
  // A Range request to be appended to LocalFile takes only a 206 answer.
  [[nodiscard]] int CheckResumedBody();
  [[nodiscard]] int SendRequestHead(const char* method, bool hasBody, bool finalCrlf, const ByteString* inlineBody);
  // What one readiness event may send of a body.
  struct UploadBudget {
    static constexpr int kPieces = 64;
    static constexpr int kBytes = 256 * 1024;
    int pieces = 0;
    int sent = 0;
    void Spend(int bytes);
    bool Spent() const;
  };
  [[nodiscard]] int AskToGoOn();
  bool UploadThrottled();
  long RateAllowance() const;
  void ResumeThrottledUpload();
  [[nodiscard]] int AppendHeader(ByteString& out, const char* name, const char* value);
  [[nodiscard]] int RecordAttachedFile(bool logged);
  [[nodiscard]] int RecordPostData(bool logged);
  [[nodiscard]] int OpenAttachedFile();
  [[nodiscard]] int StartAttachedFile();
  [[nodiscard]] int AppendFilePiece(int piece, bool chunked, ByteString& out);
  bool HasRequestBody() const;
  // The pieces a body goes in: ChunkSize when chunked, else 16 KB.
  int UploadChunkSize() const { return settings_.useChunkedEncoding != 0 && settings_.chunkSize > 0 ? settings_.chunkSize : kDefaultChunkSize; }
  // The upload: the head (with a small body) framed, then the
  // body, sent as the socket takes them.
  enum UploadPhase : uint8_t { kUploadIdle = 0, kUploadHead = 1, kUploadBodyStart = 2, kUploadBody = 3,
                                    kUploadH2Settings = 4, kUploadH2Open = 5 };
  [[nodiscard]] int OpenHttp2Stream(const char* method, bool hasBody, bool withBody);
  [[nodiscard]] int StartHttp2Stream(const char* method, bool hasBody, bool withBody);
  [[nodiscard]] int NextHttp2BodyPiece(const char*& data, int& length, bool& last);
  [[nodiscard]] int RunHttp2Upload();
  [[nodiscard]] int Http2UploadFailure(int status);
  [[nodiscard]] int BeginOutput(const ByteString& head, bool inlineBody);
  void StopUpload();
  void ClearOutput();
  void PumpUpload();
  [[nodiscard]] int RunHttp1Upload();
  [[nodiscard]] int SendWithoutWaiting(const char* data, int length, int& taken);
  [[nodiscard]] int FlushOutput(bool& drained);
  [[nodiscard]] int FrameNextBodyPiece(bool& framed);
  [[nodiscard]] int SendPostDataDirect(bool& blocked, UploadBudget& budget);
  [[nodiscard]] int ReportPostDataProgress(int before, int after);
  // `http1`: with the log lines of an HTTP/1 upload.
  [[nodiscard]] int StartBody(bool http1);
  [[nodiscard]] int EndBody(bool http1);
  [[nodiscard]] int LogRequestSent();
  int NotifyReadyToSend() override;
 public:
  // A request's writes never wait: what the socket does not
  // take now is kept and goes with its writable events.
  bool WritesWithoutWaiting() const { return end_.open != 0; }
  [[nodiscard]] int QueueOutput(const char* data, int length);
  bool HasUnsentOutput() const { return upload_.outAt < upload_.out.Length(); }
  // A body still to go out, or bytes of it written and not yet taken.
  bool UploadPending() const { return upload_.phase != kUploadIdle || HasUnsentOutput(); }
 protected:
  void NoteCause(int code, const char* text);
  // The failure FinishRequest makes of the answer's own status.
  bool IsStatusRefusal(int code, const char* text) const;
  // The answer is the request's own: not a followed redirect, not a
  // challenge the component answers by asking again.
  bool IsAnswerForCaller() const;
  void NoteAnswerEnd();
  void InterruptCall();
  void ForgetInterrupt();
  void WaitForAnnouncedClose();
  // Authorization helpers: one Digest value, one NTLM or Negotiate token.
  // A Digest authenticator is built by the first challenge or value it
  // serves, and kept.
  [[nodiscard]] int BuildDigest(std::unique_ptr<DigestAuthenticator>& digest, const char* user, const SecretBytes& password,
                                bool withAlgorithm, ByteString& out);
  [[nodiscard]] int BuildNtlmToken(const char* user, const SecretBytes& password, const char* server,
                                   const char* challenge, int retry, ByteString& out);
  [[nodiscard]] int BuildNegotiateToken(int retry, ByteString& out);
  // The Kerberos client, built on first use; null when memory ran out.
  KdcUdpClient* BuiltKerberos();
  const char* KeytabFile() const { return kdc_ != nullptr ? kdc_->GetKeytabFile() : ""; }
  // Negotiate through the built-in Kerberos client: a whole AS and TGS
  // exchange with the KDC, then the Base64 GSS-API token.
  [[nodiscard]] int BuildKerberosToken(const ByteString& spn, ByteString& out);
  // The first Digest challenge of a response this client can answer wins;
  // later ones (say SHA-256 after MD5) must not replace it.
  [[nodiscard]] int TakeDigestChallenge(std::unique_ptr<DigestAuthenticator>& digest, uint8_t& taken,
                                        const char* text);
  static DigestAuthenticator* BuiltDigest(std::unique_ptr<DigestAuthenticator>& digest);
  static void ResetDigest(std::unique_ptr<DigestAuthenticator>& digest);
  // Response side helpers.
  // What the content decoder answers; one never built decodes nothing.
  int DecoderMode() const { return decoder_ != nullptr ? decoder_->Mode() : ContentDecoder::kNone; }
  [[nodiscard]] int FinishDecoding() { return decoder_ != nullptr ? decoder_->Finish() : kStatusOk; }
  const char* DecoderErrorText() const { return decoder_ != nullptr ? decoder_->ErrorText().CStr() : ""; }
  [[nodiscard]] int ResetDecoder() { return decoder_ != nullptr ? decoder_->Reset() : kStatusOk; }
  // A Content-Encoding the answer is to be decoded by; the decoder is built
  // by the first one.
  [[nodiscard]] int TakeContentEncoding(const char* value);
  void BeginAnswer();
  void ResetResponse();
  [[nodiscard]] int ParseStatusLine(char* data, int length, int eol);
  [[nodiscard]] int OnHeaderLine(char* data, int length);
  [[nodiscard]] int OnHeadersDone();
  [[nodiscard]] int SwitchTerminator(const char* eol, int length);
  void SkipIdleRead();
  [[nodiscard]] int OnChunkSize(const char* data, int length);
  [[nodiscard]] int OnChunkedBytes(char* data, int length);
  [[nodiscard]] int OnChunkLine();
  [[nodiscard]] int DeliverBody(char* data, int length);
  bool KeepsWholeBodyInMemory() const;
  void FitKeptBodyRoom();
  int KeptBodyRoom();
  bool ReadsBodyDirectly(int mode) const;
  // The room for the next read into TransferredData, grown as KeepBody grows
  // it, at most the rest of the announced body; 0 when it cannot be had.
  int InPlaceRoom();
  [[nodiscard]] int ReceiveInPlace(int mode);
  // The transport path, for what a direct read met (an end, an error).
  [[nodiscard]] int ReceiveThroughTransport(int mode);
  int64_t KeptBodyGrowth(int64_t rest) const;
  [[nodiscard]] int ReserveKeptBody(int64_t room);
  [[nodiscard]] int KeepBody(char*& data, int length);
  void GiveBackKeptBodyRoom();
  [[nodiscard]] int OpenLocalFile();
  [[nodiscard]] int FailResponse(int code, const char* text);
  int TakeHttp2Event(int kind, const void* data, int length);
  [[nodiscard]] int RepeatAction(int action);
  [[nodiscard]] int FollowRedirect(int action);
  [[nodiscard]] int AppendStatusErrorText(ByteString& text) const;
  friend class BodySink;

  HttpHeaderList responseHeaders_;
  HttpCookieList cookies_;
  HttpLog log_{this};
  // URL, its parts, the default port, the server credentials, the redirect
  // budget and policy and the encoding switches.
  UrlTarget target_;
  // The state by how long it lives: what the host set, the request's header
  // values, one call, its end, one answer, the upload of one request.
  HttpSettings settings_;
  HttpRequestHeaders headers_;
  HttpCall call_;
  HttpRequestEnd end_;
  HttpAnswer answer_;
  HttpUploadPump upload_;
  // The call's AttachedFile, opened once before its first leg and closed
  // with its end: every leg announces and sends what this file holds,
  // whatever a rename or a new file puts under its name meanwhile.
  FileStream attachedStream_;
  // The last answer's body (TransferredData); its room is kept for the next.
  ByteString transferredData_;
  ByteString transferredRequest_;
  ByteString sentHeaders_;
  // What the open connection speaks: it outlives a call on a kept one.
  ShortString negotiatedHttpVersion_;
  std::unique_ptr<DigestAuthenticator> serverDigest_;
  std::unique_ptr<DigestAuthenticator> proxyDigest_;
  // Built by the first Content-Encoding to decode, and kept for the next
  // answer. Null until then.
  std::unique_ptr<ContentDecoder> decoder_;
  // The HTTP/2 side and what it calls back (Http2Forwarders); the
  // connection (its engine and HPACK tables) is built by the first HTTP/2
  // leg. Null until then.
  std::unique_ptr<Http2Connection> http2_;
  Http2Forwarders http2Owner_{*this};
  // Built when a Negotiate challenge is answered with it, or a keytab is
  // set; kept for the next call. Null until then.
  std::unique_ptr<KdcUdpClient> kdc_;
  // The packet dumps the log level asks of the Kerberos client.
  uint8_t kerberosPacketLog_ = 0;
  FileStream localStream_;
  // A body without a status line (HTTP/0.9): rare, so little room in place.
  ShortString scratch_;
  // Plain body bytes not read straight into TransferredData are read into
  // this block (on the heap: it is never small); no read takes more than
  // its size. A request gives it back at its end.
  static constexpr int kBodyBlock = 256 * 1024;
  // The first room of a body kept in memory; it grows with what arrives.
  static constexpr int kKeptBodyStart = 16 * 1024;
  ShortString bodyBlock_;
  HeaderText currentHeader_;
  // Wait steps running (they nest inside the handlers of their events).
  int waitDepth_ = 0;
  // The transport reads on its own; it stopped for ReceiveInPlace.
  uint8_t transportReads_ = 0;
  uint8_t inPlaceHandover_ = 0;
};

}  // namespace tornell
