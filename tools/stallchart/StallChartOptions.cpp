/*
 * Sorts the arguments of the chart program into options and log names in one pass, stopping with a
 * message at the first bad one. Whether a log is missing is decided only after the pass, because
 * -h or -V may come anywhere. Names are only collected here; no file is touched.
 */
#include "tools/stallchart/StallChartOptions.h"

bool parseStallChartOptions(int argc, char** argv, StallChartOptions& options, std::string& error)
{
    // Starting from the defaults keeps logs of an earlier call out of the list.
    options = StallChartOptions();
    bool outputGiven = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // A lone "-" and an empty argument count as logs. After "--" so does everything else: "--
        // -x.txt" gives the log "-x.txt".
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
            // A flag is needed because output already holds its default name, so its content
            // cannot tell whether the option was seen.
            if (outputGiven)
            {
                error = "the output is given twice";
                return false;
            }
            // 9 is the length of "--output=". In the separate form the next argument is taken as
            // it stands, so "-o -" gives "-", standard output to main.
            if (arg.rfind("--output=", 0) == 0)
                options.output = arg.substr(9);
            else if (i + 1 < argc)
                options.output = argv[++i];
            else
            {
                error = arg + " needs a file name";
                return false;
            }
            // Catches both "--output=" and an empty argument after -o.
            if (options.output.empty())
            {
                error = "the output file name is empty";
                return false;
            }
            outputGiven = true;
        }
        else
        {
            // Short options are matched whole: "-hV" and "-oFILE" end here.
            error = "unknown option " + arg;
            return false;
        }
    }
    if (options.logs.empty() && !options.help && !options.version)
    {
        error = "no log file given";
        return false;
    }
    return true;
}

// The limit of 16 runs and the default file name are plain text here; main checks maxChartRuns and
// the name comes from StallChartOptions, so a change there must be repeated.
std::string stallChartUsage()
{
    // At most 79 columns; each option as "--name=VALUE" (the bash completion reads the value's kind).
    return "Usage: stallchart [OPTION]... LOG...\n"
           "Draws where serialtest runs waited for the answer's bytes: the empty reads per\n"
           "byte position from each run's log file (serialtest-YYYY.MM.DD-hh.mm.ss.txt), as\n"
           "bars, one colour per run, into one SVG image. The legend gives each run's\n"
           "number, port, start time, answers per second, its share of the wire limit\n"
           "(runs by options), dropped answers, \"interrupted\" for a run ended by Ctrl-C,\n"
           "and its log file; past eight runs the colours come again in stripes (at most\n"
           "16 runs). Tables longer than 256 positions are binned (the chart says by how\n"
           "much).\n"
           "Logs of scripted runs list every answer's time: a second panel shows them per\n"
           "request, with each run's median, 99th percentile and one answer's wire time.\n"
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
           "as the log of a complete serialtest run (each such log is named with the line\n"
           "at fault; no image is written); 1 the image could not be written, or standard\n"
           "output (-o -, this help) could not be written.\n";
}
