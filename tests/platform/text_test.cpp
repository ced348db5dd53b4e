/*
 * Tests the text conversions between UTF-8, UTF-16 and the system's ANSI code page. Each
 * conversion has a strict form that returns false and keeps what it converted before the first
 * fault. Its lenient form returns the whole text with each fault replaced by U+FFFD.
 */
#include "platform/text.h"

#include "fixture.h"

namespace tessan::platform::test {
namespace {

TEST(TextTest, ValidTextRoundTrips) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"", u""},
        {"Tessan VCamera", u"Tessan VCamera"},
        {"Tessan视频-内容", u"Tessan视频-内容"},
        {"\xC2\x80\xDF\xBF", u"\u0080\u07FF"},
        {"\xE0\xA0\x80\xEF\xBF\xBF", u"\u0800\uFFFF"},
        {"\xED\x9F\xBF\xEE\x80\x80", u"\uD7FF\uE000"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},  // a surrogate pair
        {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", u"\U00010000\U0010FFFF"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    // The cases sit at the edges of each encoded length and on both sides of the surrogate range,
    // and include an embedded NUL that must not cut the text short.
    for (const auto& c : cases) {
        std::u16string wide;
        EXPECT_TRUE(utf8_to_utf16(c.utf8, &wide)) << c.utf8;
        EXPECT_EQ(wide, c.utf16) << c.utf8;
        EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16);
        std::string narrow;
        EXPECT_TRUE(utf16_to_utf8(c.utf16, &narrow)) << c.utf8;
        EXPECT_EQ(narrow, c.utf8);
        EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8);
    }
}

TEST(TextTest, InvalidUtf8IsRefusedOrReplaced) {
    struct Case {
        std::string in;
        std::u16string prefix;    // what the strict form converted before the fault
        std::u16string replaced;  // the lenient form
    } cases[] = {
        {"ab\x80", u"ab", u"ab\uFFFD"},                          // stray continuation byte
        {"\xC0\xAF", u"", u"\uFFFD\uFFFD"},                      // overlong '/'
        {"\xC1\xBF", u"", u"\uFFFD\uFFFD"},                      // overlong
        {"\xE0\x80\xAF", u"", u"\uFFFD\uFFFD\uFFFD"},            // overlong three-byte
        {"\xED\xA0\x80", u"", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
        {"\xF4\x90\x80\x80", u"", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
        {"\xF5\x80", u"", u"\uFFFD\uFFFD"},
        {"x\xE4\xBD", u"x", u"x\uFFFD"},  // truncated at the end
        {"\xE4\xBDz", u"", u"\uFFFDz"},   // truncated in the middle
        {"\xF0\x9F\x98", u"", u"\uFFFD"},
        {"\xFF", u"", u"\uFFFD"},
    };
    // out starts as "junk" so the check shows that the strict form replaces it with the converted
    // prefix rather than appending to it.
    for (const auto& c : cases) {
        std::u16string out = u"junk";
        EXPECT_FALSE(utf8_to_utf16(c.in, &out));
        EXPECT_EQ(out, c.prefix);
        // Going by the expected values, an overlong, surrogate or out-of-range sequence gives one
        // U+FFFD per byte, while a valid lead cut short gives one for the whole partial sequence,
        // so "\xE4\xBDz" becomes U+FFFD followed by z.
        EXPECT_EQ(utf8_to_utf16(c.in), c.replaced);
    }
}

TEST(TextTest, UnpairedSurrogatesAreRefusedOrReplaced) {
    struct Case {
        std::u16string in;
        std::string prefix;
        std::string replaced;
    } cases[] = {
        {std::u16string(1, char16_t(0xD800)), "", "\xEF\xBF\xBD"},
        {std::u16string{u'a', char16_t(0xDC00)}, "a", "a\xEF\xBF\xBD"},
        {std::u16string{char16_t(0xD83D), u'x'}, "", "\xEF\xBF\xBDx"},
        {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, "", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    // The cases are a lone high surrogate, a lone low one, a high followed by a non-surrogate, and
    // a low before a high; each unpaired unit becomes the three-byte UTF-8 replacement character.
    for (const auto& c : cases) {
        std::string out = "junk";
        EXPECT_FALSE(utf16_to_utf8(c.in, &out));
        EXPECT_EQ(out, c.prefix);
        EXPECT_EQ(utf16_to_utf8(c.in), c.replaced);
    }
}

TEST(TextTest, AnsiCodePageRoundTripsItsOwnCharacters) {
    // ASCII is in every ANSI code page; what else is depends on the system's settings.
    for (const std::u16string& text : {std::u16string(u"Tessan VCamera"),
                                       std::u16string(u"C:\\Users\\Public"), std::u16string()}) {
        const std::string ansi = utf16_to_ansi(text);
        // For ASCII text the ANSI bytes equal the UTF-8 bytes, which is why the two can be
        // compared.
        EXPECT_EQ(ansi, utf16_to_utf8(text));
        EXPECT_EQ(ansi_to_utf16(ansi), text);
    }
}

}  // namespace
}  // namespace tessan::platform::test
