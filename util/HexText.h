#pragma once

#include <string>

// The one home of hex text: two digits a byte, in the case each output has always written.
enum class HexCase
{
    Upper,
    Lower,
};

// The hex digit of a value from 0 to 15.
char hexDigit(unsigned value, HexCase letters);

// The bytes of text as hex, two digits each, nothing between them.
std::string hexText(const std::string& bytes, HexCase letters);
