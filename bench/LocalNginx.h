#pragma once
// One local nginx for the HTTP rows, started on first use and stopped at
// exit: plain HTTP/1.1 on one port and, when openssl can make a certificate,
// HTTP/2 on TLS 1.3 on another, both serving the files below. The plain port
// also takes uploads: a POST to "/upload" (up to 8 MB) is read whole before
// it is answered "uploaded\n" (a proxy reads the body before it asks its
// upstream, here the server itself, which gets no body), and its status and
// request length go to a log of their own.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "LoopbackEcho.h"

namespace benchnginx {

namespace fs = std::filesystem;
// "/small.txt" holds 100 bytes, "/big.bin" kBigSize, "/mid.bin" kMidSize,
// "/64k.bin" kSmallFileSize.
inline constexpr size_t kBigSize = 100u << 20;
inline constexpr size_t kMidSize = 4u << 20;
inline constexpr size_t kSmallFileSize = 64u << 10;
inline constexpr char kUploadAnswer[] = "uploaded\n";
// The answer to a POST to "/post", whose body nginx reads and drops.
inline constexpr char kPostAnswer[] = "posted\n";

inline int PickPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

inline bool Answers(int port) {
  const int fd = loopback::ConnectToLoopback(port);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// One nginx for the whole run, started on first use, stopped at exit.
class Server {
 public:
  static Server& Get() {
    static Server server;
    return server;
  }
  bool Up() const { return pid_ > 0; }
  // The TLS port serves HTTP/2 only when a certificate could be made.
  bool TlsUp() const { return Up() && tlsPort_ != 0; }
  std::string Url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string TlsUrl(const char* path) const { return "https://localhost:" + std::to_string(tlsPort_) + path; }
  // One line an upload: its status and the request's length, head and body.
  fs::path UploadLog() const { return dir_ / "upload.log"; }

  ~Server() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

 private:
  Server() {
    char name[] = "/tmp/http-bench-XXXXXX";
    if (mkdtemp(name) == nullptr) return;
    dir_ = name;
    fs::create_directories(dir_ / "www");
    std::ofstream(dir_ / "www" / "small.txt") << std::string(100, 's');
    {
      std::ofstream big(dir_ / "www" / "big.bin", std::ios::binary);
      std::string block(1 << 20, 'b');
      for (size_t i = 0; i < kBigSize / block.size(); ++i) big << block;
      std::ofstream mid(dir_ / "www" / "mid.bin", std::ios::binary);
      for (size_t i = 0; i < kMidSize / block.size(); ++i) mid << block;
      std::ofstream(dir_ / "www" / "64k.bin", std::ios::binary) << std::string(kSmallFileSize, 'k');
    }
    port_ = PickPort();
    const std::string makeCert = "cd '" + dir_.string() +
                                 "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                                 "-keyout srv.key -out srv.crt -days 30 -subj /CN=localhost "
                                 "-addext subjectAltName=DNS:localhost >/dev/null 2>&1";
    if (std::system(makeCert.c_str()) == 0) tlsPort_ = PickPort();
    std::ofstream conf(dir_ / "nginx.conf");
    conf << "daemon off; master_process off; worker_processes 1;\n"
         << "pid " << (dir_ / "nginx.pid").string() << "; error_log " << (dir_ / "error.log").string() << ";\n"
         << "events { worker_connections 4096; }\nhttp {\n  access_log off;\n  keepalive_requests 10000000;\n"
         << "  sendfile on;\n  log_format upload '$status $request_length';\n";
    for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      conf << "  " << t << "_temp_path " << (dir_ / t).string() << ";\n";
    }
    // The backlog takes a thousand connects at once without a dropped SYN.
    conf << "  server { listen 127.0.0.1:" << port_ << " backlog=4096; root " << (dir_ / "www").string() << ";\n"
         << "    location = /upload { client_max_body_size 8m; client_body_buffer_size 8m; access_log "
         << UploadLog().string() << " upload; proxy_pass http://127.0.0.1:" << port_
         << "/uploaded; proxy_pass_request_body off; proxy_set_header Content-Length \"\"; }\n"
         << "    location = /uploaded { return 200 \"uploaded\\n\"; }\n"
         << "    location = /post { return 200 \"posted\\n\"; }\n  }\n";
    if (tlsPort_ != 0) {
      conf << "  server { listen 127.0.0.1:" << tlsPort_ << " ssl http2 backlog=4096; root " << (dir_ / "www").string()
           << "; ssl_certificate " << (dir_ / "srv.crt").string() << "; ssl_certificate_key "
           << (dir_ / "srv.key").string() << "; ssl_protocols TLSv1.3; }\n";
    }
    conf << "}\n";
    conf.close();
    const std::string confPath = (dir_ / "nginx.conf").string();
    const std::string prefix = dir_.string();
    pid_ = fork();
    if (pid_ == 0) {
      std::FILE* out = std::freopen("/dev/null", "w", stdout);
      std::FILE* err = std::freopen("/dev/null", "w", stderr);
      if (out == nullptr || err == nullptr) _exit(126);
      execlp("nginx", "nginx", "-p", prefix.c_str(), "-c", confPath.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 250 && pid_ > 0; ++i) {
      if (Answers(port_) && (tlsPort_ == 0 || Answers(tlsPort_))) return;
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ > 0) kill(pid_, SIGKILL), waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  fs::path dir_;
  int port_ = 0;
  int tlsPort_ = 0;
  pid_t pid_ = -1;
};

}  // namespace benchnginx
