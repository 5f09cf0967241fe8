// The wrapper class HTTP: typed records for the events, Accept handed back,
// and the typed calls over the entry points.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <tornell/http/HTTP.h>
#include <tornell/http/component/HttpComponent.h>

namespace {

// TransferHost overrides only the Transfer and Redirect events. Transfer returns 5 and Redirect
// returns 6, so a test can tell that the sink passed the method's own result back to its caller.
class TransferHost : public tornell::HTTP {
 public:
  int FireTransfer(tornell::HTTPTransferEventParams* e) override {
    ++transfers;
    bytes = e->BytesTransferred;
    direction = e->Direction;
    percent = e->PercentDone;
    // The copy is bounded by lenText rather than by a terminator. With the ten-byte body and a
    // length of 4, only "0123" is kept.
    text.assign(e->Text, static_cast<size_t>(e->lenText));
    reserved = e->reserved;
    return 5;
  }
  int FireRedirect(tornell::HTTPRedirectEventParams* e) override {
    location = e->Location;
    // seenAccept records the value the record arrived with. Writing acceptAnswer over it is how
    // the test checks that a changed Accept travels back to the caller's int.
    seenAccept = e->Accept;
    e->Accept = acceptAnswer;
    return 6;
  }

  // Handle() is cast through ComponentHandle to HttpComponent to reach the protocol object, so the
  // tests can fire events directly.
  tornell::HttpProtocol& Protocol() {
    return static_cast<tornell::HttpComponent*>(static_cast<tornell::ComponentHandle*>(Handle()))->Protocol();
  }

  // Each field starts at a value the events under test do not deliver, so a field that was never
  // written stays distinguishable from one that was.
  int transfers = 0;
  int64_t bytes = 0;
  int direction = -1;
  int percent = -1;
  std::string text;
  int reserved = -1;
  std::string location;
  int seenAccept = -1;
  int acceptAnswer = 0;
};

TEST(HttpClass, OverriddenEventsGetTypedRecords) {
  TransferHost host;
  ASSERT_NE(host.Handle(), nullptr);
  char body[] = "0123456789";
  // 6'000'000'123 does not fit in 32 bits, so reading it back whole shows the count reaches the
  // record as a 64-bit value.
  host.Protocol().FireTransfer(1, 6'000'000'123LL, 12, body, 4);
  EXPECT_EQ(host.transfers, 1);
  EXPECT_EQ(host.bytes, 6'000'000'123LL);
  EXPECT_EQ(host.direction, 1);
  EXPECT_EQ(host.percent, 12);
  EXPECT_EQ(host.text, "0123");
  EXPECT_EQ(host.reserved, 0);

  int accept = 1;
  // acceptAnswer is still 0 here, so this redirect turns the caller's accept from 1 to 0.
  host.Protocol().FireRedirect("http://next.test/", accept);
  EXPECT_EQ(host.location, "http://next.test/");
  EXPECT_EQ(host.seenAccept, 1);
  EXPECT_EQ(accept, 0);  // the record's Accept reached the protocol object
  host.acceptAnswer = 1;
  host.Protocol().FireRedirect("http://next.test/", accept);
  EXPECT_EQ(accept, 1);
}

TEST(HttpClass, TheSinkRoutesByIdAndReturnsTheMethodsResult) {
  TransferHost host;
  int64_t bytes = 42;
  // The slots are direction 0, a pointer to the 64-bit count, percent -1 and an empty text. With
  // all lengths 0, id 14 routes to FireTransfer, which answers 5.
  void* transfer[4] = {reinterpret_cast<void*>(intptr_t{0}), &bytes, reinterpret_cast<void*>(intptr_t{-1}),
                       const_cast<char*>("")};
  int lengths[5] = {0, 0, 0, 0, 0};
  EXPECT_EQ(tornell::HTTP::HTTPEventSink(&host, 14, 4, transfer, lengths), 5);
  EXPECT_EQ(host.bytes, 42);
  EXPECT_EQ(host.direction, 0);

  // For id 8, slot 0 carries the location and slot 1 carries Accept as an integer. The host writes
  // acceptAnswer, still 0, back into slot 1.
  void* redirect[2] = {const_cast<char*>("http://x.test/"), reinterpret_cast<void*>(intptr_t{1})};
  EXPECT_EQ(tornell::HTTP::HTTPEventSink(&host, 8, 2, redirect, lengths), 6);
  EXPECT_EQ(reinterpret_cast<intptr_t>(redirect[1]), 0);

  // Events not overridden answer 0; ids outside 1-14 and the external loop reach nothing.
  void* two[2] = {nullptr, const_cast<char*>("OK")};
  EXPECT_EQ(tornell::HTTP::HTTPEventSink(&host, 1, 2, two, lengths), 0);
  // The five slots of id 10 match the ones Record in the entry tests reads for that event. The
  // default method returns 0.
  void* cert[5] = {const_cast<char*>("\x30\x00"), const_cast<char*>("s"), const_cast<char*>("i"),
                   const_cast<char*>("st"), reinterpret_cast<void*>(intptr_t{7})};
  EXPECT_EQ(tornell::HTTP::HTTPEventSink(&host, 10, 5, cert, lengths), 0);
  EXPECT_EQ(reinterpret_cast<intptr_t>(cert[4]), 7);  // the default leaves Accept as it was
  // 0 and 15 fall outside 1-14, 2000-2002 are the external-loop ids, and 10000 is the wide offset
  // with no event behind it.
  for (int id : {0, 15, 2000, 2001, 2002, 10000}) {
    EXPECT_EQ(tornell::HTTP::HTTPEventSink(&host, id, 1, two, lengths), 0) << id;
  }
  // The count is still 1, so none of the calls above reached FireTransfer.
  EXPECT_EQ(host.transfers, 1);
}

class WideHost : public tornell::HTTP {
 public:
  // Only the wide sink is overridden. Its return of 9 shows that wide ids bypass the narrow
  // dispatch.
  int HTTPEventSinkW(int id, int argc, void**, int*) override {
    seenId = id;
    seenArgc = argc;
    return 9;
  }
  int seenId = 0;
  int seenArgc = 0;
};

TEST(HttpClass, WideEventsGoToTheWideSink) {
  WideHost host;
  void* argv[1] = {nullptr};
  int lengths[1] = {0};
  // 10014 is the wide offset 10000 plus 14. The method sees 14, so the offset is removed before
  // the call, and its 9 is passed through unchanged.
  EXPECT_EQ(tornell::HTTP::HTTPEventSink(&host, 10014, 1, argv, lengths), 9);
  EXPECT_EQ(host.seenId, 14);
  EXPECT_EQ(host.seenArgc, 1);
}

TEST(HttpClass, TypedCalls) {
  TransferHost host;
  EXPECT_STREQ(host.Config("HTTPVersion"), "1.1");
  // A "key=value" argument sets the key and answers "". The bare key on the next line queries it.
  EXPECT_STREQ(host.Config("Loglevel=2"), "");
  EXPECT_STREQ(host.Config("Loglevel"), "2");
  // The typed setter stores the value in the protocol object, where both the protocol getter and
  // the FollowRedirects key read it.
  EXPECT_EQ(host.SetFollowRedirects(2), 0);
  EXPECT_EQ(host.Protocol().GetFollowRedirects(), 2);
  EXPECT_STREQ(host.Config("FollowRedirects"), "2");

  char* data = nullptr;
  int length = -1;
  // The data is placed straight into the protocol's buffer. The typed getter then returns a
  // pointer and a byte count for it.
  ASSERT_EQ(host.Protocol().TransferredData().Set("payload"), 0);
  EXPECT_EQ(host.GetTransferredData(data, length), 0);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(data, static_cast<size_t>(length)), "payload");

  // Port 99999 is out of range, so Get answers 202 and leaves a last-error text.
  EXPECT_EQ(host.Get("http://example.test:99999/"), 202);
  EXPECT_STRNE(host.GetLastError(), "");
}

}  // namespace
