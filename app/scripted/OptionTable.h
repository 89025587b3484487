#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The options of a scripted run, one row each: the parser (app/scripted/Options.cpp), the help (and
// through it the bash completion and the man page test) and the refusal of the run's options with --list
// all come from this table.

// The largest value of a count: the 32-bit fields of the run's values.
const uint32_t anyCount = UINT32_MAX;

// The requests of each value's run of --try-latency when neither -n nor --duration says.
const uint32_t tryLatencyDefaultCount = 200;

// Where an option is listed in the help: the run's values, the line, what the run writes, the rest.
enum class OptionGroup
{
    Run,
    Link,
    Outputs,
    Other,
};

struct OptionGroupTitle
{
    OptionGroup group;
    const char* title;
};

// The groups in the help's order, with their headings.
const std::vector<OptionGroupTitle>& optionGroups();

// One option. A value's name says what it is: FILE and DIR complete to files, PORT to serial devices, a
// list of words "a|b" to those words, RATE to the rates after "one of". A new option needs its row in its
// group's table (OptionTable.cpp), its reading in parseOptions and its man page entry.
struct OptionSpec
{
    OptionGroup group;
    const char* shortName; // "" for none
    const char* longName;
    const char* value;       // nullptr for a switch
    std::string text;        // what it does, with its range and default
    bool repeatable = false; // may be given more than once (--limit), each value taken
};

// Every option, group by group.
const std::vector<OptionSpec>& optionSpecs();

// The option of that short or long name; null for none.
const OptionSpec* findOption(const std::string& name, bool isLong);

// "--count (-n)" or "--reader", as messages name an option; by its row or by its long name (which must be
// one of the table's).
std::string optionName(const OptionSpec& row);
std::string optionName(const char* longName);

// "4800, 9600, 19200, 38400, 57600, 115200".
std::string baudRateList();
