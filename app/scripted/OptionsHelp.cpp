// The help of a scripted run: the usage, every option of the table by group, where the log goes, the
// exit statuses.
#include "app/scripted/Options.h"
#include "app/scripted/OptionTable.h"

#include "app/AppDirectory.h"
#include "comm/UnicodeHelper.h"
#include "platform/CommandLine.h"
#include "platform/UserFolders.h"

#include <string>

namespace
{
const char* const usageLines = "Usage: serialtest                     ask for the six values, then run\n"
                               "       serialtest [OPTION]... [PORT]  run by options, without questions\n";

// text broken into lines of at most width columns (a longer word has a line of its own); the first line
// goes on after the used columns already taken, the others start at indent.
std::string wrapped(const std::string& text, std::string::size_type used, std::string::size_type indent,
                    std::string::size_type width)
{
    std::string out;
    std::string::size_type column = used;
    bool lineHasWord = false;
    std::string::size_type at = 0;
    while (at < text.size())
    {
        std::string::size_type end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(at, end - at);
        at = end + 1;
        if (word.empty())
            continue;
        if (lineHasWord && column + 1 + word.size() > width)
        {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        }
        else if (lineHasWord)
        {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineHasWord = true;
    }
    return out;
}

// The option lines of one group: the forms in a column of their own, the descriptions from column.
std::string optionLines(OptionGroup group, std::string::size_type column, std::string::size_type width)
{
    std::string text;
    for (const OptionSpec& row : optionSpecs())
    {
        if (row.group != group)
            continue;
        std::string form = row.shortName[0] != '\0' ? std::string("  -") + row.shortName + ", " : "      ";
        form += std::string("--") + row.longName + (row.value != nullptr ? std::string("=") + row.value : "");
        // A long option form takes a line of its own.
        if (form.size() + 2 > column)
            form += "\n" + std::string(column, ' ');
        else
            form += std::string(column - form.size(), ' ');
        text += form + wrapped(row.text, column, column, width) + "\n";
    }
    return text;
}

// Where the log goes for a program in programDir, as createRunLogFile (app/LogFile.h) chooses: an
// installed program never writes beside itself.
std::string logPlaceText(const std::string& programDir)
{
    const std::string name = "The log file (serialtest-YYYY.MM.DD-hh.mm.ss.txt)";
    if (isSystemProgramFolder(programDir))
        return name + " goes into " + userLogFolder() + ", made as needed; --log-dir chooses another folder.";
    return name + " goes beside the program (" + programDir + "); where that folder takes no file, into " +
           userLogFolder() + ". --log-dir chooses another folder.";
}
} // namespace

std::string usageText(const std::string& programDir)
{
    // Options in a column of their own, descriptions from column 28, no line wider than 79 columns.
    const std::string::size_type width = 79;
    const std::string::size_type column = 28;
    std::string text = std::string(usageLines) + "\n";
    text += wrapped("serialtest " + versionText() +
                        ": how reliably and how fast a control unit answers real-time data requests over a "
                        "serial line. With any option it runs without questions, and every value not given "
                        "takes its default.",
                    0, 0, width) +
            "\n";
    for (const OptionGroupTitle& group : optionGroups())
        text += std::string("\n") + group.title + "\n" + optionLines(group.group, column, width);
    text += "\n" + wrapped(logPlaceText(programDir), 0, 0, width) + "\n";
    text +=
        "\n" +
        wrapped("Exit status: 0 the run completed (dropped answers are results) and held its limits; 1 the "
                "port did not open, the port reported only errors, the port went away and did not come back, "
                "or an output (standard output too) could not be written; 2 a usage error or an output that "
                "cannot be made; 3 the run completed and broke a limit, or sent requests and received no "
                "answer; " +
                    stopStatusText() + ".",
                0, 0, width) +
        "\n";
    return text;
}

std::string usageText()
{
    return usageText(UnicodeHelper::toBytes(applicationDirectory(nullptr)));
}
