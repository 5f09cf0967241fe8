/*
 * Passes the Kerberos client's log and packet-log callbacks to the bound HttpProtocol's log as
 * "[Kerberos] " lines of type "Kerberos". Lines are dropped while no owner is bound or the owner's
 * log level is below theirs.
 */
#include <tornell/http/protocol/KdcUdpClient.h>

#include <tornell/core/base/Status.h>
#include <tornell/http/protocol/HttpProtocol.h>

namespace tornell {

namespace {

constexpr char kPrefix[] = "[Kerberos] ";
constexpr char kLogType[] = "Kerberos";
// Packet descriptions are logged only at owner log level 3 or higher.
constexpr int kPacketLevel = 3;

}  // namespace

// The owner is going away with this client: nothing may reach it now.
KdcUdpClient::~KdcUdpClient() { owner_ = nullptr; }

int KdcUdpClient::Bind(HttpProtocol* owner) {
  owner_ = owner;
  // The owner stays stored even when Init fails.
  return Init() != 0 ? 1 : 0;
}

int KdcUdpClient::OnLog(int level, const char* text, const char*) {
  if (owner_ == nullptr || level > owner_->GetLogLevel()) return 0;
  ByteString line;
  TORNELL_TRY(line.Set(kPrefix));
  TORNELL_TRY(line.Append(text != nullptr ? text : ""));
  return owner_->LogText(level, line.CStr(), kLogType);
}

int KdcUdpClient::OnPacketLog(int direction, const char* text) {
  if (owner_ == nullptr || kPacketLevel > owner_->GetLogLevel()) return 0;
  ByteString line;
  // Direction 1 with text "X" gives "[Kerberos] Direction: 1, Description: X".
  TORNELL_TRY(line.AppendFormat("%sDirection: %d, Description: ", kPrefix, direction));
  TORNELL_TRY(line.Append(text != nullptr ? text : ""));
  return owner_->LogText(kPacketLevel, line.CStr(), kLogType);
}

}  // namespace tornell
