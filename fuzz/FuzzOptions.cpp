// Fuzzes the command line of a scripted run: the input is split at NUL bytes into arguments (as argv
// holds them) and parsed. What the parser promises: it never crashes; when it accepts, every number
// option given was a plain decimal within its range and its field holds that value, and every text
// option holds its bytes unchanged; values it refuses leave a message naming an option.
#include "app/scripted/Options.h"

#include "services/TextCodec.h"

#include <wx/init.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
void check(bool condition)
{
    if (!condition)
        abort();
}

// The value a plain decimal of at most max has, or false.
bool referenceDecimal(const std::string& text, uint64_t max, uint64_t& value)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const std::string digits = text.substr(std::min(text.find_first_not_of('0'), text.size() - 1));
    if (digits.size() > 10)
        return false;
    value = std::stoull(digits);
    return value <= max;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static wxInitializer initializer;
    TextCodec::install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> args = {"serialtest"};
    std::string current;
    for (size_t i = 0; i < size; ++i)
    {
        if (data[i] == 0)
        {
            args.push_back(current);
            current.clear();
        }
        else
            current.push_back(static_cast<char>(data[i]));
    }
    args.push_back(current);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    ProgramOptions options;
    std::string error;
    const bool ok = parseOptions(static_cast<int>(args.size()), argv.data(), options, error);
    check(ok || !error.empty());
    if (!ok || options.action != ProgramOptions::Action::Run)
        return 0;
    check(options.params.realtimeLength <= 65536 && !options.params.port.empty() &&
          !options.params.realtimeCommand.empty());
    // One option and its value: the field holds the value, and a number must have been a plain decimal.
    if (args.size() != 3)
        return 0;
    uint64_t value = 0;
    if (args[1] == "-n")
        check(referenceDecimal(args[2], UINT32_MAX, value) && options.params.sampleCount == value);
    if (args[1] == "-l")
        check(referenceDecimal(args[2], 65536, value) && options.params.realtimeLength == value);
    if (args[1] == "-p")
        check(options.params.port == args[2]);
    if (args[1] == "-c")
        check(options.params.realtimeCommand == args[2]);
    return 0;
}
