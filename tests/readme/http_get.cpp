// GET a URL through a class derived from HTTP: the status, then the body.
#include <cstdio>

#include <tornell/http/HTTP.h>

class Client : public tornell::HTTP {
 public:
  int FireStatus(tornell::HTTPStatusEventParams* e) override {
    std::printf("%s %d %s\n", e->HTTPVersion, e->StatusCode, e->Description);
    return 0;
  }
};

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Client client;
  if (client.Get(argv[1]) != 0) {
    std::printf("GET failed: %s\n", client.GetLastError());
    return 1;
  }
  char* body = nullptr;
  int length = 0;
  if (client.GetTransferredData(body, length) != 0) return 1;
  std::fwrite(body, 1, static_cast<size_t>(length), stdout);
  return 0;
}
