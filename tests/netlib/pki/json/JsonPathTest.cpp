// Selection with XPath-style paths and JSONPath, and the paths of selected nodes.
#include <gtest/gtest.h>

#include <string>

#include "JsonTestText.h"
#include <tornell/pki/json/JsonParser.h>
#include <tornell/pki/json/JsonPathSteps.h>

using namespace tornell::pki;

namespace {

// Two keys under "keys", EC first and RSA second. The tables index them as [1] and [2] in XPath
// and as [0] and [1] in JSONPath.
constexpr const char kKeys[] = "{\"keys\":[{\"kty\":\"EC\"},{\"kty\":\"RSA\"}]}";

struct PathCase {
  const char* path;
  const char* text;  // null: nothing selected
  const char* selected;  // path text of the selected node
};

// Each case uses a fresh parser with decoding 1, so string values come back unquoted. A case with
// no text must fail in both HasPath and SelectPath, and SelectPath gives kJsonInvalidXPath for
// JSONPath queries too.
void CheckPaths(const char* doc, const PathCase* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const PathCase& c = cases[i];
    JsonParser parser;
    jsontest::Prepare(parser, 1);
    ASSERT_EQ(parser.Input(doc), 0);
    if (c.text == nullptr) {
      EXPECT_EQ(parser.HasPath(c.path), 0) << c.path;
      EXPECT_EQ(parser.SelectPath(c.path), kJsonInvalidXPath) << c.path;
      EXPECT_STREQ(parser.GetLastErrorText(), "Invalid XPath.");
      continue;
    }
    EXPECT_EQ(parser.HasPath(c.path), 1) << c.path;
    ASSERT_EQ(parser.SelectPath(c.path), 0) << c.path;
    EXPECT_STREQ(parser.GetText(), c.text) << c.path;
    // The selected path is printed in the query's own syntax, with lower-case names and resolved
    // indexes.
    EXPECT_STREQ(parser.SelectedPath(), c.selected) << c.path;
  }
}

TEST(JsonPath, XPathTable) {
  // Names match regardless of case, "*" matches any name, "//" acts as "/", and "." and ".." step
  // to the node itself and its parent. With two keys, last() is 2 and last()-1 is 1, the EC key.
  // [0] and last()-2 both give 0, which matches nothing because XPath-style indexes start at 1.
  const PathCase cases[] = {
      {"/json/keys/[2]/kty", "RSA", "/json/keys/[2]/kty"},
      {"/json/keys/[last()]/kty", "RSA", "/json/keys/[2]/kty"},
      {"/json/keys/[last()-1]/kty", "EC", "/json/keys/[1]/kty"},
      {"/json/keys/[ last() - 1 ]/kty", "EC", "/json/keys/[1]/kty"},
      {"/json/keys/[1]", "{\"kty\":\"EC\"}", "/json/keys/[1]"},
      {"/JSON/KEYS/[1]/KTY", "EC", "/json/keys/[1]/kty"},
      {"/json/*/[2]/*", "RSA", "/json/keys/[2]/kty"},
      {"//json//keys//[2]//kty", "RSA", "/json/keys/[2]/kty"},
      {"/json/keys/[2]/kty/..", "{\"kty\":\"RSA\"}", "/json/keys/[2]"},
      {"/json/keys/./[2]/kty", "RSA", "/json/keys/[2]/kty"},
      {"/json", kKeys, "/json"},
      {"/json/keys/[0]/kty", nullptr, nullptr},
      {"/json/keys/[3]/kty", nullptr, nullptr},
      {"/json/keys/[last()-2]", nullptr, nullptr},
      {"/json/keys/[99999999999]", nullptr, nullptr},  // saturates instead of wrapping
      {"/json/keys/[4294967298]", nullptr, nullptr},   // 2^32 + 2 would wrap to 2
      {"/json/keys/[-1]", nullptr, nullptr},
      {"/json/keys/[x]", nullptr, nullptr},
      {"/json/keys/[last()x]", nullptr, nullptr},
      {"/json/kty", nullptr, nullptr},
      {"/nothing", nullptr, nullptr},
      {"/json[2]", nullptr, nullptr},
  };
  CheckPaths(kKeys, cases, std::size(cases));
}

TEST(JsonPath, JsonPathTable) {
  // JSONPath indexes start at 0, so last() over two keys resolves to [1], and last()-1 to [0].
  // 2147483647 is the largest int and still matches nothing.
  const PathCase cases[] = {
      {"$['keys'][1]['kty']", "RSA", "$['keys'][1]['kty']"},
      {"$.keys[1].kty", "RSA", "$['keys'][1]['kty']"},
      {"$.keys[0].kty", "EC", "$['keys'][0]['kty']"},
      {"$.keys[last()].kty", "RSA", "$['keys'][1]['kty']"},
      {"$.KEYS[last()-1].KTY", "EC", "$['keys'][0]['kty']"},
      {"$['keys']", "[{\"kty\":\"EC\"},{\"kty\":\"RSA\"}]", "$['keys']"},
      {"$", kKeys, "$"},
      {"$['keys'][2]", nullptr, nullptr},
      {"$.keys[99999999999]", nullptr, nullptr},
      {"$.keys[2147483647]", nullptr, nullptr},
      {"$.keys[-1]", nullptr, nullptr},
      {"$..kty", nullptr, nullptr},
      {"$.kty", nullptr, nullptr},
  };
  CheckPaths(kKeys, cases, std::size(cases));
}

// The last child that does not match is passed over; duplicates count in order.
TEST(JsonPath, LastPredicateCountsMatchingChildren) {
  // Among children named "a", last() is the later one, holding 3, and [2] selects the same node.
  // The selected path shows no index, so both "a" nodes print "/json/a". last()-2 gives 0 and
  // selects nothing.
  const PathCase cases[] = {
      {"/json/a[last()]", "3", "/json/a"},
      {"/json/a[last()-1]", "1", "/json/a"},
      {"/json/a[2]", "3", "/json/a"},
      {"/json/a", "1", "/json/a"},
      {"$.a[last()]", nullptr, nullptr},  // the bracket is a step of its own, under the first "a"
      {"/json/a[last()-2]", nullptr, nullptr},
  };
  CheckPaths("{\"a\":1,\"b\":2,\"a\":3,\"c\":4}", cases, std::size(cases));
}

TEST(JsonPath, RelativeSelectionAndParsers) {
  JsonParser parser;
  jsontest::Prepare(parser, 1);
  ASSERT_EQ(parser.Input(kKeys), 0);
  // Before anything is selected, an empty path and the relative starts "." and "@" match nothing.
  EXPECT_EQ(parser.HasPath(""), 0);
  EXPECT_EQ(parser.HasPath("."), 0);
  EXPECT_EQ(parser.HasPath("@"), 0);
  ASSERT_EQ(parser.SelectPath("/json/keys"), 0);
  EXPECT_EQ(parser.GetChildCount(), 2);
  EXPECT_EQ(parser.GetType(), JsonNode::kArray);
  // A path that does not start with "/" or "$" is resolved from the node selected last.
  ASSERT_EQ(parser.SelectPath("[2]/kty"), 0);  // from the selected node
  EXPECT_STREQ(parser.GetText(), "RSA");
  ASSERT_EQ(parser.SelectPath(".."), 0);
  EXPECT_STREQ(parser.SelectedPath(), "/json/keys/[2]");
  // The answer is printed in JSONPath form because the query was JSONPath.
  ASSERT_EQ(parser.SelectPath("@.kty"), 0);  // JSONPath from the selected node
  EXPECT_STREQ(parser.GetText(), "RSA");
  EXPECT_STREQ(parser.SelectedPath(), "$['keys'][1]['kty']");
  // With canonical paths off, SelectedPath echoes the query text as written, case included.
  static_cast<void>(parser.SetCanonicalPath(0));
  ASSERT_EQ(parser.SelectPath("/JSON/keys"), 0);
  EXPECT_STREQ(parser.SelectedPath(), "/JSON/keys");
}

TEST(JsonPath, StepsOfJsonPaths) {
  struct Case {
    const char* text;
    const char* steps;  // joined with "|"
  };
  // Quoted bracket names keep their dots and brackets as one step. Index brackets stay in the step
  // text, and ".." is a step of its own.
  const Case cases[] = {
      {"$['keys'][1]['kty']", "$|keys|[1]|kty"},
      {"$.keys[1].kty", "$|keys|[1]|kty"},
      {"$..kty", "$|..|kty"},
      {"$['a.b[c]']", "$|a.b[c]"},
      {"@.x[last()-1]", "@|x|[last()-1]"},
      {"$", "$"},
  };
  for (const Case& c : cases) {
    JsonPathSteps steps;
    ASSERT_EQ(steps.Parse(c.text), 0);
    std::string joined;
    while (steps.HasNext() != 0) joined += std::string(joined.empty() ? "" : "|") + steps.Next();
    EXPECT_EQ(joined, c.steps) << c.text;
    // Once the steps are used up, Next returns nullptr.
    EXPECT_EQ(steps.Next(), nullptr);
  }
}

TEST(JsonPath, JsonPathTextTest) {
  struct Case {
    const char* text;
    int json;
  };
  // Going by these cases: a leading "$", a closed ['...'], or a run of dots between two names
  // counts as JSONPath. A slash-led path, a plain name, or a dot at either end or before a slash
  // does not.
  const Case cases[] = {
      {"", 0}, {"/json/kty", 0}, {"/json/a.b", 0}, {"$", 1}, {"$.a", 1}, {"a['b']", 1},
      {"['b", 0}, {"a.b", 1}, {"a..b", 1}, {"a..", 0}, {"a./b", 0}, {"a.", 0}, {".a", 0}, {"kty", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(IsJsonPathText(c.text), c.json) << c.text;
}

TEST(JsonPath, NodeLinks) {
  // Built by hand: a node given a parent in its constructor becomes that parent's last child, so
  // the three news give three children.
  JsonNode root(nullptr, "json", 0);
  auto* a = new JsonNode(&root, "a", 1);
  auto* b = new JsonNode(&root, "b", 2);
  auto* c = new JsonNode(&root, "c", 3);
  EXPECT_EQ(root.ChildCount(), 3);
  // Appending a node that is already a child is refused with -1.
  EXPECT_EQ(root.AppendChild(b), -1);
  EXPECT_EQ(root.RemoveChild(b), 0);
  // Removing b links its neighbours to each other.
  EXPECT_EQ(a->Next(), c);
  EXPECT_EQ(c->Previous(), a);
  EXPECT_EQ(root.RemoveChild(a), 0);
  EXPECT_EQ(root.FirstChild(), c);
  EXPECT_EQ(root.LastChild(), c);
  auto* d = new JsonNode(nullptr, "d", 4);
  // d had no parent when built. Appending it sets the parent link, which the paths below walk to
  // reach "json".
  EXPECT_EQ(root.AppendChild(d), 0);
  EXPECT_EQ(root.ChildCount(), 2);
  tornell::ByteString path;
  ASSERT_EQ(d->GetXPath(path), 0);
  EXPECT_STREQ(path.CStr(), "/json/d");
  ASSERT_EQ(d->GetJsonPath(path), 0);
  EXPECT_STREQ(path.CStr(), "$['d']");
  EXPECT_EQ(root.RemoveAllChildren(), 0);
  EXPECT_EQ(root.ChildCount(), 0);
  EXPECT_EQ(root.FirstChild(), nullptr);
}

}  // namespace
