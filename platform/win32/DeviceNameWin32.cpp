#include "platform/DeviceName.h"

#include <cstddef>

namespace
{
std::string upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

bool allDigits(const std::string& text, std::size_t from)
{
    if (from >= text.size())
        return false;
    for (std::size_t i = from; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

// The last part of a path, upper case, without a colon at its end.
std::string lastPart(const std::string& path)
{
    const std::string::size_type slash = path.find_last_of("\\/");
    std::string name = upper(slash == std::string::npos ? path : path.substr(slash + 1));
    // "C:" alone is a drive, not a device; "LPT1:" is LPT1.
    if (!name.empty() && name.back() == ':')
        name.pop_back();
    return name;
}
} // namespace

std::string comPortName(const std::string& name)
{
    std::string text = upper(name);
    if (text.rfind("\\\\.\\", 0) == 0)
        text.erase(0, 4);
    if (!text.empty() && text.back() == ':')
        text.pop_back();
    if (text.rfind("COM", 0) != 0 || !allDigits(text, 3))
        return std::string();
    // COM05 is no name Windows gives; COM0 neither.
    if (text[3] == '0')
        return std::string();
    return text;
}

bool isDeviceName(const std::string& path)
{
    if (path.rfind("\\\\.\\", 0) == 0 || path.rfind("//./", 0) == 0 || !comPortName(path).empty())
        return true;
    std::string name = lastPart(path);
    // The device is the name before the first dot; blanks before it do not count (Windows drops them).
    name = name.substr(0, name.find('.'));
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    for (const char* reserved : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (name == reserved)
            return true;
    if (name.rfind("COM", 0) != 0 && name.rfind("LPT", 0) != 0)
        return false;
    // Windows takes the superscript digits one to three (UTF-8 C2 B9, C2 B2, C2 B3) for 1 to 3 as well.
    const bool superscript =
        name.size() == 5 && name[3] == '\xC2' && (name[4] == '\xB9' || name[4] == '\xB2' || name[4] == '\xB3');
    return superscript || (name.size() == 4 && name[3] >= '0' && name[3] <= '9');
}

bool isNullDevice(const std::string& path)
{
    std::string name = upper(path);
    if (!name.empty() && name.back() == ':')
        name.pop_back();
    return name == "NUL";
}
