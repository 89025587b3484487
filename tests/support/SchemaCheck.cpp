/*
 * Turns an output text into a verdict by handing it to an external validator process.
 * checkAgainstSchema first passes the text through versioned, then writes it to a temporary file,
 * runs the validator on it through a shell, and gathers what it prints. The exit code alone
 * decides ran and valid; the printed text is only kept as messages. fileOf gives both the
 * validator and schemaText the schema's name, so both use the same file.
 */
#include "tests/support/SchemaCheck.h"

#include "tests/support/ChildProcess.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <sys/wait.h>

const bool schemaVersionWritten = true;

namespace
{
const char* fileOf(SchemaKind kind)
{
    switch (kind)
    {
    case SchemaKind::Result:
        return "serialtest-result.schema.json";
    case SchemaKind::Stream:
        return "serialtest-stream.schema.json";
    case SchemaKind::Units:
        break;
    }
    return "serialtest-units.schema.json";
}

// The output with schemaVersion as version 1 has it (see schemaVersionWritten); false with why when an
// object does not read, or has it already while it is not said to be written.
bool versioned(const std::string& text, SchemaKind kind, std::string& out, std::string& why)
{
    if (schemaVersionWritten)
    {
        out = text;
        return true;
    }
    std::istringstream lines(text);
    std::string line;
    const auto add = [&why](const std::string& object, std::string& to, int flags)
    {
        nlohmann::ordered_json doc = nlohmann::ordered_json::parse(object, nullptr, false);
        if (doc.is_discarded() || !doc.is_object())
        {
            why = "not a JSON object: " + object.substr(0, 200);
            return false;
        }
        if (doc.contains("schemaVersion"))
        {
            why = "serialtest writes schemaVersion now: set schemaVersionWritten in "
                  "tests/support/SchemaCheck.cpp";
            return false;
        }
        doc["schemaVersion"] = 1;
        to += doc.dump(flags) + "\n";
        return true;
    };
    if (kind != SchemaKind::Stream)
        return add(text, out, 2);
    while (std::getline(lines, line))
        if (!add(line, out, -1))
            return false;
    return true;
}
} // namespace

std::string schemaText(SchemaKind kind)
{
    return readFile(std::string(SCHEMA_DIR) + "/" + fileOf(kind));
}

SchemaCheck checkAgainstSchema(SchemaKind kind, const std::string& text)
{
    SchemaCheck check;
    std::string input;
    if (!versioned(text, kind, input, check.messages))
    {
        // With valid still false, this counts as a failed check, not as a validator that could not
        // start.
        check.ran = true;
        return check;
    }
    const TempDir dir;
    const std::string path = dir.path() + "/output.json";
    {
        // The inner block closes the stream, so the file is complete before the validator opens
        // it.
        std::ofstream file(path, std::ios::binary);
        file << input;
    }
    // Standard error joins the pipe, so a script that fails to start leaves its reason in
    // messages.
    const std::string command = std::string(SCHEMA_PYTHON) + " " + SCHEMA_CHECK_SCRIPT +
                                (kind == SchemaKind::Stream ? " --lines " : " ") + SCHEMA_DIR + " " +
                                fileOf(kind) + " " + path + " 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
    {
        check.messages = "cannot run " + command;
        return check;
    }
    char buffer[4096];
    std::size_t n = 0;
    // Reads to end of file before pclose, since closing early would lose messages and could end
    // the validator by SIGPIPE.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        check.messages.append(buffer, n);
    const int status = pclose(pipe);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Exit 0 gives ran and valid, 1 gives ran only; 127 (command not found) or a signal (-1) gives
    // neither.
    check.ran = code == 0 || code == 1;
    check.valid = code == 0;
    return check;
}
