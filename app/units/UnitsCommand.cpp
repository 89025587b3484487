#include "app/units/UnitsCommand.h"

#include "app/scripted/OptionTable.h"
#include "platform/FileIdentity.h"

#include <cstring>

namespace
{
enum class Role
{
    Shared,
    Own,
    PerUnit,
    Port,
    Label,
};

// Where an option of the command line goes in a run of several ports.
Role roleOf(const OptionSpec* row)
{
    if (row == nullptr)
        return Role::Shared; // unknown: the check of the shared options says so
    const std::string name = row->longName;
    if (name == "port")
        return Role::Port;
    if (name == "label")
        return Role::Label;
    if (name == "json" || name == "json-stream" || name == "svg" || name == "quiet")
        return Role::Own;
    if (name == "csv" || name == "metrics")
        return Role::PerUnit;
    return Role::Shared;
}

// The command line's arguments sorted by role, each option with its value.
struct SortedArguments
{
    std::vector<std::string> ports;    // -p/--port, each unit's port
    std::vector<std::string> operands; // arguments without an option: a run of one port takes one
    std::vector<std::string> labels;
    std::vector<std::string> shared;
    std::vector<std::string> own;
    std::vector<std::pair<std::string, std::string>> perUnit;

    void add(Role role, const std::string& option, const OptionSpec* row, const std::string* value)
    {
        if (role == Role::Port || role == Role::Label)
            (role == Role::Port ? ports : labels).push_back(value != nullptr ? *value : std::string());
        else if (role == Role::PerUnit && value != nullptr)
            perUnit.emplace_back(std::string("--") + row->longName, *value);
        else
        {
            std::vector<std::string>& list = role == Role::Own ? own : shared;
            list.push_back(option);
            if (value != nullptr && !option.empty() && option != *value)
                list.push_back(*value);
        }
    }
};

// The same grammar as the options' parser (app/scripted/Options.cpp): -x VALUE, -xVALUE, --name VALUE,
// --name=VALUE, switches, arguments without an option, "--" ending the options.
SortedArguments sortArguments(int argc, char** argv)
{
    SortedArguments sorted;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--" && !optionsEnded)
        {
            optionsEnded = true;
            continue;
        }
        if (optionsEnded || arg.size() < 2 || arg[0] != '-')
        {
            sorted.operands.push_back(arg);
            continue;
        }
        const bool isLong = arg[1] == '-';
        const std::string::size_type eq = isLong ? arg.find('=') : std::string::npos;
        const OptionSpec* row = findOption(isLong ? arg.substr(2, eq - 2) : arg.substr(1, 1), isLong);
        const bool attached = eq != std::string::npos || (!isLong && arg.size() > 2);
        const Role role = roleOf(row);
        if (row == nullptr || row->value == nullptr || attached)
        {
            // An attached value stays in its argument, except for the roles that take the value apart.
            const std::string value = !attached ? std::string() : isLong ? arg.substr(eq + 1) : arg.substr(2);
            const bool split = role == Role::Port || role == Role::Label || role == Role::PerUnit;
            sorted.add(role, arg, row, split && attached ? &value : nullptr);
        }
        else if (i + 1 < argc)
        {
            const std::string value = argv[++i];
            sorted.add(role, arg, row, &value);
        }
        else
            sorted.add(Role::Shared, arg, row, nullptr); // the check says the value is missing
    }
    return sorted;
}

// A port's part of its unit's file names: a device's name under /dev with "_" for its folders
// ("/dev/ttyUSB0" gives "ttyUSB0", "/dev/pts/4" "pts_4"), otherwise its last part ("COM5" from
// "\\.\COM5", "bench1" from a link "/run/bench1").
std::string portPart(const std::string& port)
{
    const std::string devices = "/dev/";
    if (port.rfind(devices, 0) == 0 && port.size() > devices.size())
    {
        std::string part = port.substr(devices.size());
        for (char& c : part)
            c = c == '/' ? '_' : c;
        return part;
    }
    const std::string::size_type slash = port.find_last_of("/\\");
    const std::string part = slash == std::string::npos ? port : port.substr(slash + 1);
    return part.empty() ? port : part;
}

bool samePort(const std::string& a, const std::string& b)
{
    return a == b || sameDevice(a, b);
}

bool checkPorts(const std::vector<UnitsCommand::Unit>& units, std::string& error)
{
    for (std::size_t i = 0; i < units.size(); ++i)
    {
        if (units[i].port.empty())
        {
            error = "option --port (-p) needs a value that is not empty";
            return false;
        }
        for (std::size_t j = 0; j < i; ++j)
            if (units[i].port == units[j].port)
                error = "the port " + units[i].port + " is given twice: give each port once";
            else if (sameDevice(units[i].port, units[j].port))
                error = units[j].port + " and " + units[i].port +
                        " are one device: give each port once, by one of its names";
        if (!error.empty())
            return false;
    }
    return true;
}

bool takeLabel(const std::string& text, std::vector<UnitsCommand::Unit>& units, std::string& error)
{
    const std::string::size_type eq = text.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size())
    {
        error = "option --label takes PORT=NAME in a run of several ports, not \"" + text + "\"";
        return false;
    }
    const std::string port = text.substr(0, eq);
    const std::string name = text.substr(eq + 1);
    for (UnitsCommand::Unit& unit : units)
        if (samePort(unit.port, port))
        {
            if (!unit.label.empty())
                error = "the port " + unit.port + " is labelled twice (" + unit.label + " and " + name + ")";
            for (const UnitsCommand::Unit& other : units)
                if (other.label == name && error.empty())
                    error = "the label " + name + " is given to two ports (" + other.port + " and " +
                            unit.port + ")";
            unit.label = name;
            return error.empty();
        }
    error = "option --label names the port " + port + ", which is not one of the ports given";
    return false;
}

// A name as a part of a file's name: what a file name cannot hold (a folder's separator, above all)
// becomes "_", so that a label such as "bay/2" names a file beside the others, not in a folder.
std::string asFileName(std::string name)
{
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || std::strchr("/\\:*?\"<>|", c) != nullptr)
            c = '_';
    return name;
}

// Each unit's file name: its label or its port's last part, made distinct with "-2", "-3" where two
// would be one.
void nameFiles(std::vector<UnitsCommand::Unit>& units)
{
    for (std::size_t i = 0; i < units.size(); ++i)
    {
        const std::string base =
            asFileName(units[i].label.empty() ? portPart(units[i].port) : units[i].label);
        std::string name = base;
        for (int n = 2;; ++n)
        {
            bool taken = false;
            for (std::size_t j = 0; j < i; ++j)
                taken = taken || units[j].fileName == name;
            if (!taken)
                break;
            name = base + "-" + std::to_string(n);
        }
        units[i].fileName = name;
    }
}
} // namespace

bool readUnitsCommand(int argc, char** argv, UnitsCommand& command, std::string& error)
{
    const SortedArguments sorted = sortArguments(argc, argv);
    if (sorted.ports.size() < 2)
        return false;
    command = UnitsCommand();
    for (const std::string& port : sorted.ports)
        command.units.push_back({port, std::string(), std::string()});
    command.shared = sorted.shared;
    command.own = sorted.own;
    command.perUnit = sorted.perUnit;
    if (!sorted.operands.empty())
    {
        // The one argument without an option is the port of a run of one; several come with -p each.
        error = "unexpected argument \"" + sorted.operands.front() +
                "\": in a run of several ports each port comes with -p (--port)\nUsage: serialtest "
                "[OPTION]... [PORT]";
        return true;
    }
    if (!checkPorts(command.units, error))
        return true;
    for (const std::string& label : sorted.labels)
        if (!takeLabel(label, command.units, error))
            return true;
    for (const auto& [option, path] : command.perUnit)
        if (path == "-")
        {
            error = "option " + option + " cannot write to standard output (-) in a run of several ports: " +
                    "name a file, and each unit gets one of its own";
            return true;
        }
    nameFiles(command.units);
    return true;
}

std::string unitName(const UnitsCommand::Unit& unit)
{
    return unit.label.empty() ? unit.port : unit.label;
}

std::string pathForUnit(const std::string& path, const std::string& fileName)
{
    const std::string::size_type slash = path.find_last_of("/\\");
    const std::string::size_type dot = path.find_last_of('.');
    const bool hasExtension =
        dot != std::string::npos && dot != 0 && (slash == std::string::npos || dot > slash + 1);
    if (!hasExtension)
        return path + "-" + fileName;
    return path.substr(0, dot) + "-" + fileName + path.substr(dot);
}

std::vector<std::string> unitArguments(const UnitsCommand& command, const UnitsCommand::Unit& unit,
                                       const std::string& streamPath, bool verbose)
{
    std::vector<std::string> args = command.shared;
    for (const auto& [option, path] : command.perUnit)
    {
        args.push_back(option);
        args.push_back(pathForUnit(path, unit.fileName));
    }
    for (const char* arg : {"--port", unit.port.c_str(), "--log-name", unit.fileName.c_str(), "--json-stream",
                            "--json", streamPath.c_str()})
        args.emplace_back(arg);
    if (!unit.label.empty())
    {
        // With one port --label takes the unit's name alone (the metrics' label).
        args.emplace_back("--label");
        args.push_back(unit.label);
    }
    if (!verbose)
        args.emplace_back("-q");
    return args;
}
