#include "services/TextCodec.h"

#include <wx/string.h>

#include <gtest/gtest.h>

#include <string>

namespace
{

std::string roundTrip(const std::string& bytes)
{
    const wxString text(bytes.data(), TextCodec::conv(), bytes.size());
    const wxScopedCharBuffer back = text.mb_str(TextCodec::conv());
    return std::string(back.data(), back.length());
}

struct CodecCase
{
    const char* name;
    std::string bytes;
};

class TextCodecRoundTrip : public ::testing::TestWithParam<CodecCase>
{
};

TEST_P(TextCodecRoundTrip, GivesEveryByteBack)
{
    EXPECT_EQ(roundTrip(GetParam().bytes), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, TextCodecRoundTrip,
    ::testing::Values(
        CodecCase{"Ascii", "/dev/ttyUSB0"},
        CodecCase{"ValidUtf8", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x8C"},
        CodecCase{"Latin1Bytes", "caf\xE9 \xFC"},
        // A port name from the fuzzer: 0xFE before continuation bytes came back as 0xFC.
        CodecCase{"FeBeforeContinuations", "\x08"
                                           "d-v/tt\x87\x9a\xfe\x8e\x8e\x8e\x8e\x8e\x8e\x8e\x9b\x92\t\xaaU/"},
        CodecCase{"FfAndFe", "\xFF\xFE\xFF"}, CodecCase{"Overlong", "\xC0\x80\xE0\x80\xAF"},
        CodecCase{"Surrogate", "\xED\xA0\x80"}, CodecCase{"AboveUnicode", "\xF4\x90\x80\x80"},
        CodecCase{"CutShort", "ab\xE2\x82"}, CodecCase{"LoneContinuation", "\x80\xBF"},
        CodecCase{"FiveAndSixByteForms", "\xF8\x88\x80\x80\x80\xFC\x84\x80\x80\x80\x80"},
        // Valid UTF-8 for the private characters that stand for single bytes is taken byte by byte.
        CodecCase{"EscapeRangeWrittenOut", "\xF4\x80\x82\x80"},
        CodecCase{"EmbeddedNul", std::string("a\0b", 3)}),
    [](const ::testing::TestParamInfo<CodecCase>& info) { return std::string(info.param.name); });

TEST(TextCodec, ValidUtf8ReadsAsItsCharacters)
{
    // Wide text as the platform has it: a character above U+FFFF is a surrogate pair on Windows.
    const wxString text("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x8C", TextCodec::conv());
    EXPECT_EQ(text.ToStdWstring(), std::wstring(L"\u00E9\u20AC\U0001F50C"));
}

TEST(TextCodec, DifferentBytesNeverReadAsTheSameText)
{
    const wxString escaped("\x80", TextCodec::conv());
    const wxString written("\xF4\x80\x82\x80", TextCodec::conv());
    EXPECT_NE(escaped, written);
}

TEST(TextCodec, WideTextThatNoBytesReadAsIsRefused)
{
    if (sizeof(wchar_t) != 2)
        GTEST_SKIP() << "a lone surrogate is a UTF-16 case";
    const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
    EXPECT_EQ(TextCodec::conv().FromWChar(nullptr, 0, lone), wxCONV_FAILED);
}

} // namespace
