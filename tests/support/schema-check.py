#!/usr/bin/env python3
"""Validates JSON against one of serialtest's schemas with the jsonschema library (Debian's
python3-jsonschema), every schema of the folder known to the references.

  schema-check.py SCHEMA_DIR SCHEMA_FILE JSON_FILE          the file is one JSON document
  schema-check.py --lines SCHEMA_DIR SCHEMA_FILE JSON_FILE  every line of the file is one

Ends with 0 when everything is valid, 1 with each error on standard output (the line, where the input has
lines, and the path of the value in it), 2 when the schemas or the input cannot be read."""
import json
import os
import sys
import warnings

import jsonschema


def main(argv):
    lines = len(argv) > 1 and argv[1] == "--lines"
    args = argv[2:] if lines else argv[1:]
    if len(args) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    folder, name, path = args
    try:
        store = {}
        for entry in sorted(os.listdir(folder)):
            if entry.endswith(".schema.json"):
                with open(os.path.join(folder, entry), encoding="utf-8") as f:
                    schema = json.load(f)
                store[schema["$id"]] = schema
                if entry == name:
                    chosen = schema
        with open(path, encoding="utf-8") as f:
            text = f.read()
        documents = [json.loads(t) for t in text.splitlines()] if lines else [json.loads(text)]
    except (OSError, ValueError, KeyError, NameError) as error:
        print("cannot read: %s" % error)
        return 2
    try:
        return validate(chosen, store, documents, lines)
    except (jsonschema.exceptions.SchemaError, jsonschema.exceptions.RefResolutionError) as error:
        print("bad schema: %s" % error)
        return 2


def validate(chosen, store, documents, lines):
    validator_class = jsonschema.validators.validator_for(chosen)
    validator_class.check_schema(chosen)
    with warnings.catch_warnings():
        # Newer releases prefer another reference library; this one is what Debian's release has.
        warnings.simplefilter("ignore", DeprecationWarning)
        resolver = jsonschema.RefResolver.from_schema(chosen, store=store)
        validator = validator_class(chosen, resolver=resolver)
        errors = 0
        for number, document in enumerate(documents, 1):
            for error in sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path)):
                where = "/".join(str(p) for p in error.absolute_path)
                print("%s%s: %s" % ("line %d: " % number if lines else "", where or "(top)", error.message))
                errors += 1
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
