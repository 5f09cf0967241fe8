/*
 * Checks JisText's conversion between Shift_JIS bytes and ISO-2022-JP, its reading and writing of
 * encoded header words, and JisHeaderEncoder's parameter and folded-header output. Fixed cases pin
 * the exact bytes and compare them as hex, so a failure prints readable byte differences. Other
 * tests run python3 and nkf as reference tools through the basetest and testsupport helpers, check
 * both directions, and skip when a tool is absent. Each conversion goes through ToJis or ToSjis,
 * which start from an empty JisText.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "TestText.h"
#include "ToolRunner.h"
#include <tornell/core/text/JisText.h>

using tornell::HeaderText;
using tornell::JisHeaderEncoder;
using tornell::JisText;

namespace {

using testsupport::Str;

// A fresh JisText per call keeps earlier cases from leaking in. The input goes in through c_str(),
// so an embedded NUL would end it. A nonzero status is recorded as a failure, but the text
// produced is still returned and compared.
std::string ToJis(const std::string& sjis) {
  JisText j;
  EXPECT_EQ(0, j.AppendShiftJisAsIso2022Jp(sjis.c_str()));
  return Str(j);
}

std::string ToSjis(const std::string& jis) {
  JisText j;
  EXPECT_EQ(0, j.AppendIso2022JpAsShiftJis(jis.c_str()));
  return Str(j);
}

// These are the escape that opens a two-byte run and the escape that closes it; every expected
// output below wraps its pairs in them.
const std::string kIn = "\x1b$B";
const std::string kOut = "\x1b(B";

// Each pair is the Shift_JIS input and the expected ISO-2022-JP output. A CR LF inside double-byte
// text closes the run and reopens it afterwards. A lone lead byte at the end is dropped. An
// out-of-range trail byte is copied through with no escape around it.
TEST(JisTextTest, ConversionCases) {
  const std::pair<std::string, std::string> cases[] = {
      {"\x93\xFA\x96\x7B" "a", kIn + "\x46\x7C\x4B\x5C" + kOut + "a"},
      {"\xB6\xDE", kIn + "\x25\x2C" + kOut},      // voiced ka
      {"\xCA\xDF", kIn + "\x25\x51" + kOut},      // semi-voiced ha
      {"\xB3\xDE", kIn + "\x25\x74" + kOut},      // vu
      {"\xB1\xDE", kIn + "\x25\x22\x21\x2B" + kOut},  // a, then the spacing mark
      {"\x93\xFA\x93", kIn + "\x46\x7C" + kOut},  // a lone lead byte at the end is dropped
      {"\x93\xFA\r\n\x93\xFA", kIn + "\x46\x7C" + kOut + "\r\n" + kIn + "\x46\x7C" + kOut},
      {"\x93\x20x", "\x93\x20x"},                  // a trail byte out of range stays as it is
      {"abc", "abc"},
  };
  for (const auto& [sjis, jis] : cases) {
    SCOPED_TRACE(basetest::Hex(sjis));
    EXPECT_EQ(basetest::Hex(jis), basetest::Hex(ToJis(sjis)));
  }
  // A round trip returns the exact starting bytes.
  EXPECT_EQ("\x93\xFA\x96\x7B" "a", ToSjis(ToJis("\x93\xFA\x96\x7B" "a")));
  // Old JIS and Roman escapes, the two-byte ESC K, and texts cut inside an escape or a pair.
  EXPECT_EQ("\x93\xFA" "a\x93\xFA", ToSjis("\x1b$@\x46\x7C\x1b(Ja\x1bK\x46\x7C"));
  // A text cut inside an escape drops the partial escape and keeps what came before it.
  EXPECT_EQ("a", ToSjis("a\x1b"));
  EXPECT_EQ("a", ToSjis("a\x1b$"));
  // An odd byte left after the last full pair is dropped.
  EXPECT_EQ("\x93\xFA", ToSjis(kIn + "\x46\x7C\x46"));
  // A newline ends a run even without a closing escape, so the x after it is read as a single byte
  // and not as half a pair.
  EXPECT_EQ("\x93\xFA\nx", ToSjis(kIn + "\x46\x7C\nx"));
}

// Full-width text against Python's codecs; half-width katakana against nkf.
TEST(JisTextTest, ConversionsAgreeWithPythonAndNkf) {
  REQUIRE_OR_SKIP(basetest::HaveTool("/usr/bin/python3"), "python3 not installed");
  // Prints one line per text, holding two hex fields: the Shift_JIS bytes, then the ISO-2022-JP
  // bytes. There are six texts, so six lines are expected.
  const char* script = R"(
texts = ['日本語テキスト', 'ABC 漢字かな交じり文、句読点。記号＄％', 'mixed 全角 and ASCII 〒※',
         '行末\r\n次の行', 'ｶﾀｶﾅ(半角)は除く'.replace('ｶﾀｶﾅ', 'カタカナ'), '']
for t in texts:
    print(t.encode('shift_jis').hex(), t.encode('iso2022_jp').hex())
)";
  std::vector<std::string> lines = basetest::Python(script);
  ASSERT_EQ(6u, lines.size());
  for (const std::string& line : lines) {
    // The field before the first space is Shift_JIS and the one after it is ISO-2022-JP.
    const std::string sjis = basetest::Unhex(line.substr(0, line.find(' ')));
    const std::string jis = basetest::Unhex(line.substr(line.find(' ') + 1));
    SCOPED_TRACE(line);
    EXPECT_EQ(basetest::Hex(jis), basetest::Hex(ToJis(sjis)));
    EXPECT_EQ(basetest::Hex(sjis), basetest::Hex(ToSjis(jis)));
  }

  // This check sits after the Python part, so a missing nkf skips only what follows.
  REQUIRE_OR_SKIP(basetest::HaveTool("/usr/bin/nkf"), "nkf not installed (Debian package nkf)");
  const std::string halfWidth[] = {
      "\xB6\xDE\xCA\xDF\xB3\xDE\xB1\xDE\xA1\xA2\xA3\xA4\xA5\xB0\xDD\xC3\xDE\xCB\xDF",
      "abc \xBA\xDD\xC6\xC1\xCA \x93\xFA\x96\x7B \xCE\xDF\xDE\xDE\xDF x",
  };
  std::string all;
  // Every byte from 0xA1 to 0xDF; from 0xB6 on, each is also followed by 0xDE, itself again, and
  // 0xDF. For example, 0xB6 adds B6 DE B6 DF.
  for (int c = 0xA1; c <= 0xDF; ++c) {
    all += static_cast<char>(c);
    if (c >= 0xB6) {
      all += '\xDE';
      all += static_cast<char>(c);
      all += '\xDF';
    }
  }
  for (const std::string& sjis : {halfWidth[0], halfWidth[1], all}) {
    SCOPED_TRACE(basetest::Hex(sjis));
    const testsupport::TempFile in(sjis);
    bool ran = false;
    // nkf converts the file from Shift_JIS to JIS, xxd -p dumps it as hex, and tr removes the line
    // breaks so the result matches Hex's single string.
    const std::string reference = testsupport::RunCommand("nkf -S -j " + in.Path() + " | xxd -p | tr -d '\\n'", ran);
    EXPECT_EQ(reference, basetest::Hex(ToJis(sjis)));
  }
}

// Encoded words written by us are read by Python's email.header, and words
// written by Python are read by us.
TEST(JisTextTest, EncodedWordsAgreeWithPythonEmailHeader) {
  REQUIRE_OR_SKIP(basetest::HaveTool("/usr/bin/python3"), "python3 not installed");
  // The script runs twice. With no arguments, it prints each text's Shift_JIS hex and Python's CR
  // LF-folded header for it. With hex arguments, it also unfolds and decodes each one and prints
  // the Shift_JIS hex of the result.
  const char* script = R"(
import sys
from email.header import Header, decode_header
texts = ['日本語の件名です。長いテキストをエンコードします。さらに長く続けて、折り返しを起こします。',
         'ASCII and 漢字 mixed']
for t in texts:
    print(t.encode('shift_jis').hex(), Header(t, 'iso-2022-jp').encode(linesep='\r\n').encode().hex())
for arg in sys.argv[1:]:
    s = bytes.fromhex(arg).decode('ascii').replace('\r\n', '')
    print(''.join(p.decode(cs or 'ascii') if isinstance(p, bytes) else p for p, cs in decode_header(s)).encode('shift_jis').hex())
)";
  std::vector<std::string> first = basetest::Python(script);
  ASSERT_EQ(2u, first.size());
  std::vector<std::string> args;
  std::vector<std::string> sjisTexts;
  for (const std::string& line : first) {
    const std::string sjis = basetest::Unhex(line.substr(0, line.find(' ')));
    const std::string words = basetest::Unhex(line.substr(line.find(' ') + 1));
    sjisTexts.push_back(sjis);
    JisText decoded;
    // Our decoder must read Python's folded words back to the original Shift_JIS bytes.
    ASSERT_EQ(0, decoded.SetDecodedWords(words.c_str()));
    EXPECT_EQ(basetest::Hex(sjis), basetest::Hex(Str(decoded))) << words;
    // Each text is encoded twice, with wrap 0 and then 1, so args holds two entries per text in
    // order; index i / 2 maps back to its text.
    for (int wrap : {0, 1}) {
      JisText word;
      ASSERT_EQ(0, word.AppendIsoJpEncodedWord(sjis.c_str(), wrap));
      args.push_back(basetest::Hex(Str(word)));
    }
  }
  std::vector<std::string> back = basetest::Python(script, args);
  // The second run repeats the two lines of the first run, then prints one line per argument,
  // hence the offset of 2.
  ASSERT_EQ(2u + args.size(), back.size());
  for (size_t i = 0; i < args.size(); ++i) {
    EXPECT_EQ(basetest::Hex(sjisTexts[i / 2]), back[2 + i]) << basetest::Unhex(args[i]);
  }
}

TEST(JisTextTest, DecodedWordsCases) {
  const std::pair<std::string, std::string> cases[] = {
      {"=?iso-2022-jp?B?GyRCRnwbKEI=?=", "\x93\xFA"},
      {"=?ISO-2022-JP?Q?=1B$BF|=1B(B?=", "\x93\xFA"},
      {"a =?ISO-2022-JP?B?GyRCRnwbKEI=?= =?ISO-2022-JP?B?GyRCRnwbKEI=?= b", "a \x93\xFA\x93\xFA b"},
      {"=?UTF-8?B?YQ==?=", "=?UTF-8?B?YQ==?="},  // another charset is copied as it is
      {"=?ISO-2022-JP?X?abc?=z", "z"},
      {"=?ISO-2022-JP?B?GyRC", "=?ISO-2022-JP?B?GyRC"},
      {"=?ISO-2022-J", "=?ISO-2022-J"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    JisText j;
    // The object starts as "x", so each result also shows that SetDecodedWords replaces the
    // content rather than appending.
    EXPECT_EQ(0, j.Set("x"));
    ASSERT_EQ(0, j.SetDecodedWords(in.c_str()));
    EXPECT_EQ(basetest::Hex(out), basetest::Hex(Str(j)));
  }
  // Unlike SetDecodedWords, SetDecodedHeader decodes UTF-8 words and drops the blank between the
  // two adjacent words. AppendDecodedHeader adds to what is held.
  JisText h;
  ASSERT_EQ(0, h.SetDecodedHeader("=?UTF-8?B?YQ==?= =?UTF-8?B?Yg==?="));
  ASSERT_EQ(0, h.AppendDecodedHeader(" c"));
  EXPECT_EQ("ab c", Str(h));
}

TEST(JisTextTest, ParametersAndFoldedValues) {
  JisText p;
  ASSERT_EQ(0, p.AppendParameter("name", "file.txt", 8, 0, nullptr));
  EXPECT_EQ(" name=\"file.txt\"", Str(p));
  p.Clear();
  // With a charset given, the value is written inside the quotes as a B word naming that charset.
  ASSERT_EQ(0, p.AppendParameter("name", "caf\xE9", 4, 0, "ISO-8859-1"));
  EXPECT_EQ(" name=\"=?ISO-8859-1?B?Y2Fm6Q==?=\"", Str(p));

  std::string kanji;
  // 30 pairs make 60 bytes. The output starts on a folded line and splits after 36 bytes (18
  // pairs) into two words, the second on its own continuation line.
  for (int i = 0; i < 30; ++i) kanji += "\x93\xFA";
  p.Clear();
  ASSERT_EQ(0, p.AppendParameter("filename", kanji.c_str(), 60, 1, nullptr));
  JisText first;
  JisText second;
  EXPECT_EQ(0, first.AppendIsoJpEncodedWord(kanji.substr(0, 36).c_str(), 0));
  EXPECT_EQ(0, second.AppendIsoJpEncodedWord(kanji.substr(36).c_str(), 1));
  EXPECT_EQ("\r\n\tfilename=\"" + Str(first) + "\r\n\t" + Str(second) + "\"", Str(p));

  // Folded values decode back to the text they were made from.
  const std::string value = "Re: \x93\xFA\x96\x7B\x8C\xEA \"\x93\xFA\x96\x7B\" and plain, words here " + kanji;
  for (int width : {40, 76}) {
    HeaderText words;
    ASSERT_EQ(0, JisHeaderEncoder::EncodeWords(words, value.c_str(), width, 1, nullptr));
    HeaderText folded;
    ASSERT_EQ(0, JisHeaderEncoder::EncodeFolded(folded, value.c_str(), width, 1, nullptr));
    for (const HeaderText* h : {&words, &folded}) {
      std::string flat = Str(*h);
      // Neither byte may appear, so the Shift_JIS text survives only inside encoded words. Each CR
      // LF is then removed before decoding.
      EXPECT_EQ(std::string::npos, flat.find_first_of("\x80\x93")) << flat;
      for (size_t at; (at = flat.find("\r\n")) != std::string::npos;) flat.erase(at, 2);
      JisText back;
      ASSERT_EQ(0, back.SetDecodedWords(flat.c_str()));
      EXPECT_NE(std::string::npos, Str(back).find(kanji)) << Str(*h);
    }
  }
  // The line limit is width - 50 from width 51 on, else 10: a longer word is
  // cut after the limit.
  JisText kanjiWord;
  EXPECT_EQ(0, kanjiWord.AppendIsoJpEncodedWord("\x93\xFA", 1));
  // For example, width 76 gives 76 - 50 = 26, and 53 gives 3, while 40 and 50 both give 10. There
  // are limit + 4 letters, so exactly limit letters stay on the first line and four move after CR
  // LF tab.
  for (const auto& [width, limit] : {std::pair{76, 26}, std::pair{40, 10}, std::pair{50, 10}, std::pair{53, 3}}) {
    SCOPED_TRACE(width);
    HeaderText cut;
    const std::string letters(limit + 4, 'a');
    ASSERT_EQ(0, JisHeaderEncoder::EncodeFolded(cut, ("\x93\xFA " + letters).c_str(), width, 1, nullptr));
    EXPECT_EQ(Str(kanjiWord) + " " + std::string(limit, 'a') + "\r\n\t" + "aaaa", Str(cut));
  }
  HeaderText plain;
  // With width 5, the limit is 10: "aaa bbb" is 7 characters, and adding " ccc" makes 11. This
  // plain text folds with CR LF and a space.
  ASSERT_EQ(0, JisHeaderEncoder::EncodeFolded(plain, "aaa bbb ccc", 5, 1, "UTF-8"));
  EXPECT_EQ("aaa bbb\r\n ccc", Str(plain));
}

}  // namespace
