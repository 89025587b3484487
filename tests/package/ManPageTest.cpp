// The installed documentation against the programs themselves: every option a program's --help lists is
// named in its man page, the users' READMEs name no option the programs lack, and the man pages and the
// programs' --version give the project's one version.
#include "tests/support/ChildProcess.h"
#include "tools/support/Subprocess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
struct Program
{
    const char* name;
    const char* path;
};

// Test names and messages show the program's name, not the struct's bytes.
void PrintTo(const Program& program, std::ostream* out)
{
    *out << program.name;
}

const Program programs[] = {
    {"serialtest", SERIALTEST_PATH},
    {"ecusim", ECUSIM_PATH},
    {"stallchart", STALLCHART_PATH},
};

std::string manPagePath(const Program& program)
{
    return std::string(MAN_DIR) + "/" + program.name + ".1";
}

// What the program writes on standard output with the one argument, and its exit code.
std::string runProgram(const Program& program, const std::string& argument, int& exitCode)
{
    TempDir dir;
    const std::string outPath = dir.path() + "/out";
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Subprocess child;
    Subprocess::Setup setup;
    setup.out = out;
    std::string error;
    const bool started = child.start(program.path, {program.name, argument}, setup, error);
    ::close(out);
    EXPECT_TRUE(started) << error;
    EXPECT_TRUE(child.waitUntil(Subprocess::Clock::now() + std::chrono::seconds(20)))
        << program.name << " " << argument << " did not end";
    exitCode = child.exitCode();
    return readFile(outPath);
}

// The options a --help text names: words that begin with - or -- and a letter, at the start of a line or
// after a blank, a comma or a bracket ("-p, --port=<str>", "[-o OUT.svg]", "seed for --garbage").
std::set<std::string> optionsIn(const std::string& text)
{
    static const std::regex option(R"((?:^|[\s,\[])(--?[A-Za-z][A-Za-z0-9-]*))");
    std::set<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
        found.insert((*it)[1]);
    return found;
}

// The man page as a reader sees its words: roff's \- is a hyphen, font changes (\fB, \fI, \fR, \fP) vanish.
std::string manPageText(const std::string& source)
{
    std::string text = std::regex_replace(source, std::regex(R"(\\f[BIRP])"), "");
    return std::regex_replace(text, std::regex(R"(\\-)"), "-");
}

// The option as a word of its own: "--port" is not found in "--ports", nor "-s" in "-svg".
bool names(const std::string& text, const std::string& option)
{
    const std::regex word("(^|[^A-Za-z0-9-])" + option + "($|[^A-Za-z0-9-])");
    return std::regex_search(text, word);
}

class ProgramDocs : public ::testing::TestWithParam<Program>
{
};

TEST_P(ProgramDocs, ManPageNamesEveryOptionOfHelp)
{
    const Program& program = GetParam();
    int exitCode = -1;
    const std::string help = runProgram(program, "--help", exitCode);
    ASSERT_EQ(exitCode, 0);
    const std::set<std::string> options = optionsIn(help);
    ASSERT_TRUE(options.count("--help")) << help;

    const std::string source = readFile(manPagePath(program));
    ASSERT_FALSE(source.empty()) << "no man page " << manPagePath(program);
    const std::string page = manPageText(source);
    // One failure per missing option, each naming the page and the option, so that all show at once.
    for (const std::string& option : options)
        EXPECT_TRUE(names(page, option)) << manPagePath(program) << " does not name option " << option
                                         << ", which `" << program.name << " --help` lists";
}

TEST_P(ProgramDocs, VersionIsTheProjectVersion)
{
    const Program& program = GetParam();
    int exitCode = -1;
    EXPECT_EQ(runProgram(program, "--version", exitCode),
              std::string(program.name) + " " + PROJECT_VERSION + "\n");
    EXPECT_EQ(exitCode, 0);

    // The man page's header names the same version: .TH NAME 1 "date" "serialtest 1.1.0" ...
    const std::string page = readFile(manPagePath(program));
    EXPECT_NE(page.find("\"serialtest " PROJECT_VERSION "\""), std::string::npos)
        << manPagePath(program) << " does not give the version " << PROJECT_VERSION << " in its .TH line";
}

TEST_P(ProgramDocs, ManPageHasTheUsualSectionsInOrder)
{
    const Program& program = GetParam();
    const std::string page = readFile(manPagePath(program));
    std::string::size_type at = 0;
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES",
                                "ENVIRONMENT", "EXAMPLES", "SEE ALSO"})
    {
        const std::string::size_type found = page.find(std::string("\n.SH ") + section + "\n", at);
        EXPECT_NE(found, std::string::npos)
            << manPagePath(program) << " lacks section " << section << " (or has it out of order)";
        if (found != std::string::npos)
            at = found;
    }
}

// The help fits a terminal of 80 columns: no line of 80 or more, no tab; -h and -V as well as the long names.
TEST_P(ProgramDocs, HelpFitsEightyColumns)
{
    const Program& program = GetParam();
    int exitCode = -1;
    const std::string help = runProgram(program, "--help", exitCode);
    ASSERT_EQ(exitCode, 0);
    EXPECT_EQ(help.find('\t'), std::string::npos) << help;
    std::string::size_type start = 0;
    for (std::string::size_type end; (end = help.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LT(end - start, 80u) << program.name << ": " << help.substr(start, end - start);
    for (const char* argument : {"-h", "-V"})
    {
        runProgram(program, argument, exitCode);
        EXPECT_EQ(exitCode, 0) << program.name << " " << argument;
    }
}

// The READMEs written for users (the installed one, the Windows zip's) list options by hand: every long
// option they name is one a program has, so that a renamed or dropped option does not live on there.
// Long options only: they also show other programs' short ones (usermod -aG, Set-Content -Encoding).
TEST(UsersReadmes, NameOnlyOptionsOfHelp)
{
    std::set<std::string> known;
    for (const Program& program : programs)
    {
        int exitCode = -1;
        const std::set<std::string> options = optionsIn(runProgram(program, "--help", exitCode));
        ASSERT_EQ(exitCode, 0) << program.name;
        known.insert(options.begin(), options.end());
    }
    for (const char* readme : {"README.installed.md", "README-windows.txt.in"})
    {
        const std::string path = std::string(PACKAGING_DIR) + "/" + readme;
        const std::string text = readFile(path);
        ASSERT_FALSE(text.empty()) << "no " << path;
        // In Markdown an option also follows a backtick or a bracket: `--reopen`, (`--baud`).
        static const std::regex longOption(R"((?:^|[\s,\[(`])(--[A-Za-z][A-Za-z0-9-]*))");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), longOption); it != std::sregex_iterator();
             ++it)
            EXPECT_TRUE(known.count((*it)[1])) << path << " names " << (*it)[1] << ", which no program's --help lists";
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramDocs, ::testing::ValuesIn(programs),
                         [](const ::testing::TestParamInfo<Program>& info)
                         { return std::string(info.param.name); });
} // namespace
