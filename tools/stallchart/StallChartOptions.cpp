/*
 * Turns the command line of stallchart into a StallChartOptions and holds the text that --help
 * shows. The parser walks argv once, sorting each argument into log names, switches or the output
 * name, and stops at the first mistake with a message in error. Only the form of the command line
 * is judged here: no file is opened, and the number of logs has no upper limit. An option added to
 * the parser needs its entry in the usage text as well, since the two are separate.
 */
#include "tools/stallchart/StallChartOptions.h"

// On false, error holds the message and options may be partly filled, so the caller must not go on
// with them. On true, error is left untouched.
bool parseStallChartOptions(int argc, char** argv, StallChartOptions& options, std::string& error)
{
    // Logs are appended below, so without this reset those of an earlier call would stay in the
    // list.
    options = StallChartOptions();
    bool outputGiven = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // A lone "-" counts as a log name, as does an empty argument. After "--" everything does:
        // "-- -o" gives a log named "-o".
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-")
        {
            options.logs.push_back(arg);
            continue;
        }
        if (arg == "--")
            optionsEnded = true;
        else if (arg == "-h" || arg == "--help")
            options.help = true;
        else if (arg == "-V" || arg == "--version")
            options.version = true;
        else if (arg == "-o" || arg == "--output" || arg.rfind("--output=", 0) == 0)
        {
            if (outputGiven)
            {
                error = "the output is given twice";
                return false;
            }
            // "--output=" has 9 characters, so "--output=a.svg" leaves "a.svg". The separate form
            // takes the next argument whatever it looks like: "-o -h" names the output "-h" and
            // shows no help.
            if (arg.rfind("--output=", 0) == 0)
                options.output = arg.substr(9);
            else if (i + 1 < argc)
                options.output = argv[++i];
            else
            {
                error = arg + " needs a file name";
                return false;
            }
            // Reached by a bare "--output=" or by -o with an empty argument.
            if (options.output.empty())
            {
                error = "the output file name is empty";
                return false;
            }
            outputGiven = true;
        }
        else
        {
            error = "unknown option " + arg;
            return false;
        }
    }
    // Checked after the loop, so a bad option still fails beside --help.
    if (options.logs.empty() && !options.help && !options.version)
    {
        error = "no log file given";
        return false;
    }
    return true;
}

// The text holds bare percent signs, so it must be written out as it is, never used as a printf
// format.
std::string stallChartUsage()
{
    // At most 79 columns; each option as "--name=VALUE" (the bash completion reads the value's kind).
    return "Usage: stallchart [OPTION]... LOG...\n"
           "Draws serialtest runs from their log files (serialtest-YYYY.MM.DD-hh.mm.ss.txt)\n"
           "into one SVG image, one colour per run (past eight runs the colours come again\n"
           "in stripes and dashes; at most 16 runs), each panel with its key under it:\n"
           "  - where the runs waited for the answer's bytes: the empty reads per byte\n"
           "    position as bars (tables longer than 256 positions binned, as it says);\n"
           "    the legend gives each run's number, port, start time, answers per second,\n"
           "    its share of the wire limit (runs by options), dropped answers,\n"
           "    \"interrupted\" for a run ended by Ctrl-C, \"log cut short\" and its log;\n"
           "  - the answer times (logs of runs by options hold them as histogram rows):\n"
           "    answer time against percentile, the slowest answers spread out to the\n"
           "    right (0 %, 90 %, 99 %, 99.9 %, ...), with each run's median, 99th\n"
           "    percentile and one answer's wire time; a run without answer times (the\n"
           "    dialogue's) is named in the key;\n"
           "  - the run over time, from the log's interval lines: answers per second,\n"
           "    drops, the answer times of each interval, and the times the port was gone;\n"
           "    for a run on a schedule (--rate) its latency from the slots and the\n"
           "    intervals that missed slots, in a strip of their own.\n"
           "A log that stops after whole lines (a run that was killed) is drawn as far as\n"
           "it goes and marked \"log cut short\".\n"
"\n"
           "  -o, --output=FILE       the image to write (default: stallchart.svg in the\n"
           "                          current directory); a file is replaced whole (keeping\n"
           "                          its mode), or left as it was when anything fails; a\n"
           "                          link is written through, a device or FIFO in place;\n"
           "                          it must not be one of the logs; - is standard output\n"
           "  -h, --help              show this help and exit\n"
           "  -V, --version           show the version and exit\n"
           "\n"
           "Exit status: 0 the image is written; 2 bad usage, or a log that cannot be read\n"
           "as the log of a serialtest run, or holds values no run writes (each such log\n"
           "is named with the line at fault; no image is written); 1 the image could not\n"
           "be written, or standard output (-o -, this help) could not be written.\n";
}
