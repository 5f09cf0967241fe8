// The parser's state machine, events, value decoding and containers.
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "JsonTestText.h"
#include <tornell/pki/json/ByteStack.h>
#include <tornell/pki/json/JsonParser.h>
#include <tornell/pki/json/JsonPathQuery.h>
#include <tornell/pki/json/TextBuffer.h>

using namespace tornell::pki;

namespace {

// Same as the corpus test's helper, but the value-decoding bits can be chosen. The default 3
// strips quotes and resolves escapes, as Prepare does.
std::string Parse(const std::string& text, int decoding = 3) {
  JsonParser parser;
  jsontest::Prepare(parser, decoding);
  if (parser.Input(text.data(), static_cast<int>(text.size())) != 0 || parser.Root() == nullptr) return "ERR";
  return jsontest::Listing(parser.Root());
}

// A JWK set of about 2 KB with escapes, nesting, numbers and literals.
std::string JwkDocument() {
  // Repeats the first 64 characters of the literal, since i % 64 is the index, until n holds
  // exactly 1480 characters. With the rest of the text the document then passes 2000 bytes, which
  // the split test asserts.
  std::string n;
  for (int i = 0; n.size() < 1480; ++i) n += "0vx7agoebGcQSuuPiLJXZptN9nndrQmbXEps2aiAFbWhM78LhWx4cbbfAAtVT86zwu1RK7aPFFxuhDR1L6tSoc_BJECPebWKRXjBZCiFV4n3oknjhMstn64tZ_2W-5JsGY4Hc5n9yBXArwl93lqt7_RN5w6Cf0h4QyQ5v-65YGjQR0_FDW2QvzqY368QQMicAtaSqzs8KJZgnYb9c7d0zgdAZHzu6qMQvRL5hajrn1n91CbOpbISD08qNLyrdkt-bFTWhAI4vMQFh6WeZu0fM4lFd2NcRwr3XPksINHaQ-G_xBniIqbw0Ls1jF44-csFCur-kEgU8awapJzKnqDKgw"[i % 64];
  // The second key's "ops" array and "nested" object are the containers that
  // ContainerTextWithRawFlag selects by path.
  return "{\n  \"keys\": [\n    {\"kty\": \"RSA\", \"use\": \"sig\", \"kid\": \"2011-04-29\",\n     \"n\": \"" + n +
         "\",\n     \"e\": \"AQAB\", \"alg\": \"RS256\", \"x5t\": null, \"ext\": true},\n"
         "    {\"kty\": \"EC\", \"crv\": \"P-256\", \"x\": \"MKBCTNIcKUSDii11ySs3526iDZ8AiTo7Tu6KPAqv7D4\",\n"
         "     \"y\": \"4Etl6SRW2YiLUrN5vfvVHuhp7x8PxltmWWlbbM4IFyM\", \"d\": \"870MB6gfuTJ4HtUnUvYMyJpr5eUZNP4Bk43bVdj3eAE\",\n"
         "     \"note\": \"quote \\\" slash \\/ euro \\u20AC smile \\ud83d\\ude00 tab \\t\", \"size\": -256.5e+1,\n"
         "     \"ops\": [\"sign\", \"verify\", [], {}, [1, 2, [3]]], \"nested\": {\"a\": {\"b\": {\"c\": false}}}}\n"
         "  ],\n  \"count\": 2\n}\n";
}

TEST(JsonParser, EverySplitGivesTheTreeOfOneCall) {
  const std::string doc = JwkDocument();
  ASSERT_GT(doc.size(), 2000u);
  // The tree from one Input call is the reference that every two-call split must reproduce.
  const std::string whole = Parse(doc);
  ASSERT_NE(whole, "ERR");
  // keep 1 goes through Prepare, which calls Restart; keep 0 sets only decoding and DOM building.
  // Both passes must give the same tree.
  for (int keep = 0; keep < 2; ++keep) {
    // The cut runs from 0 to the full size inclusive, so an empty first call and an empty second
    // call are both covered. That is about 2000 cuts, parsed twice each.
    for (size_t cut = 0; cut <= doc.size(); ++cut) {
      JsonParser parser;
      if (keep == 1) {
        jsontest::Prepare(parser);
      } else {
        // Without Restart's keep-input flag the consumed text is dropped between calls.
        static_cast<void>(parser.SetValueDecoding(3));
        static_cast<void>(parser.SetBuildDom(1));
      }
      // At cut 0 the first call gets zero bytes and must still return 0.
      ASSERT_EQ(parser.Input(doc.data(), static_cast<int>(cut)), 0) << cut;
      ASSERT_EQ(parser.Input(doc.data() + cut, static_cast<int>(doc.size() - cut)), 0) << cut;
      // The root is read only after the second call, when the document is complete.
      ASSERT_NE(parser.Root(), nullptr);
      ASSERT_EQ(jsontest::Listing(parser.Root()), whole) << "split at " << cut << " keep " << keep;
    }
  }
}

TEST(JsonParser, ContainerTextWithRawFlag) {
  const std::string doc = JwkDocument();
  JsonParser parser;
  jsontest::Prepare(parser);
  ASSERT_EQ(parser.Input(doc.c_str()), 0);
  // XPath-style indexes count from 1, so [2] is the second key, the EC one.
  ASSERT_EQ(parser.SelectPath("/json/keys/[2]/ops"), 0);
  // The raw-container flag set by Prepare makes GetText return the container's source text,
  // including the blanks after its commas.
  EXPECT_STREQ(parser.GetText(), "[\"sign\", \"verify\", [], {}, [1, 2, [3]]]");
  // Five children: two strings, an empty array, an empty object and an array.
  EXPECT_EQ(parser.GetChildCount(), 5);
  ASSERT_EQ(parser.SelectPath("/json/keys/[2]/nested/a"), 0);
  EXPECT_STREQ(parser.GetText(), "{\"b\": {\"c\": false}}");
  ASSERT_EQ(parser.SelectPath("/json/keys/[1]/kid"), 0);
  // A string value comes back decoded and without its quotes.
  EXPECT_STREQ(parser.GetText(), "2011-04-29");
}

// The listing form is depth:type:hex(name):hex(value), with "-" for an empty name or value. Here 0
// is an object, 1 an array, 2 a string, 3 a number, 4 true or false in any case, and 5 null.
TEST(JsonParser, ShapesOfSmallDocuments) {
  struct Case {
    const char* text;
    const char* listing;
  };
  // 6a736f6e is "json"; 61 "a".
  const Case cases[] = {
      {"{}", "0:0:6a736f6e:-"},
      {"[]", "0:1:6a736f6e:-"},
      {"{\"a\":1,}", "0:0:6a736f6e:- 1:3:61:31"},
      {"[TRUE, fAlSe, Null]", "0:1:6a736f6e:- 1:4:-:54525545 1:4:-:66416c5365 1:5:-:4e756c6c"},
      {"([])", "0:1:6a736f6e:-"},
      {"[\"\"]", "0:1:6a736f6e:- 1:2:-:-"},
  };
  // The trailing comma and the parentheses add no nodes. An empty string value lists "-", the same
  // as a container.
  for (const Case& c : cases) EXPECT_EQ(Parse(c.text), c.listing) << c.text;
}

TEST(JsonParser, RefusedMarkupKeepsFailing) {
  // The list covers text after the root, a name without a value, a missing comma, and bytes above
  // 0x7f inside a value or a literal.
  const char* bad[] = {"[nul,]", "[truex,]", "[true1,]", "[1]x", "[1])", "{\"a\"}", "[1 2]", "[\x80]", "[tr\xff]"};
  for (const char* text : bad) {
    JsonParser parser;
    jsontest::Prepare(parser);
    EXPECT_EQ(parser.Input(text), kJsonInvalidMarkup) << text;
    EXPECT_STREQ(parser.GetLastErrorText(), "Invalid JSON markup.");
    // The state stays: more input fails again.
    EXPECT_EQ(parser.Input(" "), kJsonInvalidMarkup) << text;
  }
}

TEST(JsonParser, KeyReaderSettingsDropQuotesOnly) {
  JsonParser parser;
  static_cast<void>(parser.Restart());
  static_cast<void>(parser.SetValueDecoding(1));
  static_cast<void>(parser.SetRawContainerText(1));
  static_cast<void>(parser.SetBuildDom(1));
  ASSERT_EQ(parser.Input("{\"kty\":\"RSA\",\"x\":\"a\\u20ACb\"}"), 0);
  ASSERT_EQ(parser.SelectPath("/json/kty"), 0);
  EXPECT_STREQ(parser.GetText(), "RSA");
  EXPECT_STREQ(parser.GetName(), "kty");
  EXPECT_EQ(parser.GetType(), JsonNode::kString);
  ASSERT_EQ(parser.SelectPath("/json/x"), 0);
  EXPECT_STREQ(parser.GetText(), "a\\u20ACb");  // escapes kept as written
}

TEST(JsonParser, ValueDecoding) {
  struct Case {
    const char* in;
    int bits;
    std::string out;
  };
  // Bit 1 strips surrounding quotes and bit 2 resolves escapes. The bit-2 cases therefore pass
  // unquoted text, and 3 does both. Malformed or unpaired escapes are copied unchanged.
  const Case cases[] = {
      {"\"abc\"", 1, "abc"},
      {"\"abc\"", 0, "\"abc\""},
      {"\"\\u20AC\"", 3, "\xe2\x82\xac"},
      {"\\u00e9\\u0041\\u07FF\\u0800", 2, "\xc3\xa9" "A\xdf\xbf\xe0\xa0\x80"},
      {"\\ud83d\\ude00", 2, "\xf0\x9f\x98\x80"},
      {"\\uDBFF\\uDFFF", 2, "\xf4\x8f\xbf\xbf"},
      {"\\ud83d", 2, "\\ud83d"},          // a lone high surrogate stays as written
      {"\\ud83dx", 2, "\\ud83dx"},
      {"\\ude00", 2, "\\ude00"},          // so does a lone low one
      {"\\u12", 2, "\\u12"},              // too short
      {"\\u12g4", 2, "\\u12g4"},
      {"\\q\\", 2, "\\q\\"},
      {"\\\"\\/\\\\\\b\\f\\n\\r\\t", 2, "\"/\\\b\f\n\r\t"},
      {"\\u0000", 2, std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    tornell::ByteString out;
    ASSERT_EQ(JsonParser::DecodeValue(c.in, static_cast<int>(std::strlen(c.in)), c.bits, out), 0);
    // The output is compared with its explicit length, so an embedded NUL counts toward equality.
    EXPECT_EQ(std::string(out.Data(), static_cast<size_t>(out.Length())), c.out) << c.in;
  }
}

// Records the events as one line.
class Recorder : public JsonParser {
 public:
  // Events are appended in arrival order. Each callback returns 0 so the parse goes on.
  std::string log;
  int OnStartDocument() override { log += "<doc>"; return 0; }
  int OnEndDocument() override { log += "</doc>"; return 0; }
  int OnStartElement(const char* name) override { log += "<" + std::string(name) + ">"; return 0; }
  int OnEndElement(const char* name) override { log += "</" + std::string(name) + ">"; return 0; }
  int OnValue(const char* text) override { log += "=" + std::string(text); return 0; }
};

TEST(JsonParser, EventsWithAndWithoutTree) {
  const char* doc = "{\"a\":[1,\"x\"],\"b\":{}}";
  // Array members have empty names, which gives the "<>" pairs. Decoding 1 shows "x" without
  // quotes. The empty object "b" gives a start and an end with no value between them.
  const std::string expected = "<doc><json><a><>=1</><>=x</></a><b></b></json></doc>";
  // The event sequence must be the same whether or not a DOM is built.
  for (int dom = 0; dom < 2; ++dom) {
    Recorder r;
    static_cast<void>(r.Restart());
    static_cast<void>(r.SetValueDecoding(1));
    static_cast<void>(r.SetBuildDom(dom));
    ASSERT_EQ(r.Input(doc), 0);
    EXPECT_EQ(r.log, expected) << "dom " << dom;
  }
  // A refusal from the end-of-document event stops the parse.
  class Refuser : public JsonParser {
   public:
    int OnEndDocument() override { return 77; }
  } refuser;
  // Refuser is used with no Restart or settings. Input passes the callback's 77 through unchanged.
  EXPECT_EQ(refuser.Input("[1]"), 77);
}

TEST(JsonParser, TypesAndStatusesWithoutTree) {
  JsonParser parser;
  static_cast<void>(parser.Restart());
  // DOM building was never enabled, so path selection reports kJsonNoTree instead of searching.
  EXPECT_EQ(parser.SelectPath("/json"), kJsonNoTree);
  EXPECT_STREQ(parser.GetLastErrorText(), "DOM tree unavailable (set BuildDOM to TRUE and reparse).");
  ASSERT_EQ(parser.Input("{\"a\":null}"), 0);
  EXPECT_EQ(parser.GetType(), JsonNode::kObject);  // the last value ended was the object
  // Without a tree, HasPath answers 0 rather than an error code.
  EXPECT_EQ(parser.HasPath("/json/a"), 0);
  JsonParser empty;
  static_cast<void>(empty.SetBuildDom(1));
  // A parser that has parsed nothing reports kJsonInvalidPath for GetType.
  EXPECT_EQ(empty.GetType(), kJsonInvalidPath);
  EXPECT_STREQ(empty.GetLastErrorText(), "Invalid JSONPath.");
}

// Runs the body on a thread of a 256 KB stack: recursion a level a node
// overflows it by ten times at the depth below, where on the main thread's
// 8 MB it would take a document sixteen times as long to show.
void OnSmallStack(void (*body)()) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  // A 256 KB stack for the thread; the depth figures are in the comment above.
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
  pthread_t thread;
  // A captureless lambda converts to the start routine pthread_create needs. The body's function
  // pointer travels through the void* argument.
  auto run = [](void* b) -> void* {
    reinterpret_cast<void (*)()>(b)();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, reinterpret_cast<void*>(body)), 0);
  pthread_attr_destroy(&attributes);
  // Joining waits until the body has finished, so its checks complete before the helper returns.
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

// 64 KB of "[" builds a chain 65,536 nodes deep; building its paths and
// tearing it down must not recurse.
TEST(JsonParser, DeepOpenBrackets) {
  OnSmallStack([] {
    constexpr int kDepth = 1 << 16;
    const std::string doc(kDepth, '[');
    JsonParser parser;
    jsontest::Prepare(parser);
    ASSERT_EQ(parser.Input(doc.c_str()), 0);
    JsonNode* node = parser.Root();
    ASSERT_NE(node, nullptr);
    int depth = 0;
    // Walks first children iteratively, counting one level for each step below the root.
    while (node->FirstChild() != nullptr) {
      node = node->FirstChild();
      ++depth;
    }
    EXPECT_EQ(depth, kDepth);
    tornell::ByteString path;
    ASSERT_EQ(node->GetXPath(path), 0);
    // For example, depth 2 gives "/json/[1]/[1]", which is 5 + 4*2 = 13 characters.
    EXPECT_EQ(path.Length(), 5 + 4 * depth);  // "/json" and "/[1]" a level
    EXPECT_EQ(std::string(path.CStr() + path.Length() - 8), "/[1]/[1]");
    ASSERT_EQ(node->GetJsonPath(path), 0);
    // For example, depth 2 gives "$[0][0]", which is 1 + 3*2 = 7 characters.
    EXPECT_EQ(path.Length(), 1 + 3 * depth);  // "$" and "[0]" a level
    // A selection at depth walks no deeper than the path text.
    EXPECT_EQ(parser.HasPath("/json/[1]/[1]/[1]"), 1);
    // Reset drops the tree, which Root shows as null, and so tears the deep chain down on the
    // small stack.
    EXPECT_EQ(parser.Reset(), 0);
    EXPECT_EQ(parser.Root(), nullptr);
    // The second tree is left for the parser's destructor to tear down, also on the small stack.
    ASSERT_EQ(parser.Input(doc.c_str()), 0);  // and once more for the destructor
  });
}

TEST(JsonContainers, ByteStackGrowsBy99) {
  ByteStack stack;
  // On an empty stack, Pop and Top return -1 instead of failing.
  EXPECT_EQ(stack.Pop(), -1);
  EXPECT_EQ(stack.Top(), -1);
  // Values alternate 2, 3, 2, ... so the 100th push, at i = 99, is a 3. After popping it, the top
  // is a 2.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(stack.Push(i % 2 == 0 ? 2 : 3), 0);
  EXPECT_EQ(stack.Count(), 100);
  // The first 99 pushes fit one step of 99. The 100th push grows the capacity by another 99, to
  // 198.
  EXPECT_EQ(stack.Capacity(), 198);
  EXPECT_EQ(stack.Pop(), 3);
  EXPECT_EQ(stack.Top(), 2);
  EXPECT_EQ(stack.Clear(), 0);
  EXPECT_EQ(stack.Pop(), -1);
}

TEST(JsonContainers, TextBufferShortAndLong) {
  TextBuffer buffer;
  ASSERT_EQ(buffer.Set("abc", 3), 0);
  EXPECT_STREQ(buffer.Data(), "abc");
  // Lengths straddle 1024. The final one-byte text follows a 5000-byte one, so Data, read up to
  // its terminator, must show only the new text.
  const std::string lengths[] = {std::string(1023, 'x'), std::string(1024, 'y'), std::string(5000, 'z'), "q"};
  for (const std::string& s : lengths) {
    ASSERT_EQ(buffer.Set(s.data(), static_cast<int>(s.size())), 0);
    EXPECT_EQ(std::string(buffer.Data()), s);
    EXPECT_EQ(buffer.Length(), static_cast<int>(s.size()));
  }
  EXPECT_EQ(buffer.Clear(), 0);
  EXPECT_STREQ(buffer.Data(), "");
}

TEST(JsonContainers, NameStack) {
  JsonPathQuery names;
  // An empty name stack returns an empty string from Pop and Top, not a null pointer.
  EXPECT_STREQ(names.Pop(), "");
  EXPECT_STREQ(names.Top(), "");
  std::vector<std::string> pushed;
  for (int i = 0; i < 300; ++i) {
    // Lengths cycle from 0 to 16, so empty names are pushed and must come back as well.
    pushed.push_back(std::string(static_cast<size_t>(i % 17), static_cast<char>('a' + i % 26)));
    ASSERT_EQ(names.Push(pushed.back().data(), static_cast<int>(pushed.back().size())), 0);
  }
  EXPECT_EQ(names.Count(), 300);
  for (int i = 299; i >= 0; --i) {
    EXPECT_EQ(std::string(names.Top()), pushed[static_cast<size_t>(i)]);
    EXPECT_EQ(std::string(names.Pop()), pushed[static_cast<size_t>(i)]);
  }
  EXPECT_EQ(names.Count(), 0);
  names.SetValueType(4);
  EXPECT_EQ(names.GetValueType(), 4);
  // The length alone decides the refusal: a one-byte text given as kMaxName + 1 bytes returns 200.
  EXPECT_EQ(names.Push("x", JsonPathQuery::kMaxName + 1), 200);
}

}  // namespace
