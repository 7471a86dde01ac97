// The Windows platform's text rules, run on the host: which bytes count as
// UTF-8, code page 437 against the C library's table, paths and names to
// and from UTF-16, the command line, patterns and the order of names.
#include "platform/windows/windows_text.h"

#include <iconv.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The buffer holds exactly `size` units, so a test can probe the limit by passing a small one. A
// refusal comes back as a marker text that no path here converts to, which lets one comparison
// check both the result and the text.
std::u16string Wide(const std::string& path, uint32_t size = 64) {
  std::vector<char16_t> out(size);
  if (!WidePath(path.c_str(), out.data(), size)) return u"<too long>";
  return std::u16string(out.data());
}

TEST(WindowsText, TellsValidUtf8FromOtherBytes) {
  struct Case {
    // Each text is measured up to its first NUL, so no case can hold a zero byte. Literals are
    // split where the next letter would be read as one more hex digit of the escape, as in "\x9f"
    // "e".
    const char* bytes;
    bool valid;
  } cases[] = {
      {"GAME.EXE", true},
      {"Gr\xc3\xbc\xc3\x9f" "e", true},             // U+00FC U+00DF
      {"\xe2\x82\xac", true},                       // U+20AC
      {"\xf0\x9f\x98\x80", true},                   // U+1F600
      {"\xf4\x8f\xbf\xbf", true},                   // U+10FFFF
      {"\x81" "BER.DAT", false},                    // code page 437
      {"\xc3", false},                              // cut short
      {"\xc3" "A", false},                          // no continuation
      {"\x80", false},                              // a lone continuation
      {"\xc0\x80", false},                          // overlong NUL
      {"\xe0\x80\xaf", false},                      // overlong "/"
      {"\xf0\x80\x80\xaf", false},                  // overlong "/"
      {"\xed\xa0\x80", false},                      // a surrogate
      {"\xf4\x90\x80\x80", false},                  // above U+10FFFF
      {"\xf5\x80\x80\x80", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(IsUtf8(c.bytes, static_cast<uint32_t>(std::string(c.bytes).size())),
              c.valid);
  }
}

// glibc's iconv holds code page 437 as IBM437: every byte must agree.
TEST(WindowsText, CodePage437MatchesTheCLibrarysTable) {
  // Naming the byte order keeps iconv from writing a byte order mark, which would take two of the
  // four bytes in `out` and upset the count below.
  iconv_t convert = iconv_open("UTF-16LE", "IBM437");
  // iconv_open reports failure as -1, not null; the test must stop here because the loop uses the
  // handle.
  ASSERT_NE(convert, reinterpret_cast<iconv_t>(-1)) << "no IBM437 in iconv";
  for (int byte = 0; byte < 256; ++byte) {
    char in = static_cast<char>(byte);
    unsigned char out[4] = {};
    // iconv moves both pointers and lowers both counts, so they are set up afresh for each byte.
    char* from = &in;
    char* to = reinterpret_cast<char*>(out);
    size_t inLeft = 1, outLeft = sizeof out;
    ASSERT_NE(iconv(convert, &from, &inLeft, &to, &outLeft), static_cast<size_t>(-1));
    // Two of the four bytes left means exactly one UTF-16 unit was written, which is all that
    // Cp437Char can return.
    ASSERT_EQ(outLeft, 2u) << byte;
    // The low byte comes first: 0x81 gives FC 00, which joins to 0x00FC.
    EXPECT_EQ(Cp437Char(static_cast<uint8_t>(byte)), out[0] | out[1] << 8) << byte;
  }
  iconv_close(convert);
}

TEST(WindowsText, ReadsEachPathComponentAsUtf8OrCodePage437) {
  EXPECT_EQ(Wide("GAME.EXE"), u"GAME.EXE");
  // 0x81 is a lone continuation byte and so no UTF-8, which sends the whole component to code page
  // 437.
  EXPECT_EQ(Wide("\x81" "BER.DAT"), u"\u00fcBER.DAT");
  EXPECT_EQ(Wide("\xc3\xbc" "ber.dat"), u"\u00fcber.dat");
  // A folder in UTF-8 keeps its meaning beside a name in code page 437.
  EXPECT_EQ(Wide("M\xc3\xbcller\\\x94L.DAT"), u"M\u00fcller\\\u00f6L.DAT");
  // The same mix with the encodings swapped and "/" as the separator: neither the order nor the
  // kind of separator may matter.
  EXPECT_EQ(Wide("\x94L/M\xc3\xbcller"), u"\u00f6L/M\u00fcller");
  // U+1F600 lies above U+FFFF and takes two units, D83D DE00.
  EXPECT_EQ(Wide("C:\\\xf0\x9f\x98\x80.txt"), u"C:\\\U0001F600.txt");
  // Seven characters and the terminator fill the eight units exactly; the next line needs a ninth.
  EXPECT_EQ(Wide("ABCDEFG", 8), u"ABCDEFG");
  EXPECT_EQ(Wide("ABCDEFGH", 8), u"<too long>");
  EXPECT_EQ(Wide("", 1), u"");
}

TEST(WindowsText, WritesUtf16AsUtf8) {
  char out[16];
  // Starts false, so the check for true below holds only if the call sets the flag itself.
  bool exact = false;
  std::u16string wide = u"\u00fc\u20ac\U0001F600";
  // The bytes add up to 2 for U+00FC, 3 for U+20AC and 4 for the surrogate pair.
  ASSERT_EQ(Utf8FromWide(wide.data(), static_cast<uint32_t>(wide.size()), out,
                         sizeof out, &exact), 9);
  EXPECT_STREQ(out, "\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80");
  EXPECT_TRUE(exact);
  // A lone surrogate cannot be written: it becomes U+FFFD.
  std::u16string lone = {u'a', 0xD800, u'b'};
  // One byte each for the letters and three for U+FFFD.
  ASSERT_EQ(Utf8FromWide(lone.data(), 3, out, sizeof out, &exact), 5);
  EXPECT_STREQ(out, "a\xef\xbf\xbd" "b");
  EXPECT_FALSE(exact);
  // The nine bytes of text would fit, but the terminator needs a tenth. This call also passes no
  // flag.
  EXPECT_EQ(Utf8FromWide(wide.data(), static_cast<uint32_t>(wide.size()), out, 9,
                         nullptr), -1);
}

std::vector<std::string> Split(const std::u16string& line) {
  // Sized by CommandLineSpace alone, so a bound that is too low makes the split fail and shows up
  // as a missing argument list.
  std::vector<char> text(CommandLineSpace(line.c_str()));
  // One slot more than the limit passed below, for the final null. Even an empty line yields one
  // argument, the empty program name, and so needs two slots.
  std::vector<char*> argv(line.size() + 2);
  int argc = SplitCommandLine(line.c_str(), text.data(),
                              static_cast<uint32_t>(text.size()), argv.data(),
                              static_cast<int>(argv.size()) - 1);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  // After a failure there is no entry to read; null is compared with null, and the empty list
  // returned makes the caller's comparison fail.
  EXPECT_EQ(argc >= 0 ? argv[argc] : nullptr, nullptr);
  return args;
}

using Args = std::vector<std::string>;

// The first cases are the examples the C runtime's documentation gives.
TEST(WindowsText, SplitsTheCommandLineAsTheCRuntimeDoes) {
  // Backslashes before a quote count in pairs. Three and a quote give one backslash and a literal
  // quote; four and a quote give two backslashes, and the quote opens a group. Backslashes before
  // anything else stay as they are.
  struct Case {
    std::u16string line;
    Args args;
  } cases[] = {
      {u"p \"a b c\" d e", {"p", "a b c", "d", "e"}},
      {u"p \"ab\\\"c\" \"\\\\\" d", {"p", "ab\"c", "\\", "d"}},
      {u"p a\\\\\\b d\"e f\"g h", {"p", "a\\\\\\b", "de fg", "h"}},
      {u"p a\\\\\\\"b c d", {"p", "a\\\"b", "c", "d"}},
      {u"p a\\\\\\\\\"b c\" d e", {"p", "a\\\\b c", "d", "e"}},
      {u"p a\"b\"\" c d", {"p", "ab\" c d"}},
      {u"\"C:\\Program Files\\p.exe\" -V", {"C:\\Program Files\\p.exe", "-V"}},
      {u"C:\\dir\\\\p.exe\t-Pa\\\"b  ", {"C:\\dir\\\\p.exe", "-Pa\"b"}},
      {u"p \"\" \"unclosed x", {"p", "", "unclosed x"}},
      {u"p Gr\u00fc\u00dfe \U0001F600", {"p", "Gr\xc3\xbc\xc3\x9f" "e", "\xf0\x9f\x98\x80"}},
      {u"", {""}},
  };
  for (const Case& c : cases) {
    // Narrowing each unit to a char garbles non-ASCII lines, but only in this label; the
    // comparison uses the full text.
    SCOPED_TRACE(std::string(c.line.begin(), c.line.end()));
    EXPECT_EQ(Split(c.line), c.args);
  }
}

// Folds only A to Z, by adding 32 ('T' 84 becomes 't' 116). PatternMatches takes the comparison
// from its caller, so these cases depend on this folding.
bool SameAsciiNoCase(char16_t a, char16_t b) {
  auto lower = [](char16_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  return lower(a) == lower(b);
}

TEST(WindowsText, MatchesPatternsLikeThePosixLayer) {
  // A pattern must cover the whole name, so "*.TRZ" refuses "game.trzip", and "?" takes exactly
  // one character. "*.*" also accepts a name without a dot.
  struct Case {
    std::u16string pattern, name;
    bool match;
  } cases[] = {
      {u"*.TRZ", u"game.trz", true},  {u"*.TRZ", u"game.trzip", false},
      {u"*.*", u"README", true},      {u"*.*", u"a.b", true},
      {u"A?C", u"abc", true},         {u"A?C", u"ac", false},
      {u"a*b*c", u"axxbyyc", true},   {u"a*b*c", u"axxbyy", false},
      {u"*", u"x", true},             {u"M*.TRZ", u"MODS.TRZ.OLD", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern.begin(), c.pattern.end()) + " " +
                 std::string(c.name.begin(), c.name.end()));
    EXPECT_EQ(PatternMatches(c.pattern.c_str(), c.name.c_str(), SameAsciiNoCase),
              c.match);
  }
}

TEST(WindowsText, SortsNamesByTheirBytes) {
  // As unsigned bytes 0xC3 is 195 and sorts after 'z' (122); compared as signed chars it would
  // come first. The repeated "b.trz" must survive, and "a.tr" precedes the longer "a.trz".
  std::vector<const char*> names = {"b.trz", "\xc3\xa9.trz", "B.trz", "a.trz",
                                    "a.tr",  "z.trz",        "b.trz"};
  SortNames(names.data(), static_cast<uint32_t>(names.size()));
  // Copied into strings so that the comparison is by text and not by pointer.
  std::vector<std::string> sorted(names.begin(), names.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"B.trz", "a.tr", "a.trz", "b.trz",
                                              "b.trz", "z.trz", "\xc3\xa9.trz"}));
}

}  // namespace
