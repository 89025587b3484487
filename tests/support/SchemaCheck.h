#pragma once

#include <string>

// serialtest's JSON outputs checked against their schemas in docs/schema by a real validator (Debian's
// python3-jsonschema, through schema-check.py beside this file), for every test that makes such an
// output.
enum class SchemaKind
{
    Result, // one JSON result document (--json)
    Stream, // the lines of a JSON stream (--json-stream, .jsonl), one object each
    Units,  // the JSON result of a run of several ports
};

struct SchemaCheck
{
    bool ran = false;     // the validator ran and read the schemas and the input
    bool valid = false;   // and found no error
    std::string messages; // its errors, one a line (or why it did not run)
};

// Every object of version 1 has schemaVersion 1, and the schemas require it. serialtest writes it (true
// here), so the check takes an output as it is; set false, the check would add it to each top-level
// object (the result, each stream line) and report an output that already has it as an error.
extern const bool schemaVersionWritten;

// Checks text, an output as serialtest wrote it.
SchemaCheck checkAgainstSchema(SchemaKind kind, const std::string& text);

// The schema file as JSON text (serialtest-result.schema.json, serialtest-stream.schema.json,
// serialtest-units.schema.json).
std::string schemaText(SchemaKind kind);
