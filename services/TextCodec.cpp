#include "services/TextCodec.h"

#include <wx/strconv.h>

#include <cstring>
#include <cwchar>
#include <string>

namespace
{
// A byte that is no part of valid UTF-8 reads as this private character plus the byte. A valid sequence
// that would decode into this range is taken byte by byte as well, so two different byte strings never
// read as the same text.
const char32_t escapeBase = 0x100000;

bool isEscape(char32_t c)
{
    return c >= escapeBase + 0x80 && c <= escapeBase + 0xFF;
}

bool isContinuation(unsigned char b, unsigned char low = 0x80, unsigned char high = 0xBF)
{
    return b >= low && b <= high;
}

// The length of the valid UTF-8 sequence at s (RFC 3629: no overlong forms, no surrogates, nothing above
// U+10FFFF) and its code point, or 0.
size_t validSequence(const unsigned char* s, size_t left, char32_t& code)
{
    const unsigned char b = s[0];
    if (b < 0x80)
    {
        code = b;
        return 1;
    }
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF)
        length = 2;
    else if (b >= 0xE0 && b <= 0xEF)
    {
        length = 3;
        low = b == 0xE0 ? 0xA0 : 0x80;
        high = b == 0xED ? 0x9F : 0xBF;
    }
    else if (b >= 0xF0 && b <= 0xF4)
    {
        length = 4;
        low = b == 0xF0 ? 0x90 : 0x80;
        high = b == 0xF4 ? 0x8F : 0xBF;
    }
    if (length == 0 || left < length || !isContinuation(s[1], low, high))
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (!isContinuation(s[i]))
            return 0;
    code = b & (0xFF >> (length + 1));
    for (size_t i = 1; i < length; ++i)
        code = (code << 6) | (s[i] & 0x3F);
    return isEscape(code) ? 0 : length;
}

void appendWide(std::wstring& out, char32_t code)
{
    if (sizeof(wchar_t) == 2 && code > 0xFFFF)
    {
        code -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
    }
    else
        out.push_back(static_cast<wchar_t>(code));
}

void appendUtf8(std::string& out, char32_t code)
{
    if (code < 0x80)
        out.push_back(static_cast<char>(code));
    else if (code < 0x800)
    {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
    else if (code < 0x10000)
    {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
    else
    {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// The next code point of wide text, or false for a lone surrogate, which no byte string reads as.
bool nextCode(const wchar_t* s, size_t left, size_t& used, char32_t& code)
{
    code = static_cast<char32_t>(s[0]);
    used = 1;
    if (sizeof(wchar_t) == 2 && code >= 0xD800 && code <= 0xDBFF && left > 1 && s[1] >= 0xDC00 &&
        s[1] <= 0xDFFF)
    {
        code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<char32_t>(s[1]) - 0xDC00);
        used = 2;
    }
    return !(code >= 0xD800 && code <= 0xDFFF) && code <= 0x10FFFF;
}

template <typename Char> size_t copyOut(const std::basic_string<Char>& text, Char* dst, size_t dstLen)
{
    if (dst)
    {
        if (text.size() > dstLen)
            return wxCONV_FAILED;
        std::memcpy(dst, text.data(), text.size() * sizeof(Char));
    }
    return text.size();
}

// wxWidgets' own UTF-8 conversion with invalid bytes mapped to private characters does not give every
// byte back (0xFE before continuation bytes came back as 0xFC), so the rule is kept here, exactly.
class ByteExactUtf8 : public wxMBConv
{
public:
    size_t ToWChar(wchar_t* dst, size_t dstLen, const char* src, size_t srcLen = wxNO_LEN) const override
    {
        if (srcLen == wxNO_LEN)
            srcLen = std::strlen(src) + 1;
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(src);
        std::wstring out;
        for (size_t i = 0; i < srcLen;)
        {
            char32_t code = 0;
            const size_t length = validSequence(bytes + i, srcLen - i, code);
            appendWide(out, length ? code : escapeBase + bytes[i]);
            i += length ? length : 1;
        }
        return copyOut(out, dst, dstLen);
    }

    size_t FromWChar(char* dst, size_t dstLen, const wchar_t* src, size_t srcLen = wxNO_LEN) const override
    {
        if (srcLen == wxNO_LEN)
            srcLen = std::wcslen(src) + 1;
        std::string out;
        for (size_t i = 0; i < srcLen;)
        {
            size_t used = 0;
            char32_t code = 0;
            if (!nextCode(src + i, srcLen - i, used, code))
                return wxCONV_FAILED;
            if (isEscape(code))
                out.push_back(static_cast<char>(code - escapeBase));
            else
                appendUtf8(out, code);
            i += used;
        }
        return copyOut(out, dst, dstLen);
    }

    wxMBConv* Clone() const override { return new ByteExactUtf8; }
};
} // namespace

wxMBConv& TextCodec::conv()
{
    static ByteExactUtf8 rule;
    return rule;
}

void TextCodec::install()
{
    wxConvFileName = &conv();
}
