"""The whole-query corpus (tests/corpus/*.cases) through the Python module.

The same files run through the embedded client in C++ (tests/corpus); both
runners read the format and write values alike (tests/corpus/README.md).
"""
import json
import math
import re
from pathlib import Path

import pytest

import tavrisk

CORPUS = Path(__file__).resolve().parent.parent / "corpus"
MARKERS = {"?": (False, False), "?~": (True, False), "?ro": (False, True), "?ro~": (True, True)}


class FormatError(Exception):
    pass


class Step:
    def __init__(self, line, check, unordered=False, readonly=False):
        self.line, self.check, self.unordered, self.readonly = line, check, unordered, readonly
        self.statement = ""
        self.params = None  # the JSON text of a params: line
        self.kind = None  # "table", "nothing", "error" or "contains"
        self.header, self.rows, self.error = [], [], ""


class Case:
    def __init__(self, file, name, line):
        self.file, self.name, self.line = file, name, line
        self.steps = []
        self.format_error = None


def split_row(line):
    """The cells of a table line as written; None when it is not one.

    A `|` after a backslash belongs to the cell: no rendered value ends in a
    backslash.
    """
    line = line.strip(" \t")
    if len(line) < 2 or line[0] != "|" or line[-1] != "|" or line[-2] == "\\":
        return None
    return [cell.strip(" \t") for cell in re.split(r"(?<!\\)\|", line[1:-1])]


def skippable(line):
    return not line.strip(" \t") or line.startswith("#")


def parse_cases(file, text):
    """The cases of one file; a format error becomes a single failing case."""
    lines = [line[:-1] if line.endswith("\r") else line for line in text.split("\n")]
    pos = 0

    def continued(first):
        nonlocal pos
        parts = [first]
        while pos < len(lines) and lines[pos].startswith("  ") and lines[pos].strip(" \t"):
            parts.append(lines[pos][2:])
            pos += 1
        return "\n".join(parts)

    def expectation(step):
        nonlocal pos
        while pos < len(lines) and skippable(lines[pos]):
            pos += 1
        if pos == len(lines):
            raise FormatError(step.line, "a '?' statement without what it must give")
        line = lines[pos]
        pos += 1
        if line.strip(" \t") == "-":
            step.kind = "nothing"
            return
        if line.startswith("!~ ") or line.startswith("! "):
            contains = line[1] == "~"
            step.kind = "contains" if contains else "error"
            step.error = line[3 if contains else 2:].strip(" \t")
            if not step.error:
                raise FormatError(pos, "an empty error text")
            return
        header = split_row(line)
        if header is None:
            raise FormatError(pos, f"expected a table, '-', '! error' or '!~ error', got '{line}'")
        step.kind, step.header = "table", header
        while pos < len(lines) and lines[pos].strip(" \t").startswith("|"):
            row = split_row(lines[pos])
            pos += 1
            if row is None:
                raise FormatError(pos, "a table line must start and end with '|'")
            if len(row) != len(header):
                raise FormatError(pos, f"a row of {len(row)} cells under a header of {len(header)}")
            step.rows.append(row)

    cases, names, params = [], set(), None
    try:
        while pos < len(lines):
            line = lines[pos]
            pos += 1
            number = pos
            if skippable(line):
                continue
            if line.startswith("=== "):
                if params:
                    raise FormatError(params[0], "params: without a statement after it")
                name = line[4:].strip(" \t")
                if not name:
                    raise FormatError(number, "a case needs a name")
                if name in names:
                    raise FormatError(number, f"a second case named '{name}'")
                names.add(name)
                cases.append(Case(file, name, number))
                continue
            if not cases:
                raise FormatError(number, "text before the first '=== name' line")
            if line.startswith("params:"):
                if params:
                    raise FormatError(number, "two params: lines for one statement")
                params = (number, continued(line[7:]))
                continue
            if line.startswith("> "):
                step, rest = Step(number, False), line[2:]
            elif line.startswith("?"):
                marker, space, rest = line.partition(" ")
                if not space or marker not in MARKERS:
                    raise FormatError(number, f"unknown marker '{marker}'")
                step = Step(number, True, *MARKERS[marker])
            else:
                raise FormatError(
                    number, f"expected '=== name', '> statement', '? statement' or 'params:', got '{line}'")
            step.statement = continued(rest)
            if not step.statement.strip(" \t"):
                raise FormatError(number, "empty statement")
            if params:
                step.params, params = params[1], None
            if step.check:
                expectation(step)
            cases[-1].steps.append(step)
        if params:
            raise FormatError(params[0], "params: without a statement after it")
        for case in cases:
            if not case.steps:
                raise FormatError(case.line, f"case '{case.name}' has no statement")
    except FormatError as error:
        line, message = error.args
        bad = Case(file, "format", line)
        bad.format_error = f"{file}:{line}: {message}"
        return [bad]
    return cases


def python_quoted(text):
    out = ["'"]
    for ch in text:
        if ch == "\\":
            out.append("\\\\")
        elif ch == "'":
            out.append("\\'")
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\r":
            out.append("\\r")
        elif ch == "\t":
            out.append("\\t")
        elif ord(ch) < 0x20 or ord(ch) == 0x7F:
            out.append(f"\\x{ord(ch):02x}")
        else:
            out.append(ch)
    out.append("'")
    return "".join(out)


def render_map(m):
    return "{" + ", ".join(f"{k}: {render(m[k])}" for k in sorted(m, key=lambda k: k.encode())) + "}"


def render(value):
    """The text of one result cell (tests/corpus/README.md)."""
    if value is None:
        return "null"
    if value is True or value is False:
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return repr(value)
    if isinstance(value, str):
        return python_quoted(value)
    if isinstance(value, list):
        return "[" + ", ".join(render(item) for item in value) + "]"
    if isinstance(value, dict):
        keys = set(value)
        if keys == {"id", "labels", "properties"} and isinstance(value["labels"], list) \
                and isinstance(value["properties"], dict):
            labels = "".join(":" + str(label) for label in sorted(value["labels"], key=lambda s: str(s).encode()))
            props = value["properties"]
            sep = " " if labels and props else ""
            return "(" + labels + sep + (render_map(props) if props else "") + ")"
        if keys == {"id", "properties", "source", "target", "type"} and isinstance(value["properties"], dict):
            props = value["properties"]
            return f"[:{value['type']}" + (" " + render_map(props) if props else "") + "]"
        if keys == {"edges", "length", "nodes"} and isinstance(value["edges"], list) \
                and isinstance(value["nodes"], list):
            parts = []
            for i, node in enumerate(value["nodes"]):
                if i:
                    edges = value["edges"]
                    parts.append(f"[{edges[i - 1] if i - 1 < len(edges) else '?'}]")
                parts.append(f"({node})")
            return "<" + ", ".join(parts) + ">"
        return render_map(value)
    return repr(value)


def escape_cell(text):
    return text.replace("|", "\\|")


def table_text(header, rows):
    widths = [max([len(header[c])] + [len(row[c]) for row in rows if c < len(row)]) for c in range(len(header))]

    def line(cells):
        return "|" + "".join(f" {cell.ljust(widths[c] if c < len(widths) else 0)} |" for c, cell in enumerate(cells))

    return "\n".join([line(header)] + [line(row) for row in rows]) + "\n"


def expected_text(step):
    if step.kind == "table":
        return table_text(step.header, step.rows)
    return {"nothing": "-", "error": "! " + step.error, "contains": "!~ " + step.error}[step.kind] + "\n"


def run_case(case):
    """None when the case passes, else every failing step with what it gave.

    A failed set-up statement ends the run; later checks still run after a
    failed one, so one pass shows every difference.
    """
    if case.format_error:
        return case.format_error
    client = tavrisk.TavriskClient.embedded()
    failures = []
    for step in case.steps:
        where = f"{case.file}:{step.line}: "
        try:
            params = json.loads(step.params) if step.params is not None else None
        except ValueError:
            params = []
        if step.params is not None and not isinstance(params, dict):
            failures.append(where + "params: is not a JSON object of parameter values: " + step.params)
            break
        run = client.query_readonly if step.readonly else client.query
        try:
            result, error = run(step.statement, "default", params), None
        except RuntimeError as e:
            result, error = None, str(e)
        if not step.check:
            if error is not None:
                failures.append(f"{where}set-up statement failed: {error}\n{step.statement}")
                break
            continue
        header = rows = None
        if result is not None:
            header = [escape_cell(column) for column in result.columns]
            rows = [[escape_cell(render(cell)) for cell in record] for record in result.records]
        if step.kind == "error":
            ok = error == step.error
        elif step.kind == "contains":
            ok = error is not None and step.error in error
        elif step.kind == "nothing":
            ok = result is not None and not header and not rows
        else:
            ok = result is not None and header == step.header and (
                sorted(rows) == sorted(step.rows) if step.unordered else rows == step.rows)
        if not ok:
            if error is not None:
                actual = f"! {error}\n"
            elif not header and not rows:
                actual = "-\n"
            else:
                actual = table_text(header, rows)
            order = "(rows in any order) " if step.unordered else ""
            failures.append(f"{where}{order}{step.statement}\nexpected:\n{expected_text(step)}actual:\n{actual}")
    return "\n".join(failures) or None


def load_corpus():
    cases = []
    for path in sorted(CORPUS.glob("*.cases")):
        cases.extend(parse_cases(path.name, path.read_text(encoding="utf-8")))
    return cases


CASES = load_corpus()


@pytest.mark.parametrize("case", CASES, ids=[f"{c.file}::{c.name}" for c in CASES])
def test_case(case):
    failure = run_case(case)
    if failure:
        pytest.fail(failure, pytrace=False)


def test_rendering_agrees_with_the_cpp_runner():
    table = json.loads((CORPUS / "rendering.json").read_text(encoding="utf-8"))
    assert table
    for text, value in table:
        assert render(value) == text, value
    assert [render(v) for v in (math.inf, -math.inf, math.nan)] == ["inf", "-inf", "nan"]
    assert escape_cell("'a|b' | c") == "'a\\|b' \\| c"


def test_format_reads_every_form():
    cases = parse_cases("t.cases", """# comment
=== first case
params: {"a": 1}
> CREATE (:A {v: $a})

?~ MATCH (n)
    RETURN n.v AS v
| v |
| 1 |
| 'x\\|y' |
? RETURN 1
-
=== second
?ro RETURN 1/0
! Query error: Runtime error: Division by zero
?ro~ RETURN x
!~ Variable not found
?  RETURN 1 AS x
| x |
""")
    assert len(cases) == 2 and cases[0].format_error is None
    setup, multi, nothing = cases[0].steps
    assert not setup.check and setup.params == ' {"a": 1}' and setup.statement == "CREATE (:A {v: $a})"
    assert multi.check and multi.unordered and not multi.readonly
    assert multi.statement == "MATCH (n)\n  RETURN n.v AS v"
    assert multi.header == ["v"] and multi.rows == [["1"], ["'x\\|y'"]]
    assert nothing.kind == "nothing"
    error, contains, empty = cases[1].steps
    assert error.readonly and not error.unordered and error.kind == "error"
    assert error.error == "Query error: Runtime error: Division by zero"
    assert contains.readonly and contains.unordered and contains.kind == "contains"
    assert empty.statement == " RETURN 1 AS x" and empty.rows == []


@pytest.mark.parametrize("text, error", [
    ("> RETURN 1\n", "t.cases:1: text before the first"),
    ("=== a\n? RETURN 1\n", "t.cases:2: a '?' statement without"),
    ("=== a\n? RETURN 1\nnonsense\n", "t.cases:3: expected a table"),
    ("=== a\n? RETURN 1 AS x, 2 AS y\n| x | y |\n| 1 |\n", "t.cases:4: a row of 1 cells under a header of 2"),
    ("=== a\n> RETURN 1\n=== a\n> RETURN 2\n", "t.cases:3: a second case named 'a'"),
    ("=== a\n", "t.cases:1: case 'a' has no statement"),
    ("=== a\n?x RETURN 1\n-\n", "t.cases:2: unknown marker '?x'"),
    ("=== a\nparams: {}\n", "t.cases:2: params: without a statement"),
])
def test_format_mistakes_name_their_line(text, error):
    [case] = parse_cases("t.cases", text)
    assert case.format_error.startswith(error), case.format_error


def test_failure_shows_expected_and_actual():
    [case] = parse_cases("t.cases", "=== a\n? RETURN 2 AS x\n| x |\n| 1 |\n")
    assert run_case(case) == "t.cases:2: RETURN 2 AS x\nexpected:\n| x |\n| 1 |\nactual:\n| x |\n| 2 |\n"
