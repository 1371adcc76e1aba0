#!/usr/bin/python3
"""Checks docs/scenario.schema.json, the scenario schema editors use,
against the reader it describes:

  - it is a valid draft-07 schema, and every property it lists has a
    description (what an editor shows while completing);
  - the objects it closes ("additionalProperties": false, or a
    "propertyNames" list for each kind of output and distribution) take
    exactly the keys of the reader's object(...) calls, which refuse any
    other key;
  - every example in examples/ points at it through "$schema" and is valid;
  - of the bad files of the reader's error table (BAD_CASES in
    host_test.cpp, each a change to its GOOD file, both read from that
    source so that a new case is checked here too), the schema refuses
    every one it can express, and accepts exactly the ones listed in
    CANNOT_EXPRESS below, each with the reason.  A case accepted but not
    listed, or listed but refused, fails: the list stays true as the
    schema or the reader changes.

    check_schema.py SOURCE_ROOT

Runs on Debian's python3 and python3-jsonschema (scripts/setup).
"""
import glob
import json
import os
import re
import sys

import jsonschema

# The reader's bad cases that no schema refuses, by their name in
# BAD_CASES, with the reason.  A schema describes each value on its own:
# it cannot compare a value with another one, count an array against the
# number of age groups, do arithmetic on the time axis, look a name up
# elsewhere in the file, or demand unique names across objects.
CANNOT_EXPRESS = {
    "stop before start": "compares time.stop with time.start",
    "stop off the step grid": "needs (stop - start) / dt to be a whole number",
    "too many reports": "counts reports from stop, start and report_interval",
    "report interval off the steps": "needs report_interval / dt to be a whole number",
    "group duration off the steps": "needs each duration / dt to be a whole number",
    "names do not match the groups": "counts names against groups.durations",
    "initial values do not match the groups": "counts values against groups.durations",
    "rate above 1/dt": "compares each rate with 1 / time.dt",
    "count ages reversed": "compares to with from",
    "unknown population": "looks a name up among the populations",
    "stage named like a condition": "needs names unique across conditions and stages",
    "observation off the time axis": "needs the time on the grid of time.start and time.dt",
    "observation of the wrong length": "counts values against groups.durations",
    "profile that does not nest into the groups": "adds profile durations up against the groups' durations",
    "profile past the last group": "adds profile durations up against the groups' durations",
    "coprevalence of an unknown condition": "looks a name up among the conditions and stages",
    "input of a field another input draws": "needs fields unique across the inputs",
    "uniform with max below min": "compares max with min",
    "triangular mode outside": "compares mode with min and max",
    "normal bounds that keep nothing": "integrates the normal distribution between its bounds",
    "normal bounds too close together": "integrates the normal distribution between its bounds",
    "key given twice": "sees the document as parsed, which keeps one value of each key",
    "key given twice in an array's object": "sees the document as parsed, which keeps one value of each key",
    "number beyond a double": "sees the number as parsed, an infinity, which a number without bounds admits",
    "not JSON": "is no JSON document: the editor's JSON parser reports it, before any schema",
}


def c_strings(text):
    """The C++ string literals of text, plain and raw, in order, with the
    position where each ends; plain ones unescaped."""
    token = re.compile(r'R"\((.*?)\)"|"((?:[^"\\]|\\.)*)"|([{},])', re.S)
    for m in token.finditer(text):
        if m.group(1) is not None:
            yield "str", m.group(1)
        elif m.group(2) is not None:
            yield "str", re.sub(r"\\(.)", lambda e: {"n": "\n", "t": "\t"}.get(e.group(1), e.group(1)), m.group(2))
        else:
            yield m.group(3), None


def bad_cases(source):
    """GOOD and the BAD_CASES entries (what, from, to, error) of the
    reader's test, adjacent literals joined as the compiler joins them."""
    good = re.search(r'const char\* const GOOD = R"\((.*?)\)";', source, re.S).group(1)
    table = re.search(r"const BadCase BAD_CASES\[\] = \{(.*?)\n\};", source, re.S).group(1)
    cases, entry, field, depth = [], [], None, 0
    for kind, value in c_strings(table):
        if kind == "{":
            depth += 1
            entry, field = [], None
        elif kind == "str":
            field = (field or "") + value
        elif kind == ",":
            if depth == 1 and field is not None:
                entry.append(field)
                field = None
        elif kind == "}":
            if field is not None:
                entry.append(field)
                field = None
            depth -= 1
            if len(entry) != 4:
                raise SystemExit("BAD_CASES: an entry of %d strings, not 4: %r" % (len(entry), entry))
            cases.append(tuple(entry))
    return good, cases


# Keywords whose subschemas restate a property only to test it.
CONDITIONS = ("if", "then", "not", "dependencies")


def undescribed(schema, node, where):
    """The properties below node that carry no description, neither their
    own nor the definition they refer to."""
    out = []
    if isinstance(node, dict):
        for name, sub in node.get("properties", {}).items():
            target = sub
            if "$ref" in sub:
                target = schema["definitions"][sub["$ref"].split("/")[-1]]
            if "description" not in sub and "description" not in target:
                out.append(where + "." + name)
        for key, sub in node.items():
            if key not in CONDITIONS:
                out += undescribed(schema, sub, where + "/" + key)
    elif isinstance(node, list):
        for i, sub in enumerate(node):
            out += undescribed(schema, sub, "%s[%d]" % (where, i))
    return out


def reader_key_sets(root):
    """The key lists of the reader's object(...) calls: every object of a
    scenario whose other keys the reader refuses."""
    out = set()
    for name in ("scenario/scenario.cpp", "scenario/uncertainty.cpp", "scenario/series.cpp", "scenario/variants.cpp"):
        with open(os.path.join(root, "tools", "orvext-host", name), encoding="utf-8") as f:
            for keys in re.findall(r"\bobject\([^{;]*\{([^}]*)\}\)", f.read()):
                out.add(frozenset(re.findall(r'"([^"]*)"', keys)))
    return out


def schema_key_sets(node):
    """The key sets the schema closes: the properties of each object with
    "additionalProperties": false, and each "propertyNames" enum."""
    out = set()
    if isinstance(node, dict):
        if node.get("additionalProperties") is False:
            out.add(frozenset(node["properties"]))
        if "propertyNames" in node:
            out.add(frozenset(node["propertyNames"]["enum"]))
        for sub in node.values():
            out |= schema_key_sets(sub)
    elif isinstance(node, list):
        for sub in node:
            out |= schema_key_sets(sub)
    return out


def main():
    root = sys.argv[1]
    failures = []
    schema_path = os.path.join(root, "docs", "scenario.schema.json")
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft7Validator.check_schema(schema)
    validator = jsonschema.Draft7Validator(schema)
    failures += ["schema: %s has no description" % p for p in undescribed(schema, schema, "")]
    reader, closed = reader_key_sets(root), schema_key_sets(schema)
    failures += ["the reader takes the keys %s, no object of the schema exactly these" % sorted(k)
                 for k in sorted(reader - closed, key=sorted)]
    failures += ["the schema closes an object to the keys %s, the reader to none such" % sorted(k)
                 for k in sorted(closed - reader, key=sorted)]

    examples = sorted(glob.glob(os.path.join(root, "examples", "*.json")))
    if not examples:
        failures.append("no examples in %s/examples" % root)
    for path in examples:
        with open(path, encoding="utf-8") as f:
            scenario = json.load(f)
        name = os.path.relpath(path, root)
        ref = scenario.get("$schema")
        if ref is None or os.path.normpath(os.path.join(os.path.dirname(path), ref)) != os.path.normpath(schema_path):
            failures.append("%s: \"$schema\" is %r, not the path of docs/scenario.schema.json" % (name, ref))
        for e in validator.iter_errors(scenario):
            failures.append("%s: refused at %s: %s" % (name, "/".join(map(str, e.absolute_path)), e.message))

    with open(os.path.join(root, "tools", "orvext-host", "tests", "host_test.cpp"), encoding="utf-8") as f:
        good, cases = bad_cases(f.read())
    for e in validator.iter_errors(json.loads(good)):
        failures.append("GOOD: refused at %s: %s" % ("/".join(map(str, e.absolute_path)), e.message))
    names = set()
    for what, old, new, error in cases:
        names.add(what)
        if good.find(old) < 0:
            failures.append("%s: its text %r is not in GOOD" % (what, old))
            continue
        text = good.replace(old, new, 1)
        try:
            refused = not validator.is_valid(json.loads(text))
        except json.JSONDecodeError:
            refused = None
        expressible = what not in CANNOT_EXPRESS
        if refused is None and expressible:
            failures.append("%s: not JSON, but not listed in CANNOT_EXPRESS" % what)
        elif refused is False and expressible:
            failures.append("%s: the schema accepts it, the reader says %r" % (what, error))
        elif refused and not expressible:
            failures.append("%s: the schema refuses it, but CANNOT_EXPRESS says it cannot (%s)"
                            % (what, CANNOT_EXPRESS[what]))
    for what in sorted(set(CANNOT_EXPRESS) - names):
        failures.append("CANNOT_EXPRESS names %r, which BAD_CASES has not" % what)

    for f in failures:
        print("FAILED: " + f)
    refused = len(cases) - len(CANNOT_EXPRESS.keys() & names)
    print("%d examples valid; of %d bad files, %d refused by the schema, %d beyond it"
          % (len(examples), len(cases), refused, len(cases) - refused))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
