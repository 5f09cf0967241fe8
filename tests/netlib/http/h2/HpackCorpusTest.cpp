// The published hpack-test-case corpus, read in place, and differential runs
// against python3-hpack: blocks of either side decode on the other.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "HpackTestSupport.h"
#include "TestSupport.h"
#include "TestText.h"

using namespace hpacktest;
using testsupport::Hex;
using testsupport::Unhex;

namespace {

// Path of the Python helper script; both LoadStories and Oracle run it through /usr/bin/python3,
// with the path inside single quotes.
const std::string kHpackOracle = std::string(H2_TEST_DIR) + "/hpack_oracle.py";

std::filesystem::path CorpusDir() { return testsupport::VectorsDir() / "hpack-test-case"; }

// When the module is missing, each test here skips rather than fails.
bool HaveHpack() { return testsupport::HavePythonModule("hpack"); }

// Builds the text the oracle answers with, so answers compare as plain strings: each pair becomes
// hex(name) ':' hex(value), and pairs are joined by single spaces. For example
// {{"a","b"},{"c",""}} gives "61:62 63:", and an empty list gives "".
std::string PairsText(const Fields& fields) {
  std::string text;
  for (const auto& [name, value] : fields) {
    if (!text.empty()) text += ' ';
    text += Hex(name) + ":" + Hex(value);
  }
  return text;
}

// The reverse of PairsText for the words from index `from` on. Each word is split at its first
// colon, so an empty value (a word ending in ':') comes back as "".
Fields ParsePairs(const std::vector<std::string>& words, size_t from) {
  Fields fields;
  for (size_t i = from; i < words.size(); ++i) {
    const size_t colon = words[i].find(':');
    fields.emplace_back(Unhex(words[i].substr(0, colon)), Unhex(words[i].substr(colon + 1)));
  }
  return fields;
}

// One corpus story: its cases are ordered blocks that share one dynamic table, so they must be
// decoded in sequence.
struct Story {
  std::string name;
  struct Case {
    int tableSize = -1;  // -1: not given
    std::string wire;
    Fields fields;
  };
  std::vector<Case> cases;
};

// Runs the oracle's flatten mode over one corpus folder and parses its lines. A "story <name>"
// line opens a story, and a "case <size> <wire hex> <pairs...>" line is added to the latest story,
// with "-" meaning no size or an empty wire. A case line that comes before any story is dropped.
// If the command fails, the result is empty, which the callers' ASSERT_GE then reports.
std::vector<Story> LoadStories(const std::string& folder) {
  bool ok = false;
  const std::string out = testsupport::RunCommand(
      "/usr/bin/python3 '" + kHpackOracle + "' flatten '" + (CorpusDir() / folder).string() + "'", ok);
  std::vector<Story> stories;
  if (!ok) return stories;
  for (const std::string& line : testsupport::Lines(out)) {
    std::vector<std::string> words;
    // Words() would read an empty value's "-"; split by hand to keep it.
    for (size_t at = 0; at < line.size();) {
      // Splitting at every single space keeps the empty word between two spaces. A trailing space
      // adds no empty last word, because `at` then reaches the line's size.
      size_t end = line.find(' ', at);
      if (end == std::string::npos) end = line.size();
      words.push_back(line.substr(at, end - at));
      at = end + 1;
    }
    if (words.size() >= 2 && words[0] == "story") {
      stories.push_back({words[1], {}});
    } else if (words.size() >= 3 && words[0] == "case" && !stories.empty()) {
      Story::Case c;
      c.tableSize = words[1] == "-" ? -1 : std::stoi(words[1]);
      c.wire = words[2] == "-" ? "" : Unhex(words[2]);
      c.fields = ParsePairs(words, 3);
      stories.back().cases.push_back(std::move(c));
    }
  }
  return stories;
}

// Runs the oracle in a mode with the lines on its input; one line back per
// answer, nothing when it fails.
std::vector<std::string> Oracle(const std::string& mode, const std::string& input) {
  bool ok = false;
  std::vector<std::string> lines =
      testsupport::Lines(testsupport::RunCommand("/usr/bin/python3 '" + kHpackOracle + "' " + mode, input, ok));
  // Clearing the lines on failure turns a failed oracle run into a count mismatch in the callers'
  // ASSERT_EQ on sizes.
  if (!ok) lines.clear();
  return lines;
}

// The parameter is a folder name under the corpus directory.
class HpackCorpus : public ::testing::TestWithParam<const char*> {};

}  // namespace

// Every story decodes case by case, sharing the table within a story.
TEST_P(HpackCorpus, DecodesEveryStory) {
  REQUIRE_OR_SKIP(std::filesystem::is_directory(CorpusDir() / GetParam()), "hpack-test-case corpus not found");
  REQUIRE_OR_SKIP(HaveHpack(), "/usr/bin/python3 without python3-hpack (reads the corpus)");
  const std::vector<Story> stories = LoadStories(GetParam());
  // The minimum counts of 30 stories and 500 cases catch a corpus or oracle that yields too
  // little, where the loops would otherwise pass on nothing.
  ASSERT_GE(stories.size(), 30u);
  size_t cases = 0;
  for (const Story& story : stories) {
    // A fresh table for each story, because a story's cases were encoded against one shared
    // dynamic table.
    HpackStaticTable table;
    for (size_t i = 0; i < story.cases.size(); ++i) {
      const Story::Case& c = story.cases[i];
      // A size given for a case is applied before that case's block is decoded.
      if (c.tableSize >= 0) table.SetSizeLimit(c.tableSize);
      const Decoded got = DecodeBytes(table, c.wire);
      ASSERT_EQ(got.status, 0) << story.name << " case " << i << ": " << got.error;
      ASSERT_EQ(got.fields, c.fields) << story.name << " case " << i;
      ASSERT_LE(table.Size(), table.MaxSize());
      ++cases;
    }
  }
  EXPECT_GT(cases, 500u);
}

INSTANTIATE_TEST_SUITE_P(Folders, HpackCorpus,
                         ::testing::Values("nghttp2", "nghttp2-change-table-size", "go-hpack", "python-hpack"),
                         [](const auto& info) {
                           // gtest parameter names allow only letters, digits and underscores, so
                           // "go-hpack" becomes "go_hpack".
                           std::string name = info.param;
                           for (char& ch : name) {
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

// The raw stories coded by us decode back, through python3-hpack and ours.
TEST(HpackCorpusRaw, OurBlocksDecodeInPythonAndOurs) {
  REQUIRE_OR_SKIP(std::filesystem::is_directory(CorpusDir() / "raw-data"), "hpack-test-case corpus not found");
  REQUIRE_OR_SKIP(HaveHpack(), "/usr/bin/python3 without python3-hpack");
  const std::vector<Story> stories = LoadStories("raw-data");
  ASSERT_GE(stories.size(), 30u);
  std::string input;
  std::vector<const Fields*> expected;
  for (const Story& story : stories) {
    // Separate encoder and decoder tables stand for the two peers of one connection; the check
    // below confirms they stay in step.
    HpackStaticTable encoder;
    HpackStaticTable decoder;
    // A "table" line goes before each story's blocks, matching the fresh encoder that story gets
    // here.
    input += "table\n";
    for (const Story::Case& c : story.cases) {
      const std::string block = EncodeBytes(encoder, c.fields);
      const Decoded ours = DecodeBytes(decoder, block);
      ASSERT_EQ(ours.status, 0) << story.name << ": " << ours.error;
      ASSERT_EQ(ours.fields, c.fields) << story.name;
      input += Hex(block) + "\n";
      // The pointers refer into `stories`, which stays alive and unchanged until the comparison
      // below.
      expected.push_back(&c.fields);
    }
  }
  // The oracle returns one line per block in input order, so answer i belongs to expected[i].
  const std::vector<std::string> answers = Oracle("decode", input);
  ASSERT_EQ(answers.size(), expected.size());
  for (size_t i = 0; i < answers.size(); ++i) {
    ASSERT_EQ(answers[i], PairsText(*expected[i])) << "block " << i;
  }
}

namespace {

// Random header lists: every byte value in names and values, some long values.
std::vector<Fields> RandomLists(std::mt19937& random, int count) {
  // Each byte is the low 8 bits of a draw, so NUL, control bytes and bytes above 0x7F all occur.
  auto bytes = [&](int length) {
    std::string text;
    for (int i = 0; i < length; ++i) text += static_cast<char>(random() & 0xFF);
    return text;
  };
  // A small pool of names and values so blocks also refer to earlier entries.
  std::vector<std::string> names = {":path", "user-agent", "cookie", "x-custom"};
  std::vector<std::string> values = {"/", "GET", ""};
  // Twelve random names of 1 to 20 bytes and twelve random values of 0 to 39 bytes join the fixed
  // entries in the pool.
  for (int i = 0; i < 12; ++i) names.push_back(bytes(1 + static_cast<int>(random() % 20)));
  for (int i = 0; i < 12; ++i) values.push_back(bytes(static_cast<int>(random() % 40)));
  std::vector<Fields> lists;
  for (int n = 0; n < count; ++n) {
    Fields fields;
    const int size = 1 + static_cast<int>(random() % 8);
    for (int f = 0; f < size; ++f) {
      // pick 0–6 reuses a pool name and 7–9 makes a fresh one of 1 to 30 bytes. pick 0–4 reuses a
      // pool value, 5–8 makes one of 0 to 59 bytes, and 9 makes one of 300 to 3299 bytes.
      const unsigned pick = random() % 10;
      std::string name = pick < 7 ? names[random() % names.size()] : bytes(1 + static_cast<int>(random() % 30));
      std::string value;
      if (pick == 9) {
        value = bytes(300 + static_cast<int>(random() % 3000));  // larger than the small tables
      } else if (pick < 5) {
        value = values[random() % values.size()];
      } else {
        value = bytes(static_cast<int>(random() % 60));
      }
      fields.emplace_back(std::move(name), std::move(value));
    }
    lists.push_back(std::move(fields));
  }
  return lists;
}

// The parameter is the table size under test.
class HpackDifferential : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(HpackDifferential, OurBlocksDecodeInPython) {
  REQUIRE_OR_SKIP(HaveHpack(), "/usr/bin/python3 without python3-hpack");
  // A seed taken from the parameter makes each run repeat. The +1 here and the +7 in the other
  // test give the two tests different lists.
  std::mt19937 random(static_cast<unsigned>(GetParam()) + 1);
  const std::vector<Fields> lists = RandomLists(random, 200);
  HpackStaticTable encoder;
  ASSERT_EQ(encoder.SetEncoderMaxSize(GetParam()), 0);
  // A single "table" line sends all 200 blocks to one oracle decoder, so its dynamic table must
  // track our encoder's across the whole sequence.
  std::string input = "table\n";
  for (const Fields& fields : lists) input += Hex(EncodeBytes(encoder, fields)) + "\n";
  const std::vector<std::string> answers = Oracle("decode", input);
  ASSERT_EQ(answers.size(), lists.size());
  for (size_t i = 0; i < lists.size(); ++i) ASSERT_EQ(answers[i], PairsText(lists[i])) << "block " << i;
}

TEST_P(HpackDifferential, PythonBlocksDecodeInOurs) {
  REQUIRE_OR_SKIP(HaveHpack(), "/usr/bin/python3 without python3-hpack");
  std::mt19937 random(static_cast<unsigned>(GetParam()) + 7);
  const std::vector<Fields> lists = RandomLists(random, 200);
  std::string input = "table " + std::to_string(GetParam()) + "\n";
  // Lines alternate between the "h " and "r " prefixes, so both kinds of oracle input line occur.
  for (size_t i = 0; i < lists.size(); ++i) input += std::string(i % 2 ? "r " : "h ") + PairsText(lists[i]) + "\n";
  const std::vector<std::string> blocks = Oracle("encode", input);
  ASSERT_EQ(blocks.size(), lists.size());
  HpackStaticTable decoder;
  for (size_t i = 0; i < lists.size(); ++i) {
    const Decoded got = DecodeHex(decoder, blocks[i]);
    ASSERT_EQ(got.status, 0) << "block " << i << ": " << got.error;
    ASSERT_EQ(got.fields, lists[i]) << "block " << i;
    // MaxSize can reach 256 or 0 only through size updates carried in the oracle's blocks, and it
    // must hold at the parameter after every block.
    ASSERT_EQ(decoder.MaxSize(), GetParam());
  }
}

// The default size of 4096, the 256 of the RFC eviction examples, and 0, where nothing can be
// indexed.
INSTANTIATE_TEST_SUITE_P(TableSizes, HpackDifferential, ::testing::Values(4096, 256, 0));
