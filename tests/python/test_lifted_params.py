"""A parameter stands wherever a literal may: every corpus statement, with its
literals lifted into parameters, gives the rows or the error text it gives as
written.

Each `?` statement of the corpus (tests/corpus) runs as written and again with
its literals (numbers, strings, booleans, null, and lists of literals whole)
made `$lift<n>` parameters, one at a time and all at once (set-up statements
too in the all-at-once run), through the path the case uses (`query`, or
`query_readonly` for `?ro`), with and without TAVRISK_GRAPH_NATIVE. Column
names and error texts are the item's or statement's source text, so
`$lift<n>` in them is read back as the literal it stands for before they are
compared.

A literal is lifted only where the grammar admits a parameter: not in schema
statements, SKIP/LIMIT counts, the hop bounds of a variable-length
relationship, map keys, labels, or after `.` (a property key). A string
holding a \\u escape is left as written (the escape's reading is the parser's
business, not the parameter's).
"""
import json
import re

import pytest

import tavrisk
import test_corpus as corpus

# Statements where a lifted literal legitimately changes what comes back; by
# (file, a text the statement holds, why). None so far.
EXCLUDED = [
]

INT_MIN, INT_MAX = -(1 << 63), (1 << 63) - 1
NUMBER = re.compile(r"0[xX][0-9a-fA-F]+|0[oO][0-7]+|\d+\.\d+(?:[eE][+-]?\d+)?|\d+[eE][+-]?\d+|\d+"
                    r"|\.\d+(?:[eE][+-]?\d+)?")
TWO_CHAR = ("..", "<-", "->", "<=", ">=", "<>", "=~", "+=", "!=", "==")
SCHEMA_HEADS = {"DROP", "SHOW", "REBUILD"}
SCHEMA_SECOND = {"INDEX", "VECTOR", "CONSTRAINT", "HIERARCHY"}


class Token:
    __slots__ = ("kind", "start", "end", "text", "value")

    def __init__(self, kind, start, end, text):
        self.kind, self.start, self.end, self.text = kind, start, end, text
        self.value = None


def ident_char(ch):
    return ch.isalnum() or ch == "_" or ord(ch) > 0x7F


def unescape(body):
    """A string literal's value, as the parser reads it; None for a \\u escape."""
    out, i = [], 0
    simple = {'"': '"', "'": "'", "\\": "\\", "0": "\0", "b": "\b", "f": "\f", "n": "\n", "r": "\r", "t": "\t"}
    while i < len(body):
        ch = body[i]
        if ch != "\\":
            out.append(ch)
            i += 1
        elif i + 1 >= len(body):
            out.append("\\")
            i += 1
        else:
            escaped = body[i + 1]
            if escaped == "u":
                return None
            out.append(simple.get(escaped, escaped))
            i += 2
    return "".join(out)


def tokenize(text):
    tokens, i, n = [], 0, len(text)
    while i < n:
        ch = text[i]
        if ch.isspace():
            i += 1
        elif ch in "'\"":
            j = i + 1
            while j < n and text[j] != ch:
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            token = Token("string", i, j, text[i:j])
            token.value = unescape(text[i + 1:j - 1])
            tokens.append(token)
            i = j
        elif ch == "`":
            j = text.find("`", i + 1)
            j = n if j < 0 else j + 1
            tokens.append(Token("ident", i, j, text[i:j]))
            i = j
        elif ch == "$":
            j = i + 1
            while j < n and ident_char(text[j]):
                j += 1
            tokens.append(Token("param", i, j, text[i:j]))
            i = j
        elif text.startswith(TWO_CHAR, i):
            tokens.append(Token("punct", i, i + 2, text[i:i + 2]))
            i += 2
        elif ch.isdigit() or (ch == "." and i + 1 < n and text[i + 1].isdigit()):
            m = NUMBER.match(text, i)
            j = m.end()
            if j < n and (ident_char(text[j]) or text[j] == "."):
                # Runs on into a name or a dot: not a number the grammar takes.
                while j < n and ident_char(text[j]):
                    j += 1
                tokens.append(Token("other", i, j, text[i:j]))
            else:
                tokens.append(Token("number", i, j, text[i:j]))
            i = j
        elif ident_char(ch):
            j = i
            while j < n and ident_char(text[j]):
                j += 1
            tokens.append(Token("ident", i, j, text[i:j]))
            i = j
        else:
            tokens.append(Token("punct", i, i + 1, ch))
            i += 1
    return tokens


def number_value(text):
    lowered = text.lower()
    if lowered.startswith("0x"):
        return int(lowered[2:], 16)
    if lowered.startswith("0o"):
        return int(lowered[2:], 8)
    if any(c in lowered for c in ".e"):
        return float(text)
    return int(text)


def is_schema(tokens):
    words = [t.text.upper() for t in tokens if t.kind == "ident"]
    while words and words[0] in ("EXPLAIN", "PROFILE"):
        words.pop(0)
    if not words:
        return False
    return words[0] in SCHEMA_HEADS or (words[0] == "CREATE" and len(words) > 1 and words[1] in SCHEMA_SECOND)


# Words after which a `-` is a sign: it cannot follow an operand there.
SIGN_AFTER = {"RETURN", "WITH", "WHERE", "AND", "OR", "XOR", "NOT", "WHEN", "THEN", "ELSE", "CASE", "IN", "UNWIND",
              "BY", "DISTINCT", "CONTAINS", "SET", "DELETE"}


def operand_end(token):
    if token.kind in ("number", "string", "param", "other"):
        return True
    if token.kind == "ident":
        return token.text.upper() not in SIGN_AFTER
    return token.text in (")", "]", "}")


def unary_minus(tokens, j):
    return j >= 0 and tokens[j].text == "-" and (j == 0 or not operand_end(tokens[j - 1]))


def signs(tokens, k, inside, integer):
    """Whether the `-` before the number at `k` is part of the literal: inside
    a literal list or map it is for any number; elsewhere, a single minus sign
    before an integer makes a negative integer literal, unless an access or a
    test follows that it would apply to first."""
    first = tokens[k - 2] if k > 1 else None
    if inside[0] in ("[", "{") and first is not None and first.text in ("[", ",", ":"):
        return True
    if not integer or not unary_minus(tokens, k - 1) or unary_minus(tokens, k - 2):
        return False
    after = tokens[k + 1] if k + 1 < len(tokens) else None
    return after is None or not (after.text in ("[", ".", ":") or after.text.upper() == "IS")


def literals(text):
    """The literals of a statement a parameter may stand for, in text order:
    (start, end, value)."""
    tokens = tokenize(text)
    if is_schema(tokens):
        return []
    found = []
    brackets = []  # per open bracket: its character, and whether it opens a relationship's detail
    for k, token in enumerate(tokens):
        before = tokens[k - 1] if k > 0 else None
        after = tokens[k + 1] if k + 1 < len(tokens) else None
        if token.kind == "punct":
            if token.text in "([{":
                edge = (token.text == "[" and before is not None and before.text in ("-", "<-") and k > 1
                        and tokens[k - 2].text == ")")
                brackets.append((token.text, edge))
            elif token.text in ")]}" and brackets:
                brackets.pop()
            continue
        inside = brackets[-1] if brackets else ("", False)
        if before is not None and before.text in (".", "$"):
            continue  # a property key
        if after is not None and after.text == ":" and inside[0] == "{":
            continue  # a map key
        if token.kind == "number":
            if before is not None and before.kind == "ident" and before.text.upper() in ("SKIP", "LIMIT"):
                continue
            if inside[1] and ((before is not None and before.text in ("*", "..")) or
                              (after is not None and after.text == "..")):
                continue  # a hop bound
            if token.text.startswith("."):
                continue
            value = number_value(token.text)
            start = token.start
            if before is not None and before.text == "-" and before.end == token.start and \
                    signs(tokens, k, inside, isinstance(value, int)):
                value, start = -value, before.start
            if isinstance(value, int) and not INT_MIN <= value <= INT_MAX:
                continue
            found.append((start, token.end, value))
        elif token.kind == "string":
            if token.value is not None and token.end - token.start >= 2:
                found.append((token.start, token.end, token.value))
        elif token.kind == "ident" and token.text.upper() in ("TRUE", "FALSE", "NULL"):
            if before is not None and before.text == ":" and inside[0] != "{":
                continue  # a label or a type
            if before is not None and before.text.upper() in ("IS", "NOT"):
                continue  # IS NULL, IS NOT NULL
            word = token.text.upper()
            found.append((token.start, token.end, None if word == "NULL" else word == "TRUE"))
    return found


def literal_lists(text):
    """The list literals of a statement that hold only literals, as
    (start, end, value): each may stand as one parameter too."""
    scalars = {start: (end, value) for start, end, value in literals(text)}
    tokens = tokenize(text)
    found = []

    def read(k):
        """The list opening at token k: (index after it, value), or None."""
        items, k = [], k + 1
        while k < len(tokens):
            token = tokens[k]
            if token.text == "]" and not items:
                return k + 1, items
            if token.text == "[":
                inner = read(k)
                if inner is None:
                    return None
                k, value = inner
            elif token.start in scalars:
                end, value = scalars[token.start]
                while k < len(tokens) and tokens[k].start < end:
                    k += 1
            else:
                return None
            items.append(value)
            if k < len(tokens) and tokens[k].text == ",":
                k += 1
            elif k < len(tokens) and tokens[k].text == "]":
                return k + 1, items
            else:
                return None
        return None

    for k, token in enumerate(tokens):
        if token.text != "[" or (k > 0 and (operand_end(tokens[k - 1]) or tokens[k - 1].text in ("-", "<-"))):
            continue  # an index, a slice or a relationship's detail
        whole = read(k)
        if whole is not None:
            end = tokens[whole[0] - 1].end
            found.append((token.start, end, whole[1]))
    return found


def lift(text, chosen):
    """The statement with the chosen literals made parameters, the values, and
    the map from each parameter's text back to the literal it replaced."""
    out, params, back, pos = [], {}, {}, 0
    for number, (start, end, value) in enumerate(chosen):
        name = f"lift{number}"
        out.append(text[pos:start])
        out.append("$" + name)
        params[name] = value
        back["$" + name] = text[start:end]
        pos = end
    out.append(text[pos:])
    return "".join(out), params, back


def read_back(text, back):
    # Longest names first, so $lift1 does not eat the start of $lift10.
    for name in sorted(back, key=len, reverse=True):
        text = text.replace(name, back[name])
    return text


def run(client, step, statement, params, back=None):
    """What a statement gives, as a comparable value."""
    call = client.query_readonly if step.readonly else client.query
    try:
        result = call(statement, "default", params)
    except RuntimeError as e:
        text = str(e)
        return ("error", read_back(text, back) if back else text)
    header = [corpus.escape_cell(column) for column in result.columns]
    if back:
        header = [read_back(column, back) for column in header]
    rows = [[corpus.escape_cell(corpus.render(cell)) for cell in record] for record in result.records]
    if back:
        rows = [[read_back(cell, back) if "$lift" in cell else cell for cell in row] for row in rows]
    if step.unordered:
        rows.sort()
    return ("rows", header, rows)


def step_params(step):
    return json.loads(step.params) if step.params is not None else {}


def writes(statement):
    return re.search(r"\b(CREATE|MERGE|SET|DELETE|REMOVE|FOREACH|DROP|CALL|LOAD)\b", statement, re.I) is not None


def excluded(file, statement):
    return any(file == f and text in statement for f, text, _ in EXCLUDED)


def describe(case, step, statement, params, want, got):
    return (f"{case.file}:{step.line}: {statement}\n  params {params}\n  as written: {want}\n  lifted:     {got}")


def replay(case, upto):
    """A client with the case's statements before step `upto` run as written."""
    client = tavrisk.TavriskClient.embedded()
    for step in case.steps[:upto]:
        call = client.query_readonly if step.readonly else client.query
        try:
            call(step.statement, "default", step_params(step) or None)
        except RuntimeError:
            pass
    return client


# A statement that writes is run afresh for each literal lifted alone, after
# the case's earlier statements; to keep that quick it lifts this many of its
# literals alone, spread evenly over the text (all of them at once always).
WRITE_SAMPLE = 4


def spread(items, count):
    if len(items) <= count:
        return items
    return [items[round(i * (len(items) - 1) / (count - 1))] for i in range(count)]


def one_at_a_time(case, native):
    """Every step with each of its literals lifted alone; under the graph-native
    switch, which concerns reads, only the steps that read."""
    failures = []
    client = tavrisk.TavriskClient.embedded()
    for index, step in enumerate(case.steps):
        own = step_params(step)
        written = writes(step.statement)
        if step.check and not excluded(case.file, step.statement) and not (native and written):
            found = [[literal] for literal in literals(step.statement) + literal_lists(step.statement)]
            if written:
                found = spread(found, WRITE_SAMPLE)
            want = run(client, step, step.statement, own or None) if found else None
            for chosen in found:
                statement, params, back = lift(step.statement, chosen)
                target = replay(case, index) if written else client
                got = run(target, step, statement, {**own, **params}, back)
                if got != want:
                    failures.append(describe(case, step, statement, params, want, got))
            if found:
                continue  # the step ran already, as written
        call = client.query_readonly if step.readonly else client.query
        try:
            call(step.statement, "default", own or None)
        except RuntimeError:
            pass
    return failures


def all_at_once(case):
    """The case as written beside the case with every literal lifted."""
    failures = []
    written = tavrisk.TavriskClient.embedded()
    lifted = tavrisk.TavriskClient.embedded()
    for step in case.steps:
        own = step_params(step)
        found = [] if excluded(case.file, step.statement) else literals(step.statement)
        statement, params, back = lift(step.statement, found)
        want = run(written, step, step.statement, own or None)
        got = run(lifted, step, statement, {**own, **params} or None, back)
        if got != want:
            failures.append(describe(case, step, statement, params, want, got))
    return failures


CASES = [c for c in corpus.CASES if not c.format_error]
FILES = sorted({c.file for c in CASES})


@pytest.mark.parametrize("native", [False, True], ids=["plain", "graph_native"])
@pytest.mark.parametrize("file", FILES)
def test_lifted_literals_give_the_same_results(file, native, monkeypatch):
    if native:
        monkeypatch.setenv("TAVRISK_GRAPH_NATIVE", "true")
    else:
        monkeypatch.delenv("TAVRISK_GRAPH_NATIVE", raising=False)
    failures = []
    for case in CASES:
        if case.file != file:
            continue
        failures += [f"[{case.name}] one at a time: {f}" for f in one_at_a_time(case, native)]
        failures += [f"[{case.name}] all at once: {f}" for f in all_at_once(case)]
    if failures:
        pytest.fail(f"{len(failures)} differences\n" + "\n".join(failures), pytrace=False)


@pytest.mark.parametrize("text, lifted", [
    ("MATCH (n:A {k: 1}) WHERE n.v > 2.5 RETURN n SKIP 1 LIMIT 2",
     ["1", "2.5"]),
    ("MATCH (a)-[:T*1..3]->(b) WHERE a.s = 'x' RETURN b", ["'x'"]),
    ("RETURN [-1, 2] AS l, 3 - -4 AS d, x -5, -6, -7.5, -8 IS NULL", ["-1", "2", "3", "-4", "5", "-6", "7.5", "8"]),
    ("RETURN {k: 'v', 'q': true} AS m, n.true, 0x1F", ["'v'", "true", "0x1F"]),
    ("CREATE INDEX ON :A(k)", []),
    ("CREATE VECTOR INDEX FOR (p:P) ON (p.v) OPTIONS {dimensions: 2}", []),
    ("RETURN 'a\\u0041', 9223372036854775808, 1e3", ["1e3"]),
    ("RETURN null, x IS NULL, x IS NOT NULL, {k: null}", ["null", "null"]),
])
def test_literals_are_found_where_a_parameter_may_stand(text, lifted):
    assert [text[s:e] for s, e, _ in literals(text)] == lifted


@pytest.mark.parametrize("text, lists", [
    ("RETURN [1, [-2.5, 'a'], []] AS l, x[0], [x, 1]", [("[1, [-2.5, 'a'], []]", [1, [-2.5, "a"], []]),
                                                       ("[-2.5, 'a']", [-2.5, "a"]), ("[]", [])]),
    ("MATCH (a)-[:T]->(b {k: [true, null]}) RETURN b", [("[true, null]", [True, None])]),
])
def test_whole_lists_are_found_too(text, lists):
    assert [(text[s:e], v) for s, e, v in literal_lists(text)] == lists
