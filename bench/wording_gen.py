"""Equivalent wordings of one question, written by rewrites over a small query representation.

A question is given once, as Cypher text; `parse` reads its MATCH and OPTIONAL MATCH clauses into paths of
nodes and relationships and WHERE conjuncts, and keeps every other clause (WITH, UNWIND, RETURN) as text
whose variables it knows. `wordings` then applies the rewrites below to the question and to each of their
results once more, and renders every distinct result. Some rewrites change only the text; others change the
work a plan is asked to do (a test per row or a join, a set built once, a second walk, a key computed per
row), and those come first where a question has more wordings than the limit.

Each rewrite keeps the rows of this dialect, not only of Cypher in general:
- a relationship is used once within one path, not across the paths of a clause, so a path is cut (into a
  comma path, MATCH clauses, a set or an existence test) only where the two parts share no relationship
  type, or with `id(r1) <> id(r2)` between single hops of a shared type (relationships compare by id only);
- `1 = 1.0` (and `'true' = true`) holds only in a MATCH's WHERE, whose filter coerces, and in an inline map
  only where the kinds agree: a condition moves into a WITH's WHERE, or between an inline map and a WHERE,
  or into a comprehension's WHERE, only when both sides are of one known kind (property kinds come from the
  graph's schema, parameter kinds from their values);
- a hop of variable length walks each relationship once and reports each reached node once (unless a
  condition reads its list), so `*2..2` and two fixed hops agree only on distinct ends: they are exchanged
  only where the next clause reads the rows through DISTINCT; no rewrite names such a hop;
- existence forms (a pattern predicate, EXISTS { }, size([...]) > 0) replace a part of a path, and a set
  tested with IN or collected without repeats replaces the part that builds it, only where the clause that
  reads the rows next counts no multiplicity (DISTINCT, min, max); a grouping that folds rows back (an
  OPTIONAL MATCH counted, a MATCH then WITH DISTINCT) groups by every bound name, so it stands only where
  every element of the MATCH clauses before is named (and they are all plain MATCH clauses) or the next
  clause counts no multiplicity; an OPTIONAL MATCH then `WITH ... WHERE x IS NULL` keeps one row per row.

Rewrites of the text (their tags name the wordings):
  split       a path cut at a node into two MATCH clauses (`split@x`), a comma path (`comma@x`), MATCH
              clauses with a WITH passing every name on (`with@x`), that WITH holding the conditions of
              the first part (`with-where@x`), or collecting the cut node and unwinding it (`collect@x`)
  map         inline maps to WHERE (`map->where`), equalities of a WHERE to inline maps (`where->map`)
  reverse     a path written from its other end (`reverse`)
  join        a comma path joined into one path (`join`), MATCH clauses merged into one (`merge`)
Rewrites of the work:
  test        a pattern test in a MATCH's WHERE (predicate, EXISTS, comprehension size, each under NOT or
              not) as each other form (`pred`, `exists`, `size`; `not-pred`, `not-exists`, `size-0`), as an
              OPTIONAL MATCH counted (`optional-count`, `optional-count-0`) or tested for null
              (`optional-null`), or as a MATCH read through WITH DISTINCT (`match-distinct`)
  set         the nodes x one part of a path reaches (or the first of two MATCH clauses) as a set the other
              part starts from: collected and unwound, grouped by the names read later (`set-unwind@x`);
              collected without repeats and tested with IN (`set-in@x`) or unwound (`set-distinct-unwind@x`);
              their ids tested with IN (`set-ids@x`); from either end of the path
  argmax      `WITH g, x ORDER BY x.s DESC, x.id WITH g, collect(x)[0] AS best` as the greatest value and
              the MATCH again for the least id that holds it (`argmax-max`), or as the rows for which NOT
              EXISTS a better one (`argmax-not-exists`)
  cycle       a path back to its first node closed by an equality of a fresh end (`close-eq`), or its
              last hop as a test between the bound ends (`close-test`)
  range       `v.p >= lo AND v.p < hi` (parameters or literals) with its bounds from a WITH (`range-with`),
              a pair unwound (`range-unwind`), or four sub-ranges unwound (`range-split`)
  calendar    `datetime({epochMillis: v.p}).year` / `.month` as a CASE over month starts (`cal-case`), a
              lookup list by day (`cal-lookup`, the `cal_*` parameters of `calendar_params`), integer
              arithmetic (`cal-arith`), or the months unwound with their keys read from lists (`cal-unwind`)
  exists      the tail of a path as a pattern predicate, EXISTS { MATCH }, size([...]) > 0 (`pred@x`,
              `exists@x`, `size@x`)
  unwind      `n.k IN $list` as `UNWIND $list AS k MATCH (n {k: k})` (`unwind`)
  varlen      two fixed hops of one type as `*2..2` (`varlen`) and back (`fixed`)
  ends        the ends of a shortest path bound by an earlier MATCH (`ends-first`)
The calendar forms are exact on the graph's dates (`Question.dates` holds their least and greatest), not on
every date: a CASE or a list covers the months between.
"""
import itertools
import re
from dataclasses import dataclass, field, replace

KEYWORDS = ("OPTIONAL MATCH", "MATCH", "WITH", "UNWIND", "RETURN")


# ------------------------------------------------------------------------------------------ representation

@dataclass(frozen=True)
class Node:
    var: str | None
    labels: tuple = ()
    props: tuple = ()  # ((key, value text), ...)

    def text(self, var=True):
        out = (self.var or "") if var else ""
        out += "".join(":" + label for label in self.labels)
        if self.props:
            out += (" " if out else "") + "{" + ", ".join(f"{k}: {v}" for k, v in self.props) + "}"
        return f"({out})"


@dataclass(frozen=True)
class Rel:
    var: str | None
    types: tuple
    dir: str  # '>' (left to right), '<' or '-'
    hops: tuple | None = None  # (min, max or None) for a variable length

    def text(self):
        inner = self.var or ""
        if self.types:
            inner += ":" + "|".join(self.types)
        if self.hops is not None:
            lo, hi = self.hops
            if (lo, hi) == (1, None):
                inner += "*"
            else:
                inner += f"*{lo}.." + ("" if hi is None else str(hi))
        body = f"[{inner}]"
        return {">": f"-{body}->", "<": f"<-{body}-", "-": f"-{body}-"}[self.dir]

    def flipped(self):
        return replace(self, dir={">": "<", "<": ">", "-": "-"}[self.dir])


@dataclass(frozen=True)
class Path:
    nodes: tuple
    rels: tuple
    name: str | None = None
    func: str | None = None  # shortestPath, allShortestPaths

    def text(self):
        out = self.nodes[0].text()
        for r, n in zip(self.rels, self.nodes[1:]):
            out += r.text() + n.text()
        if self.func:
            out = f"{self.func}({out})"
        if self.name:
            out = f"{self.name} = {out}"
        return out

    def vars(self):
        out = {n.var for n in self.nodes if n.var} | {r.var for r in self.rels if r.var}
        if self.name:
            out.add(self.name)
        return out

    def reversed(self):
        return Path(tuple(reversed(self.nodes)), tuple(r.flipped() for r in reversed(self.rels)), self.name,
                    self.func)

    def types(self):
        return [set(r.types) if r.types else {"*"} for r in self.rels]


@dataclass(frozen=True)
class Cond:
    """One conjunct of a WHERE. `safe`: it keeps its meaning where equality is strict (a WITH's WHERE, an
    inline map). `eq`: (var, key, value text) when it is `var.key = value`, a value a map can hold."""
    text: str
    vars: frozenset
    safe: bool = False
    eq: tuple | None = None
    kuzu: str | None = None  # Kùzu's text, where it differs


@dataclass(frozen=True)
class Match:
    paths: tuple
    conds: tuple = ()
    optional: bool = False

    def vars(self):
        return set().union(*(p.vars() for p in self.paths))


@dataclass(frozen=True)
class With:
    """A WITH that passes names on: `WITH a, b [WHERE ...]`, or with `collect` = x:
    `WITH a, collect(x) AS x_list UNWIND x_list AS x`."""
    names: tuple
    conds: tuple = ()
    collect: str | None = None


@dataclass(frozen=True)
class Unwind:
    expr: str
    var: str
    kuzu: str | None = None  # Kùzu's expression, where it differs (its lists count from 1)


@dataclass(frozen=True)
class Raw:
    """A clause kept as text: the names it reads, and the names bound after it (None: those before it and
    `adds`)."""
    text: str
    reads: frozenset
    binds: frozenset | None = None
    adds: frozenset = frozenset()
    kuzu: str | None = None


# ------------------------------------------------------------------------------------------------ parsing

def _top_level(text):
    """Indexes of `text` at nesting depth 0 outside string literals."""
    depth, quote, out = 0, None, []
    i = 0
    while i < len(text):
        ch = text[i]
        if quote:
            if ch == "\\":
                i += 2
                continue
            if ch == quote:
                quote = None
        elif ch in "'\"`":
            quote = ch
        elif ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
        elif depth == 0:
            out.append(i)
        i += 1
    return out


def _split_top(text, sep):
    """`text` cut at each top-level occurrence of the regular expression `sep` (case-blind)."""
    top = set(_top_level(text))
    parts, last = [], 0
    for m in re.finditer(sep, text, flags=re.I):
        if m.start() in top and m.start() >= last:
            parts.append(text[last:m.start()])
            last = m.end()
    parts.append(text[last:])
    return [p.strip() for p in parts if p.strip()]


def _clauses(text):
    top = set(_top_level(text))
    starts = []
    for m in re.finditer(r"\b(OPTIONAL\s+MATCH|MATCH|WITH|UNWIND|RETURN)\b", text, flags=re.I):
        if m.start() not in top:
            continue
        if m.group(1).upper() == "MATCH" and starts and starts[-1][1] == "OPTIONAL" and \
                text[starts[-1][0]:m.start()].strip().upper() == "OPTIONAL":
            continue
        before = text[:m.start()].rstrip().upper()
        if m.group(1).upper() == "WITH" and (before.endswith("STARTS") or before.endswith("ENDS")):
            continue
        starts.append((m.start(), m.group(1).split()[0].upper()))
    return [text[s:e].strip() for (s, _), (e, _) in zip(starts, starts[1:] + [(len(text), None)])]


NAME = r"[A-Za-z_][A-Za-z_0-9]*"


def _idents(text):
    """Names a text reads: identifiers not after '.', '$' or ':' and outside string literals."""
    text = re.sub(r"'(?:[^'\\]|\\.)*'", "''", text)
    return {m.group(1) for m in re.finditer(rf"(?<![\.\$:\w])({NAME})\b(?!\s*\()", text)}


def _parse_map(text):
    body = text.strip()[1:-1]
    out = []
    for item in _split_top(body, r","):
        k, v = item.split(":", 1)
        out.append((k.strip(), v.strip()))
    return tuple(out)


def _parse_path(text):
    text = text.strip()
    name = func = None
    m = re.match(rf"({NAME})\s*=\s*", text)
    if m:
        name, text = m.group(1), text[m.end():]
    m = re.match(r"(shortestPath|allShortestPaths)\s*\((.*)\)$", text, flags=re.S)
    if m:
        func, text = m.group(1), m.group(2).strip()
    nodes, rels, i = [], [], 0

    def node_at(i):
        j = _close(text, i)
        inner = text[i + 1:j].strip()
        props = ()
        if "{" in inner:
            k = inner.index("{")
            props = _parse_map(inner[k:])
            inner = inner[:k].strip()
        parts = inner.split(":")
        var = parts[0].strip() or None
        return Node(var, tuple(p.strip() for p in parts[1:]), props), j + 1

    n, i = node_at(i)
    nodes.append(n)
    while i < len(text):
        m = re.match(r"\s*(<?-)\[(.*?)\](->?)\s*", text[i:])
        if not m:
            raise ValueError(f"cannot read the path at: {text[i:]!r}")
        left, inner, right = m.group(1), m.group(2), m.group(3)
        direction = "<" if left == "<-" else ">" if right == "->" else "-"
        hops = None
        if "*" in inner:
            inner, spec = inner.split("*", 1)
            spec = spec.strip()
            if not spec:
                hops = (1, None)
            elif ".." in spec:
                lo, hi = spec.split("..")
                hops = (int(lo) if lo else 1, int(hi) if hi else None)
            else:
                hops = (int(spec), int(spec))
        parts = inner.split(":", 1)
        var = parts[0].strip() or None
        types = tuple(t.strip().lstrip(":") for t in parts[1].split("|")) if len(parts) > 1 else ()
        rels.append(Rel(var, types, direction, hops))
        i += m.end()
        n, i = node_at(i)
        nodes.append(n)
    return Path(tuple(nodes), tuple(rels), name, func)


def _close(text, i):
    depth = 0
    for j in range(i, len(text)):
        if text[j] in "([{":
            depth += 1
        elif text[j] in ")]}":
            depth -= 1
            if depth == 0:
                return j
    raise ValueError(f"unbalanced: {text!r}")


class Schema:
    """Kinds of values: property kinds per label, parameter kinds from their values."""

    def __init__(self, props, params):
        self.props, self.params = props, params

    @staticmethod
    def kind_of(value):
        if isinstance(value, bool):
            return "bool"
        if isinstance(value, int):
            return "int"
        if isinstance(value, float):
            return "float"
        if isinstance(value, str):
            return "str"
        return None

    def expr_kind(self, text, labels):
        text = text.strip()
        m = re.fullmatch(rf"({NAME})\.({NAME})", text)
        if m:
            label = labels.get(m.group(1))
            return self.props.get(label, {}).get(m.group(2)) if label else None
        m = re.fullmatch(rf"\$({NAME})", text)
        if m:
            values = [p.get(m.group(1)) for p in self.params]
            kinds = {self.kind_of(v) for v in values}
            return kinds.pop() if len(kinds) == 1 else None
        if re.fullmatch(r"-?\d+", text):
            return "int"
        if re.fullmatch(r"-?\d+\.\d*", text):
            return "float"
        if re.fullmatch(r"'[^']*'", text):
            return "str"
        m = re.fullmatch(r"(?:toLower|toUpper|lower|upper)\((.*)\)", text)
        if m:
            return "str" if self.expr_kind(m.group(1), labels) == "str" else None
        if re.fullmatch(NAME, text) and text in labels:
            return "node"
        return None

    def list_kind(self, text):
        m = re.fullmatch(rf"\$({NAME})", text.strip())
        if not m:
            return None
        kinds = {self.kind_of(v) for p in self.params for v in (p.get(m.group(1)) or [])}
        return kinds.pop() if len(kinds) == 1 else None


def _parse_cond(text, schema, labels):
    text = text.strip()
    vars_ = frozenset(_idents(text) & set(labels))
    m = re.fullmatch(rf"(NOT\s+)?(.+?)\s*(<>|<=|>=|=|<|>|\bIN\b|STARTS WITH|ENDS WITH|CONTAINS)\s*(.+)", text,
                     flags=re.I)
    safe, eq = False, None
    if m and not any(c in m.group(2) for c in "<>=") and not any(c in m.group(4) for c in "<>="):
        left, op, right = m.group(2), m.group(3).upper(), m.group(4)
        lk = schema.expr_kind(left, labels)
        rk = schema.list_kind(right) if op == "IN" else schema.expr_kind(right, labels)
        numeric = {"int", "float"}
        if op in ("=", "<>", "IN"):
            safe = lk is not None and lk == rk
        else:
            safe = lk is not None and (lk == rk or (lk in numeric and rk in numeric))
        lm = re.fullmatch(rf"({NAME})\.({NAME})", left.strip())
        if op == "=" and not m.group(1) and lm and safe and \
                re.fullmatch(rf"\$?{NAME}|-?\d+(\.\d*)?|'[^']*'|{NAME}\.{NAME}", right.strip()):
            eq = (lm.group(1), lm.group(2), right.strip())
    elif re.fullmatch(r"(NOT\s+)?\(.*\)", text, flags=re.S) and "-[" in text:
        safe = True  # a pattern predicate compares nothing
    if re.fullmatch(rf"id\({NAME}\)\s*(<>|=)\s*id\({NAME}\)", text):
        safe = True  # integers on both sides
    return Cond(text, vars_, safe, eq)


@dataclass
class Question:
    name: str
    graph: str
    text: str
    params: list  # parameter sets: the first is timed, all are checked
    ordered: bool = False
    kuzu: str | None = None  # Kùzu's own wording, for wordings it cannot run
    note: str = ""
    clauses: list = field(default_factory=list)
    dates: dict = field(default_factory=dict)  # property -> (least, greatest) epoch ms in the graph


def parse(q, schema_props):
    """Fills q.clauses from q.text."""
    labels = {}  # variable -> first label
    # First pass: the variables and labels of every pattern (a later clause may name a node with no label).
    for clause in _clauses(q.text):
        for m in re.finditer(rf"\(({NAME})((?::{NAME})+)", clause):
            labels.setdefault(m.group(1), m.group(2).split(":")[1])
        for m in re.finditer(rf"\(({NAME})[\s\)\{{]", clause):
            labels.setdefault(m.group(1), None)
        for m in re.finditer(rf"\[({NAME})[:\*\]]", clause):
            labels.setdefault(m.group(1), None)
        for m in re.finditer(rf"\bAS\s+({NAME})", clause, flags=re.I):
            labels.setdefault(m.group(1), None)
        for m in re.finditer(rf"({NAME})\s*=\s*(?:shortestPath|allShortestPaths)?\s*\(", clause):
            labels.setdefault(m.group(1), None)
    schema = Schema(schema_props, q.params)
    q.schema, q.labels = schema, labels
    out = []
    for clause in _clauses(q.text):
        upper = clause.upper()
        if upper.startswith("MATCH") or upper.startswith("OPTIONAL"):
            optional = upper.startswith("OPTIONAL")
            body = re.sub(r"^(OPTIONAL\s+)?MATCH\s+", "", clause, flags=re.I)
            parts = _split_top(body, r"\bWHERE\b")
            paths = tuple(_parse_path(p) for p in _split_top(parts[0], r","))
            conds = tuple(_parse_cond(c, schema, labels) for c in _split_top(parts[1], r"\bAND\b")) \
                if len(parts) > 1 else ()
            out.append(Match(paths, conds, optional))
            continue
        reads = frozenset(_idents(clause) & set(labels))
        if upper.startswith("WITH") or upper.startswith("RETURN"):
            items = re.sub(r"^(WITH|RETURN)\s+(DISTINCT\s+)?", "", clause, flags=re.I)
            items = _split_top(items, r"\b(ORDER\s+BY|WHERE|SKIP|LIMIT)\b")[0]
            binds = set()
            for item in _split_top(items, r","):
                m = re.search(rf"\bAS\s+({NAME})$", item, flags=re.I)
                binds.add(m.group(1) if m else item.strip())
            out.append(Raw(clause, reads, frozenset(binds)))
        elif upper.startswith("UNWIND"):
            m = re.search(rf"\bAS\s+({NAME})\s*$", clause, flags=re.I)
            out.append(Raw(clause, reads, None, frozenset({m.group(1)})))
        else:
            out.append(Raw(clause, reads))
    q.clauses = out
    return q


# ---------------------------------------------------------------------------------------------- rendering

def _cond_text(c, kuzu):
    return c.kuzu if kuzu and c.kuzu else c.text


def render(clauses, kuzu=False):
    out = []
    for c in clauses:
        if isinstance(c, Match):
            s = ("OPTIONAL MATCH " if c.optional else "MATCH ") + ", ".join(p.text() for p in c.paths)
            if c.conds:
                s += " WHERE " + " AND ".join(_cond_text(x, kuzu) for x in c.conds)
        elif isinstance(c, With):
            if c.collect:
                rest = [n for n in c.names if n != c.collect]
                s = f"WITH {', '.join(rest + [f'collect({c.collect}) AS {c.collect}_list'])} " \
                    f"UNWIND {c.collect}_list AS {c.collect}"
            else:
                s = "WITH " + ", ".join(c.names)
                if c.conds:
                    s += " WHERE " + " AND ".join(_cond_text(x, kuzu) for x in c.conds)
        elif isinstance(c, Unwind):
            s = f"UNWIND {c.kuzu if kuzu and c.kuzu else c.expr} AS {c.var}"
        else:
            s = c.kuzu if kuzu and c.kuzu else c.text
        out.append(s)
    return " ".join(out)


# ----------------------------------------------------------------------------------------------- analysis

def _bound_before(clauses, i):
    bound = set()
    for c in clauses[:i]:
        if isinstance(c, Match):
            bound |= c.vars()
        elif isinstance(c, With):
            bound = set(c.names)
        elif isinstance(c, Unwind):
            bound.add(c.var)
        elif isinstance(c, Raw):
            bound = set(c.binds) if c.binds is not None else bound | set(c.adds)
    return bound


def _reads_outside(clauses, i, path_index):
    """Names read anywhere but in path `path_index` of clause i (conditions of clause i included)."""
    out = set()
    for j, c in enumerate(clauses):
        if isinstance(c, Match):
            for k, p in enumerate(c.paths):
                if (j, k) != (i, path_index):
                    out |= p.vars()
                    out |= {v for n in p.nodes for _, val in n.props for v in _idents(val)}
            for x in c.conds:
                out |= x.vars
        elif isinstance(c, With):
            out |= set(c.names) | set().union(*(x.vars for x in c.conds)) if c.conds else set(c.names)
        elif isinstance(c, Unwind):
            out |= _idents(c.expr)
        else:
            out |= c.reads
    p = clauses[i].paths[path_index]
    out |= {v for n in p.nodes for _, val in n.props for v in _idents(val)}
    if p.name:
        out |= p.vars()
    return out


def _fresh(clauses, base):
    used = set()
    for c in clauses:
        if isinstance(c, Match):
            used |= c.vars()
            used |= set().union(*(_idents(x.text) for x in c.conds)) if c.conds else set()
        elif isinstance(c, Raw):
            used |= c.reads | _idents(c.text)
        elif isinstance(c, Unwind):
            used |= {c.var} | _idents(c.expr)
        elif isinstance(c, With):
            used |= set(c.names) | ({c.collect + "_list"} if c.collect else set())
    n = 1
    while f"{base}{n}" in used:
        n += 1
    return f"{base}{n}"


def _named(clauses, path, k):
    """The path with node k named (a fresh name when it had none), and that name."""
    node = path.nodes[k]
    if node.var:
        return path, node.var
    name = _fresh(clauses, "n")
    nodes = list(path.nodes)
    nodes[k] = replace(node, var=name)
    return replace(path, nodes=tuple(nodes)), name


def _unequal(conds, x, y):
    """Whether a condition says nodes x and y differ."""
    return x and y and any(re.fullmatch(rf"{a}\s*<>\s*{b}|NOT\s+{a}\s*=\s*{b}", c.text)
                           for c in conds for a, b in ((x, y), (y, x)))


def _uniqueness_conds(clauses, left, right, conds=()):
    """The paths with their shared-type single hops named, and the conditions `id(r1) <> id(r2)` that keep one
    relationship from serving both parts; None when a hop of variable length shares a type. Two hops on
    either side of the cut need none when the conditions keep their far ends apart (one relationship
    would join the same two nodes)."""
    pairs = []
    for i, a in enumerate(left.rels):
        for j, b in enumerate(right.rels):
            ta, tb = set(a.types) or {"*"}, set(b.types) or {"*"}
            if ta & tb or "*" in ta or "*" in tb:
                if a.hops is not None or b.hops is not None:
                    return None
                if i == len(left.rels) - 1 and j == 0 and _unequal(conds, left.nodes[-2].var, right.nodes[1].var):
                    continue
                pairs.append((i, j))
    if not pairs:
        return left, right, ()
    lrels, rrels = list(left.rels), list(right.rels)
    taken = []

    def name(rels, i):
        if not rels[i].var:
            fresh = _fresh(clauses, "r")
            while fresh in taken:
                fresh = "r" + str(int(fresh[1:]) + 1)
            taken.append(fresh)
            rels[i] = replace(rels[i], var=fresh)
        return rels[i].var

    conds = []
    for i, j in pairs:
        a, b = name(lrels, i), name(rrels, j)
        conds.append(Cond(f"id({a}) <> id({b})", frozenset({a, b}), True))
    return replace(left, rels=tuple(lrels)), replace(right, rels=tuple(rrels)), tuple(conds)


def _place(clauses, conds, first, last):
    """Each condition in the WHERE of the earliest MATCH among clauses[first..last] that binds its names."""
    clauses = list(clauses)
    for cond in conds:
        for j in range(first, last + 1):
            c = clauses[j]
            if isinstance(c, Match) and not c.optional and cond.vars <= _bound_before(clauses, j + 1):
                clauses[j] = replace(c, conds=c.conds + (cond,))
                break
        else:
            c = clauses[last]
            clauses[last] = replace(c, conds=c.conds + (cond,))
    return clauses


# ----------------------------------------------------------------------------------------------- rewrites

def _distinct_after(clauses, i):
    """Whether the rows of clause i reach a clause that reads them through DISTINCT: the next clause kept
    as text is a WITH DISTINCT or RETURN DISTINCT, or aggregates with min, max or DISTINCT only."""
    nxt = next((c for c in clauses[i + 1:] if isinstance(c, Raw)), None)
    if nxt is None or not re.match(r"(WITH|RETURN)\b", nxt.text, flags=re.I):
        return False
    calls = re.findall(r"\b(count|sum|avg|min|max|collect)\s*\(\s*(DISTINCT\b)?", nxt.text, flags=re.I)
    if any(f.lower() not in ("min", "max") and not d for f, d in calls):
        return False
    return bool(calls) or bool(re.match(r"(WITH|RETURN)\s+DISTINCT\b", nxt.text, flags=re.I))


def _plain_matches(clauses):
    return [i for i, c in enumerate(clauses) if isinstance(c, Match) and not c.optional]


def rw_split(q, clauses):
    """A path cut at each inner node: two MATCH clauses, a comma path, a pass-through WITH between (the
    conditions staying or moving into its WHERE), or the cut node collected and unwound."""
    out = []
    for i in _plain_matches(clauses):
        c = clauses[i]
        for pi, path in enumerate(c.paths):
            if path.func or path.name or len(path.rels) < 2:
                continue
            for k in range(1, len(path.nodes) - 1):
                named, var = _named(clauses, path, k)
                left = Path(named.nodes[:k + 1], named.rels[:k])
                right = Path(named.nodes[k:], named.rels[k:])
                cut = _uniqueness_conds(clauses, left, right, c.conds)
                if cut is None:
                    continue
                left, right, extra = cut
                # The cut node's labels and map stay on its first appearance.
                right = replace(right, nodes=(Node(var),) + right.nodes[1:])
                others = c.paths[:pi] + c.paths[pi + 1:]
                tag = var if path.nodes[k].var else f"{var} (unnamed)"
                # comma path
                comma = replace(c, paths=others[:pi] + (left, right) + others[pi:], conds=c.conds + extra)
                out.append((f"comma@{tag}", clauses[:i] + [comma] + clauses[i + 1:]))
                # The clause's other paths go with the part they share a name with (the first when both).
                with_right = tuple(o for o in others if o.vars() & right.vars() and not o.vars() & left.vars())
                with_left = tuple(o for o in others if o not in with_right)
                first = Match(with_left[:pi] + (left,) + with_left[pi:], ())
                second = Match((right,) + with_right, ())
                base = clauses[:i] + [first, second] + clauses[i + 1:]
                placed = _place(base, c.conds + extra, i, i + 1)
                out.append((f"split@{tag}", placed))
                bound = sorted(_bound_before(base, i + 1))
                with_ = With(tuple(bound))
                withed = _place(clauses[:i] + [first, with_, second] + clauses[i + 1:], c.conds + extra, i,
                                i + 2)
                out.append((f"with@{tag}", withed))
                # the WHERE of the first part moved into the WITH, where strict equality keeps its meaning
                m1 = withed[i]
                movable = tuple(x for x in m1.conds if x.safe)
                if movable:
                    ww = list(withed)
                    ww[i] = replace(m1, conds=tuple(x for x in m1.conds if not x.safe))
                    ww[i + 1] = replace(with_, conds=movable)
                    out.append((f"with-where@{tag}", ww))
                cl = list(withed)
                cl[i + 1] = replace(with_, collect=var)
                out.append((f"collect@{tag}", cl))
    return out


def rw_clause_with(q, clauses):
    """After a MATCH clause, before the next MATCH or a WITH or RETURN written as text: a pass-through WITH,
    its WHERE, a collect and UNWIND of the clause's nodes; and two MATCH clauses merged into one (a relationship may serve each path
    of a clause once, so merging keeps the rows)."""
    out = []
    for i in range(len(clauses) - 1):
        a, b = clauses[i], clauses[i + 1]
        if not isinstance(a, Match) or a.optional:
            continue
        if not isinstance(b, Match) and not (isinstance(b, Raw) and re.match(r"(WITH|RETURN)\b", b.text, re.I)):
            continue
        bound = sorted(_bound_before(clauses, i + 1))
        if isinstance(b, Match) and not b.optional:
            merged = Match(a.paths + b.paths, a.conds + b.conds)
            out.append(("merge", clauses[:i] + [merged] + clauses[i + 2:]))
        w = With(tuple(bound))
        out.append(("with", clauses[:i + 1] + [w] + clauses[i + 1:]))
        movable = tuple(x for x in a.conds if x.safe)
        if movable:
            out.append(("with-where", clauses[:i] + [replace(a, conds=tuple(x for x in a.conds if not x.safe)),
                                                     replace(w, conds=movable)] + clauses[i + 1:]))
        fresh = set(a.vars()) - _bound_before(clauses, i)
        for v in sorted(fresh):
            if any(n.var == v for p in a.paths for n in p.nodes):
                out.append((f"collect@{v}", clauses[:i + 1] + [replace(w, collect=v)] + clauses[i + 1:]))
    return out


def rw_unwith(q, clauses):
    """A pass-through WITH taken out (its WHERE, strict where it stood, going to the MATCH before it)."""
    out = []
    for i, c in enumerate(clauses):
        if isinstance(c, With) and 0 < i < len(clauses) - 1 and isinstance(clauses[i - 1], Match) and \
                not clauses[i - 1].optional and set(c.names) >= _bound_before(clauses, i) and \
                all(x.safe for x in c.conds):
            prev = clauses[i - 1]
            out.append(("unwith", clauses[:i - 1] + [replace(prev, conds=prev.conds + c.conds)] + clauses[i + 1:]))
    return out


def rw_map(q, clauses):
    out = []
    for i, c in enumerate(clauses):
        if not isinstance(c, Match):
            continue
        # inline maps to WHERE
        conds, paths, moved = list(c.conds), [], False
        for p in c.paths:
            if p.func:
                paths.append(p)
                continue
            nodes = list(p.nodes)
            for k, n in enumerate(nodes):
                if not n.props:
                    continue
                var = n.var
                kept = []
                for key, val in n.props:
                    cond = _parse_cond(f"{var or 'X'}.{key} = {val}", q.schema, q.labels)
                    if var is None or not cond.safe:
                        kept.append((key, val))
                        continue
                    conds.append(cond)
                    moved = True
                nodes[k] = replace(n, props=tuple(kept))
            paths.append(replace(p, nodes=tuple(nodes)))
        if moved:
            out.append(("map->where", clauses[:i] + [replace(c, paths=tuple(paths), conds=tuple(conds))]
                        + clauses[i + 1:]))
        # equalities of the WHERE to inline maps
        conds, paths, moved = [], [list(p.nodes) for p in c.paths], False
        for cond in c.conds:
            target = None
            if cond.eq and not (_idents(cond.eq[2]) - _bound_before(clauses, i)):
                for pi, p in enumerate(c.paths):
                    if p.func:
                        continue
                    for k, n in enumerate(p.nodes):
                        if n.var == cond.eq[0] and target is None and n.var not in _bound_before(clauses, i):
                            target = (pi, k)
            if target is None:
                conds.append(cond)
                continue
            pi, k = target
            n = paths[pi][k]
            paths[pi][k] = replace(n, props=n.props + ((cond.eq[1], cond.eq[2]),))
            moved = True
        if moved:
            new = replace(c, paths=tuple(replace(p, nodes=tuple(ns)) for p, ns in zip(c.paths, paths)),
                          conds=tuple(conds))
            out.append(("where->map", clauses[:i] + [new] + clauses[i + 1:]))
    return out


def rw_reverse(q, clauses):
    out = []
    for i, c in enumerate(clauses):
        if not isinstance(c, Match):
            continue
        for pi, p in enumerate(c.paths):
            if p.name or p.func or not p.rels or any(r.hops is not None and r.var for r in p.rels):
                continue
            paths = c.paths[:pi] + (p.reversed(),) + c.paths[pi + 1:]
            out.append(("reverse" if len(c.paths) == 1 else f"reverse#{pi + 1}",
                        clauses[:i] + [replace(c, paths=paths)] + clauses[i + 1:]))
    return out


def rw_join(q, clauses):
    """A comma path joined into one path where the two share an end and no relationship type."""
    out = []
    for i, c in enumerate(clauses):
        if not isinstance(c, Match) or len(c.paths) < 2:
            continue
        for a, b in itertools.permutations(range(len(c.paths)), 2):
            pa, pb = c.paths[a], c.paths[b]
            if pa.name or pb.name or pa.func or pb.func or not pa.rels or not pb.rels:
                continue
            if pa.nodes[-1].var is None:
                continue
            if pb.nodes[0].var != pa.nodes[-1].var:
                if pb.nodes[-1].var == pa.nodes[-1].var:
                    pb = pb.reversed()
                else:
                    continue
            if _uniqueness_conds(clauses, pa, pb) != (pa, pb, ()):
                continue
            first, second = pa.nodes[-1], pb.nodes[0]
            if first.labels and second.labels or first.props and second.props:
                continue
            joined_node = Node(first.var, first.labels or second.labels, first.props or second.props)
            joined = Path(pa.nodes[:-1] + (joined_node,) + pb.nodes[1:], pa.rels + pb.rels)
            rest = [p for j, p in enumerate(c.paths) if j not in (a, b)]
            paths = tuple(rest[:min(a, b)]) + (joined,) + tuple(rest[min(a, b):])
            out.append(("join", clauses[:i] + [replace(c, paths=paths)] + clauses[i + 1:]))
            break
    return out


def rw_unwind(q, clauses):
    """`n.k IN $list` (a list of distinct values) as UNWIND $list AS k then MATCH (n {k: k})."""
    out = []
    for i in _plain_matches(clauses):
        c = clauses[i]
        for cond in c.conds:
            m = re.fullmatch(rf"({NAME})\.({NAME})\s+IN\s+(\${NAME})", cond.text, flags=re.I)
            if not m or not cond.safe:
                continue
            values = [p.get(m.group(3)[1:]) for p in q.params]
            if any(v is None or len(set(v)) != len(v) for v in values):
                continue
            var, key, param = m.groups()
            item = _fresh(clauses, key + "_")
            eq = Cond(f"{var}.{key} = {item}", frozenset({var, item}), True, (var, key, item))
            new = replace(c, conds=tuple(x for x in c.conds if x is not cond) + (eq,))
            out.append(("unwind", clauses[:i] + [Unwind(param, item), new] + clauses[i + 1:]))
    return out


def _distinct_read_paths(clauses):
    """The plain paths (no path name, no shortest path) of the plain MATCH clauses whose rows are read
    through DISTINCT, each with its clause, place and the names read outside it."""
    for i in _plain_matches(clauses):
        if not _distinct_after(clauses, i):
            continue
        c = clauses[i]
        for pi, path in enumerate(c.paths):
            if path.func or path.name:
                continue
            yield i, c, pi, path, _reads_outside(clauses, i, pi)


def rw_exists(q, clauses):
    """Where rows are read through DISTINCT: the end of a path that nothing else reads, as a test."""
    out = []
    for i, c, pi, path, outside in _distinct_read_paths(clauses):
        for end in ("tail", "head"):
            p = path if end == "tail" else path.reversed()
            for k in range(0, len(p.nodes) - 1):
                tail = Path(p.nodes[k:], p.rels[k:])
                kept = Path(p.nodes[:k + 1], p.rels[:k])
                tail_vars = {n.var for n in tail.nodes[1:] if n.var} | {r.var for r in tail.rels if r.var}
                if tail_vars & (outside | kept.vars()) or any(r.hops is not None for r in tail.rels):
                    continue
                if _uniqueness_conds(clauses, kept, tail) != (kept, tail, ()):
                    continue
                anchor = p.nodes[k]
                if k == 0 and (anchor.labels or anchor.props or not (
                        anchor.var and anchor.var in _bound_before(clauses, i) or len(c.paths) > 1 and anchor.var)):
                    continue
                if anchor.var is None:
                    p2, var = _named(clauses, p, k)
                    kept = Path(p2.nodes[:k + 1], p2.rels[:k])
                else:
                    var = anchor.var
                strip = lambda n: Node(None, n.labels, n.props)
                test = Path((Node(var),) + tuple(strip(n) for n in tail.nodes[1:]), tail.rels)
                pattern = test.text()
                last = _fresh(clauses, "m")
                compr_path = Path(test.nodes[:-1] + (replace(test.nodes[-1], var=last),), test.rels)
                forms = [
                    ("pred", pattern, None),
                    ("exists", f"EXISTS {{ MATCH {pattern} }}", None),
                    ("size", f"size([{compr_path.text()} | {last}]) > 0", f"EXISTS {{ MATCH {pattern} }}"),
                ]
                if k == 0:
                    paths = c.paths[:pi] + c.paths[pi + 1:]
                else:
                    kept = kept if end == "tail" else kept.reversed()
                    paths = c.paths[:pi] + (kept,) + c.paths[pi + 1:]
                where = "tail" if end == "tail" else "head"
                for form, text, kuzu in forms:
                    cond = Cond(text, frozenset({var}), True, None, kuzu)
                    if paths:
                        new = [replace(c, paths=paths, conds=c.conds + (cond,))]
                    elif i > 0 and isinstance(clauses[i - 1], Match) and not clauses[i - 1].optional:
                        prev = clauses[i - 1]
                        out.append((f"{form}@{where}-{var}",
                                    clauses[:i - 1] + [replace(prev, conds=prev.conds + c.conds + (cond,))]
                                    + clauses[i + 1:]))
                        continue
                    else:
                        continue
                    out.append((f"{form}@{where}-{var}", clauses[:i] + new + clauses[i + 1:]))
    return out


def rw_varlen(q, clauses):
    """Where the rows are read through DISTINCT: two fixed hops of one type and direction through a node
    nothing reads as `*2..2`, and back. A hop of variable length walks each relationship once and reports
    each reached node once, so the two agree on the distinct ends; the path's other hops must not share the
    type (they would share relationships with the walk)."""
    out = []
    for i, c, pi, path, outside in _distinct_read_paths(clauses):

        def others_disjoint(skip):
            types = set(path.rels[skip[0]].types) or {"*"}
            return all(not (set(r.types) or {"*"}) & types and r.types
                       for j, r in enumerate(path.rels) if j not in skip)

        for k in range(len(path.rels) - 1):
            r1, r2, mid = path.rels[k], path.rels[k + 1], path.nodes[k + 1]
            if r1.hops or r2.hops or r1.var or r2.var or not r1.types or r1.types != r2.types or \
                    r1.dir != r2.dir or mid.labels or mid.props or (mid.var and mid.var in outside) or \
                    not others_disjoint((k, k + 1)):
                continue
            new_path = Path(path.nodes[:k + 1] + path.nodes[k + 2:],
                            path.rels[:k] + (replace(r1, hops=(2, 2)),) + path.rels[k + 2:])
            out.append(("varlen", clauses[:i] + [replace(c, paths=c.paths[:pi] + (new_path,) + c.paths[pi + 1:])]
                        + clauses[i + 1:]))
        for k, r in enumerate(path.rels):
            if r.hops != (2, 2) or r.var or not r.types or not others_disjoint((k,)):
                continue
            one = replace(r, hops=None)
            new_path = Path(path.nodes[:k + 1] + (Node(None),) + path.nodes[k + 1:],
                            path.rels[:k] + (one, one) + path.rels[k + 1:])
            out.append(("fixed", clauses[:i] + [replace(c, paths=c.paths[:pi] + (new_path,) + c.paths[pi + 1:])]
                        + clauses[i + 1:]))
    return out


def rw_ends_first(q, clauses):
    """The ends of a shortest path, with their labels and maps, bound by a MATCH before it."""
    out = []
    for i in _plain_matches(clauses):
        c = clauses[i]
        if len(c.paths) != 1 or not c.paths[0].func:
            continue
        p = c.paths[0]
        a, b = p.nodes[0], p.nodes[-1]
        if not (a.var and b.var) or not (a.labels or a.props or b.labels or b.props):
            continue
        ends = Match((Path((a,), ()), Path((b,), ())), ())
        bare = replace(p, nodes=(Node(a.var),) + p.nodes[1:-1] + (Node(b.var),))
        out.append(("ends-first", clauses[:i] + [ends, replace(c, paths=(bare,))] + clauses[i + 1:]))
    return out


# ------------------------------------------------------------------------------------ rewrites of the work
# The rewrites above change the text; these change the work a plan does: a pattern tested per row or
# joined, a set built once and probed, a group's best row by sorting, by a second walk or by a
# correlated test, a cycle closed by the walk or by a test, a range bound by literals or by rows, a
# calendar key computed four ways.

def _reads_until_barrier(clauses, j):
    """Names the clauses from j on may read before a WITH or RETURN ends their scope (that clause's own
    reads included): a projection put in at j passes those of them that are bound."""
    out = set()
    for c in clauses[j:]:
        if isinstance(c, Match):
            out |= c.vars()
            for p in c.paths:
                out |= {v for n in p.nodes for _, val in n.props for v in _idents(val)}
            for x in c.conds:
                out |= x.vars | _idents(x.text)
        elif isinstance(c, Unwind):
            out |= _idents(c.expr)
        elif isinstance(c, With):
            out |= set(c.names)
            for x in c.conds:
                out |= x.vars | _idents(x.text)
            return out
        elif isinstance(c, Raw):
            out |= c.reads | _idents(c.text)
            if c.binds is not None:
                return out
    return out


def _raw(text, reads, binds=None, adds=(), kuzu=None):
    return Raw(text, frozenset(reads), None if binds is None else frozenset(binds), frozenset(adds), kuzu)


def _name_all(clauses, upto):
    """The clauses with every node and relationship of MATCH clauses 0..upto named, so that a grouping by
    every bound name keeps their rows apart; None where that cannot hold (a clause before that is not a plain
    MATCH, a hop of variable length, whose list a name would read, or a shortest path)."""
    clauses = list(clauses)
    for j in range(upto + 1):
        if not isinstance(clauses[j], Match) or clauses[j].optional:
            return None
        for pi in range(len(clauses[j].paths)):
            p = clauses[j].paths[pi]
            if p.func or any(r.hops is not None for r in p.rels):
                return None
            for kind, base in (("nodes", "n"), ("rels", "r")):
                for k in range(len(getattr(p, kind))):
                    p = clauses[j].paths[pi]
                    items = list(getattr(p, kind))
                    if items[k].var is not None:
                        continue
                    items[k] = replace(items[k], var=_fresh(clauses, base))
                    c = clauses[j]
                    clauses[j] = replace(c, paths=c.paths[:pi] + (replace(p, **{kind: tuple(items)}),) +
                                         c.paths[pi + 1:])
    return clauses


def _parse_test(text, q):
    """A condition that tests a pattern: (negated, path, inner conditions), or None. Read: a pattern
    predicate, EXISTS { MATCH ... [WHERE ...] } and size([... [WHERE ...] | v]) > 0 (or = 0), each under an
    optional NOT."""
    t = text.strip()
    neg, form = False, "pred"
    m = re.fullmatch(r"NOT\s+(.*)", t, flags=re.S | re.I)
    if m:
        neg, t = True, m.group(1).strip()
    where = None
    try:
        m = re.fullmatch(r"EXISTS\s*\{\s*MATCH\s+(.*)\}", t, flags=re.S | re.I)
        if m:
            parts = _split_top(m.group(1), r"\bWHERE\b")
            paths = _split_top(parts[0], r",")
            if len(paths) != 1 or len(parts) > 2:
                return None
            path, where = _parse_path(paths[0]), parts[1] if len(parts) > 1 else None
            form = "exists"
        else:
            m = re.fullmatch(r"size\s*\(\s*\[(.*)\]\s*\)\s*(>|=)\s*0", t, flags=re.S)
            if m:
                bar = _split_top(m.group(1), r"\|")
                if len(bar) != 2:
                    return None
                parts = _split_top(bar[0], r"\bWHERE\b")
                path, where = _parse_path(parts[0]), parts[1] if len(parts) > 1 else None
                neg = neg != (m.group(2) == "=")
                form = "size"
            elif t.startswith("(") and "-[" in t:
                path = _parse_path(t)
            else:
                return None
    except ValueError:
        return None
    if path.name or path.func or not path.rels:
        return None
    conds = tuple(_parse_cond(c, q.schema, q.labels) for c in _split_top(where, r"\bAND\b")) if where else ()
    return form, neg, path, conds


def _strip_names(path, keep):
    """The path with the names that are not in `keep` left out."""
    return replace(path, nodes=tuple(n if n.var in keep else replace(n, var=None) for n in path.nodes),
                   rels=tuple(r if r.var in keep else replace(r, var=None) for r in path.rels))


def _test_clauses(clauses, i, cond, neg, path, conds):
    """The forms of one pattern test in the WHERE of MATCH clause i."""
    c = clauses[i]
    outer = _bound_before(clauses, i + 1)
    inner_reads = set().union(*(_idents(x.text) for x in conds)) if conds else set()
    bare = _strip_names(path, outer | inner_reads)
    others = tuple(x for x in c.conds if x is not cond)
    no = "NOT " if neg else ""
    where = (" WHERE " + " AND ".join(x.text for x in conds)) if conds else ""
    where_k = (" WHERE " + " AND ".join(_cond_text(x, True) for x in conds)) if conds else ""
    exists_k = f"{no}EXISTS {{ MATCH {bare.text()}{where_k} }}"
    # a local name to project and to count: the first relationship's
    r0 = bare.rels[0]
    if r0.var and r0.var in outer:
        counted = None
    else:
        v = r0.var or _fresh(clauses, "t")
        counted = replace(bare, rels=(replace(r0, var=v),) + bare.rels[1:])
    out = []

    def with_cond(text, kuzu=None, vars_=None):
        new = Cond(text, frozenset(vars_ if vars_ is not None else (outer & (_idents(text)))), True, None, kuzu)
        return clauses[:i] + [replace(c, conds=others + (new,))] + clauses[i + 1:]

    if not conds:
        out.append(("pred" if not neg else "not-pred", with_cond(no + bare.text(), exists_k)))
    out.append(("exists" if not neg else "not-exists",
                with_cond(f"{no}EXISTS {{ MATCH {bare.text()}{where} }}", exists_k)))
    if counted is not None and all(x.safe for x in conds):
        out.append(("size" if not neg else "size-0",
                    with_cond(f"size([{counted.text()}{where} | {v}]) {'= 0' if neg else '> 0'}", exists_k)))
    if counted is None:
        return out
    # as a join: the test's pattern matched (optionally) after the clause, its rows then folded back
    base = clauses[:i] + [replace(c, conds=others)]
    names = sorted(_bound_before(base, i + 1))
    opt = Match((counted,), conds, optional=True)
    tail = clauses[i + 1:]
    if neg:
        out.append(("optional-null", base + [opt, _raw(f"WITH {', '.join(names + [v])} WHERE {v} IS NULL",
                                                       set(names) | {v}, set(names) | {v})] + tail))
    # A grouping by every bound name folds the rows back only where no two rows agree on them: every
    # element named and only plain MATCH clauses before, or rows read next through DISTINCT.
    grouped = base if _distinct_after(clauses, i) else _name_all(base, i)
    if grouped is None:
        return out
    names = sorted(_bound_before(grouped, i + 1))
    cnt = _fresh(clauses, "cnt")
    out.append(("optional-count" if not neg else "optional-count-0",
                grouped + [opt, _raw(f"WITH {', '.join(names)}, count({v}) AS {cnt} WHERE {cnt} {'= 0' if neg else '> 0'}",
                                     set(names) | {v}, set(names) | {cnt})] + tail))
    if not neg:
        out.append(("match-distinct", grouped + [Match((counted,), conds),
                                                 _raw(f"WITH DISTINCT {', '.join(names)}", names, names)] + tail))
    return out


def rw_test(q, clauses):
    """A pattern test in a MATCH's WHERE as a pattern predicate, EXISTS { MATCH }, a comprehension's size,
    an OPTIONAL MATCH counted (or tested for null, for NOT), or a MATCH read through DISTINCT. The test's
    pattern is its own (it shares no relationship uniqueness with the clause in any form)."""
    out = []
    for i in _plain_matches(clauses):
        for cond in clauses[i].conds:
            t = _parse_test(cond.text, q)
            if t is None:
                continue
            form = t[0]
            for tag, new in _test_clauses(clauses, i, cond, *t[1:]):
                if tag.replace("not-", "").replace("-0", "") != form and render(new) != render(clauses):
                    out.append((tag, new))
    return out


def _set_forms(q, clauses, i, left, lconds, right, rconds, x, j, tag):
    """Clauses i..j replaced by: MATCH left, a set of x built from its rows, MATCH right from the set."""
    bound_i = _bound_before(clauses, i)
    reads = _reads_until_barrier(clauses, j + 1) | right.vars()
    for c in rconds:
        reads |= _idents(c.text) | c.vars
    keys = sorted(((bound_i | left.vars()) & reads) - {x})
    xnode = next(n for n in left.nodes if n.var == x)
    head, rest = clauses[:i], clauses[j + 1:]
    first = Match((left,), tuple(lconds))

    def with_x(path, labels):
        return replace(path, nodes=tuple(replace(n, labels=labels, props=()) if n.var == x else n for n in path.nodes))

    out = []
    distinct = _distinct_after(clauses, j)
    lst = _fresh(clauses, f"{x}_list")
    # collected and unwound: one row per row of the left part, grouped by the names read later only
    out.append((f"set-unwind@{tag}", head + [first, _raw(f"WITH {', '.join(keys + [f'collect({x}) AS {lst}'])}",
                                                          set(keys) | {x}, set(keys) | {lst}),
                                             Unwind(lst, x), Match((with_x(right, ()),), tuple(rconds))] + rest))
    if not distinct:
        return out
    xs = _fresh(clauses, f"{x}_set")
    member = Cond(f"{x} IN {xs}", frozenset({x, xs}), True)
    out.append((f"set-in@{tag}", head + [first, _raw(f"WITH {', '.join(keys + [f'collect(DISTINCT {x}) AS {xs}'])}",
                                                      set(keys) | {x}, set(keys) | {xs}),
                                         Match((with_x(right, xnode.labels),), tuple(rconds) + (member,))] + rest))
    out.append((f"set-distinct-unwind@{tag}",
                head + [first, _raw(f"WITH {', '.join(keys + [f'collect(DISTINCT {x}) AS {lst}'])}",
                                    set(keys) | {x}, set(keys) | {lst}),
                        Unwind(lst, x), Match((with_x(right, ()),), tuple(rconds))] + rest))
    if xnode.labels:
        ids = _fresh(clauses, f"{x}_ids")
        member = Cond(f"{x}.id IN {ids}", frozenset({x, ids}), True)
        out.append((f"set-ids@{tag}",
                    head + [first, _raw(f"WITH {', '.join(keys + [f'collect(DISTINCT {x}.id) AS {ids}'])}",
                                        set(keys) | {x}, set(keys) | {ids}),
                            Match((with_x(right, xnode.labels[:1]),), tuple(rconds) + (member,))] + rest))
    return out


def rw_set(q, clauses):
    """The nodes x that one part of a pattern reaches, as a set that the other part starts from: collected
    and unwound (always), collected without repeats and tested with IN, unwound, or as a list of ids tested
    with IN (where the rows are read through DISTINCT, min or max). The parts share no relationship type, so
    no relationship uniqueness is lost between them."""
    out = []
    for i in _plain_matches(clauses):
        c = clauses[i]
        if len(c.paths) != 1 or c.paths[0].func or c.paths[0].name:
            continue
        path = c.paths[0]
        for k in range(1, len(path.nodes) - 1):
            named, x = _named(clauses, path, k)
            if named.nodes.count(named.nodes[k]) > 1 or sum(n.var == x for n in named.nodes) > 1:
                continue
            left, right = Path(named.nodes[:k + 1], named.rels[:k]), Path(named.nodes[k:], named.rels[k:])
            if _uniqueness_conds(clauses, left, right) != (left, right, ()):
                continue
            tag = x if path.nodes[k].var else f"{x} (unnamed)"
            for lpart, rpart, suffix in ((left, right, ""), (right.reversed(), left.reversed(), " from the end")):
                # the cut node's labels and map stay with the part that builds the set
                rpart = replace(rpart, nodes=(Node(x),) + rpart.nodes[1:])
                lvars = _bound_before(clauses, i) | lpart.vars()
                lconds = [x_ for x_ in c.conds if x_.vars <= lvars]
                rconds = [x_ for x_ in c.conds if not x_.vars <= lvars]
                out += _set_forms(q, clauses, i, lpart, lconds, rpart, rconds, x, i, tag + suffix)
    # two MATCH clauses that meet at one node the first binds
    for i in _plain_matches(clauses):
        if i + 1 >= len(clauses) or not isinstance(clauses[i + 1], Match) or clauses[i + 1].optional:
            continue
        a, b = clauses[i], clauses[i + 1]
        if len(a.paths) != 1 or len(b.paths) != 1 or a.paths[0].func or b.paths[0].func or a.paths[0].name \
                or b.paths[0].name:
            continue
        shared = (b.vars() | set().union(*(x.vars for x in b.conds))) & (_bound_before(clauses, i + 1))
        fresh_a = a.vars() - _bound_before(clauses, i)
        if len(shared) != 1 or not shared <= fresh_a:
            continue
        x = next(iter(shared))
        if not any(n.var == x for n in a.paths[0].nodes) or not any(n.var == x for n in b.paths[0].nodes):
            continue
        out += _set_forms(q, clauses, i, a.paths[0], list(a.conds), b.paths[0], list(b.conds), x, i + 1,
                          f"{x} (clauses)")
    return out


def _rename(text, names):
    """`text` with the names of `names` (old -> new) replaced where they stand as names."""
    if not names:
        return text
    pattern = re.compile(r"(?<![\.\$:\w])(" + "|".join(map(re.escape, names)) + r")\b")
    parts = re.split(r"('(?:[^'\\]|\\.)*')", text)
    return "".join(p if k % 2 else pattern.sub(lambda m: names[m.group(1)], p) for k, p in enumerate(parts))


def _renamed_path(p, names):
    return Path(tuple(replace(n, var=names.get(n.var, n.var), props=tuple((k, _rename(v, names)) for k, v in n.props))
                      for n in p.nodes),
                tuple(replace(r, var=names.get(r.var, r.var)) for r in p.rels), p.name, p.func)


ARGMAX_ORDER = re.compile(rf"WITH\s+({NAME})\s*,\s*({NAME})\s+ORDER\s+BY\s+\2\.({NAME})\s+DESC\s*,\s*\2\.id(?:\s+ASC)?",
                          flags=re.I)


def rw_argmax(q, clauses):
    """A group's best row (`WITH g, x ORDER BY x.s DESC, x.id WITH g, collect(x)[0] AS best`) as the
    greatest value then the MATCH again for the rows that hold it (least id among them), or as the rows
    for which NOT EXISTS a better one. Every clause before must be a plain MATCH (they are walked again)."""
    out = []
    for i in range(1, len(clauses) - 1):
        c, d = clauses[i], clauses[i + 1]
        if not isinstance(c, Raw) or not isinstance(d, Raw):
            continue
        m = ARGMAX_ORDER.fullmatch(c.text.strip())
        if not m:
            continue
        g, x, s = m.groups()
        m2 = re.fullmatch(rf"WITH\s+{g}\s*,\s*collect\(\s*{x}\s*\)\[0\]\s+AS\s+({NAME})", d.text.strip(), flags=re.I)
        prefix = clauses[:i]
        if not m2 or not all(isinstance(p, Match) and not p.optional for p in prefix):
            continue
        best, rest = m2.group(1), clauses[i + 2:]
        label = next((n.labels[0] for p in prefix for path in p.paths for n in path.nodes
                      if n.var == x and n.labels), None)
        if label is None:
            continue
        # the greatest value, then the rows that hold it walked again
        top, bid = _fresh(clauses, "top"), _fresh(clauses, f"{best}_id")
        again = list(prefix)
        again[-1] = replace(again[-1], conds=again[-1].conds + (Cond(f"{x}.{s} = {top}", frozenset({x, top}), True),))
        fetch = Match((Path((Node(best, (label,)),), ()),), (Cond(f"{best}.id = {bid}", frozenset({best, bid}), True),))
        out.append(("argmax-max", prefix + [_raw(f"WITH {g}, max({x}.{s}) AS {top}", {g, x}, {g, top})] + again +
                    [_raw(f"WITH {g}, min({x}.id) AS {bid}", {g, x}, {g, bid}), fetch] + rest))
        # no better row in the group
        conds = [x_ for p in prefix for x_ in p.conds]
        if not all(x_.safe for x_ in conds):
            continue
        names = {}
        for v in sorted(set().union(*(p.vars() for p in prefix)) - {g}):
            names[v] = _fresh(clauses + [_raw(" ".join(names.values()), set())], v + "_b")
        y = names[x]
        paths = [path for p in prefix for path in p.paths]
        # The paths of an EXISTS pattern are tried one at a time (any one matching is enough), so
        # only a single path asks what the clauses before ask together.
        if len(paths) != 1:
            continue
        inner = _renamed_path(paths[0], names).text()
        better = f"({y}.{s} > {x}.{s} OR {y}.{s} = {x}.{s} AND {y}.id < {x}.id)"
        where = " AND ".join([_rename(x_.text, names) for x_ in conds] + [better])
        test = Cond(f"NOT EXISTS {{ MATCH {inner} WHERE {where} }}", frozenset({g, x}), True)
        last = replace(prefix[-1], conds=prefix[-1].conds + (test,))
        out.append(("argmax-not-exists", prefix[:-1] + [last, _raw(f"WITH DISTINCT {g}, {x} AS {best}", {g, x},
                                                                   {g, best})] + rest))
    return out


def rw_cycle(q, clauses):
    """A path that comes back to its first node closed by an equality of a fresh end (`close-eq`), or,
    where the rows are read through DISTINCT, its last hop as a test between the bound ends
    (`close-test`), with `id(r) <> id(rk)` for the hops of a shared type it must not reuse."""
    out = []
    for i in _plain_matches(clauses):
        c = clauses[i]
        for pi, p in enumerate(c.paths):
            a = p.nodes[0].var
            if p.func or p.name or len(p.rels) < 2 or not a or p.nodes[-1].var != a or \
                    any(r.hops is not None for r in p.rels):
                continue
            a2 = _fresh(clauses, a + "_")
            last = p.nodes[-1]
            closed = replace(p, nodes=p.nodes[:-1] + (Node(a2, last.labels, last.props),))
            eq = Cond(f"{a2} = {a}", frozenset({a, a2}), True)
            out.append(("close-eq", clauses[:i] + [replace(c, paths=c.paths[:pi] + (closed,) + c.paths[pi + 1:],
                                                           conds=c.conds + (eq,))] + clauses[i + 1:]))
            if not _distinct_after(clauses, i):
                continue
            named, b = _named(clauses, p, len(p.nodes) - 2)
            hop = named.rels[-1]
            rels = list(named.rels[:-1])
            taken = set()
            rk = hop.var or _fresh(clauses, "r")
            taken.add(rk)
            unequal = []
            for k, r in enumerate(rels):
                if (set(r.types) or {"*"}) & (set(hop.types) or {"*"}) or not r.types or not hop.types:
                    if not r.var:
                        fresh = _fresh(clauses, "r")
                        while fresh in taken:
                            fresh = "r" + str(int(fresh[1:]) + 1)
                        taken.add(fresh)
                        rels[k] = replace(r, var=fresh)
                    unequal.append(f"id({rk}) <> id({rels[k].var})")
            open_ = Path(named.nodes[:-1], tuple(rels))
            test_path = Path((Node(b), Node(a)), (replace(hop, var=rk if unequal else None),))
            if unequal:
                text = f"EXISTS {{ MATCH {test_path.text()} WHERE {' AND '.join(unequal)} }}"
            else:
                text = test_path.text()
            cond = Cond(text, frozenset({a, b} | {r.var for r in rels if r.var}), True)
            out.append(("close-test", clauses[:i] + [replace(c, paths=c.paths[:pi] + (open_,) + c.paths[pi + 1:],
                                                             conds=c.conds + (cond,))] + clauses[i + 1:]))
    return out


def _range_pairs(q, clauses, i):
    """Pairs of conditions `v.p >= lo` and `v.p < hi` (or > and <=) of MATCH clause i on one integer
    property, whose bounds read nothing the clause binds: [(v.p, lower cond, op, lo, upper cond, op, hi)]."""
    c = clauses[i]
    before = _bound_before(clauses, i)
    lows, highs = {}, {}
    for cond in c.conds:
        m = re.fullmatch(rf"({NAME}\.{NAME})\s*(>=|>|<=|<)\s*(.+)", cond.text.strip())
        if not m or q.schema.expr_kind(m.group(1), q.labels) != "int":
            continue
        bound = m.group(3).strip()
        if _idents(bound) - before or q.schema.expr_kind(bound, q.labels) not in ("int", None) or \
                re.search(r"[<>=]", bound):
            continue
        if not re.fullmatch(rf"\${NAME}|-?\d+", bound):  # parameters and literals: a name is a bound already
            continue
        (lows if m.group(2) in (">=", ">") else highs).setdefault(m.group(1), (cond, m.group(2), bound))
    return [(e, *lows[e], *highs[e]) for e in lows if e in highs]


def rw_range(q, clauses):
    """A range on an integer property with its bounds from a row: a WITH before the MATCH (`range-with`),
    a pair unwound (`range-unwind`), or four sub-ranges unwound (`range-split`, each row in exactly one)."""
    out = []
    for i in _plain_matches(clauses):
        c = clauses[i]
        before = sorted(_bound_before(clauses, i))
        for e, lc, lop, lo, hc, hop, hi in _range_pairs(q, clauses, i):
            rest = tuple(x for x in c.conds if x is not lc and x is not hc)
            v = e.split(".")[0]

            def with_bounds(lo_e, hi_e, lo_k=None, hi_k=None):
                return rest + (Cond(f"{e} {lop} {lo_e}", frozenset({v}), True, None,
                                    None if lo_k is None else f"{e} {lop} {lo_k}"),
                               Cond(f"{e} {hop} {hi_e}", frozenset({v}), True, None,
                                    None if hi_k is None else f"{e} {hop} {hi_k}"))

            ln, hn = _fresh(clauses, "lo"), _fresh(clauses, "hi")
            w = _raw(f"WITH {', '.join(before + [f'{lo} AS {ln}', f'{hi} AS {hn}'])}", set(before),
                     set(before) | {ln, hn})
            out.append(("range-with", clauses[:i] + [w, replace(c, conds=with_bounds(ln, hn))] + clauses[i + 1:]))
            b = _fresh(clauses, "bounds")
            out.append(("range-unwind", clauses[:i] + [Unwind(f"[[{lo}, {hi}]]", b),
                                                       replace(c, conds=with_bounds(f"{b}[0]", f"{b}[1]", f"{b}[1]",
                                                                                    f"{b}[2]"))] + clauses[i + 1:]))
            if (lop, hop) == (">=", "<"):
                k = _fresh(clauses, "part")
                step = f"(({hi} - {lo}) / 4)"
                out.append(("range-split", clauses[:i] + [Unwind("range(0, 3)", k), replace(c, conds=with_bounds(
                    f"{lo} + {k} * {step}", f"CASE WHEN {k} = 3 THEN {hi} ELSE {lo} + ({k} + 1) * {step} END"))]
                    + clauses[i + 1:]))
    return out


CALENDAR = re.compile(rf"datetime\(\{{epochMillis:\s*({NAME}\.({NAME}))\}}\)\.(year|month)")
DAY_MS = 86_400_000


def month_starts(lo, hi):
    """Epoch ms of the first of each month from lo's month to the month after hi's, with (year, month) of
    each but the last."""
    import datetime as dt
    d = dt.datetime.fromtimestamp(lo // 1000, dt.timezone.utc)
    y, mo = d.year, d.month
    out = []
    while True:
        start = int(dt.datetime(y, mo, 1, tzinfo=dt.timezone.utc).timestamp()) * 1000
        out.append((start, y, mo))
        if start > hi:
            return out
        y, mo = (y + 1, 1) if mo == 12 else (y, mo + 1)


def calendar_params(lo, hi):
    """Parameters the lookup forms read: the month and year of each day from lo's day to hi's, and the
    month starts with their keys."""
    import datetime as dt
    day0 = lo // DAY_MS
    days = [dt.date(1970, 1, 1) + dt.timedelta(days=d) for d in range(day0, hi // DAY_MS + 1)]
    starts = month_starts(lo, hi)
    return {"cal_day0": day0, "cal_month": [d.month for d in days], "cal_year": [d.year for d in days],
            "cal_bounds": [s for s, _, _ in starts], "cal_byear": [y for _, y, _ in starts[:-1]],
            "cal_bmonth": [m for _, _, m in starts[:-1]]}


def _civil(e):
    """Year and month of epoch ms `e` by integer arithmetic (days from 2000-03-01, four-year cycles; exact
    from 2000-03-01 to 2100-02-28)."""
    d = f"({e} / {DAY_MS} - 11017)"
    y = f"(({d} - {d} / 1460) / 365)"
    doy = f"({d} - 365 * {y} - {y} / 4)"
    return f"(2000 + {y} + {doy} / 306)", f"(((5 * {doy} + 2) / 153 + 2) % 12 + 1)"


def rw_calendar(q, clauses):
    """`datetime({epochMillis: v.p}).year` / `.month` in a WITH or RETURN as a CASE over the month (year)
    starts of the graph's dates (`cal-case`), a lookup list by day (`cal-lookup`), integer arithmetic
    (`cal-arith`), or, right after the MATCH that binds v, the month ranges unwound and the keys read from
    lists (`cal-unwind`)."""
    out = []
    params = q.params[0] if q.params else {}
    for i, c in enumerate(clauses):
        if not isinstance(c, Raw) or not re.match(r"(WITH|RETURN)\b", c.text, flags=re.I):
            continue
        found = CALENDAR.findall(c.text)
        if not found or len({p for _, p, _ in found}) != 1 or found[0][1] not in q.dates:
            continue
        lo, hi = q.dates[found[0][1]]
        starts = month_starts(lo, hi)

        def case(e, part):
            keys = [(s, y if part == "year" else mo) for s, y, mo in starts]
            whens = [f"WHEN {e} < {keys[k + 1][0]} THEN {keys[k][1]}" for k in range(len(keys) - 2)
                     if keys[k][1] != keys[k + 1][1]]
            return f"CASE {' '.join(whens)} ELSE {keys[-2][1]} END" if whens else str(keys[-2][1])

        def sub(f):
            return CALENDAR.sub(lambda m: f(m.group(1), m.group(3)), c.text)

        text = sub(case)
        out.append(("cal-case", clauses[:i] + [replace(c, text=text, kuzu=text)] + clauses[i + 1:]))
        if "cal_month" in params:
            look = lambda e, part, one="": f"$cal_{part}[{e} / {DAY_MS} - $cal_day0{one}]"
            out.append(("cal-lookup", clauses[:i] + [replace(c, text=sub(look),
                                                             kuzu=sub(lambda e, p: look(e, p, " + 1")))]
                        + clauses[i + 1:]))
        if lo >= 951868800000 and hi < 4107542400000:  # 2000-03-01 .. 2100-02-28
            text = sub(lambda e, part: _civil(e)[0 if part == "year" else 1])
            out.append(("cal-arith", clauses[:i] + [replace(c, text=text, kuzu=text)] + clauses[i + 1:]))
        m = clauses[i - 1] if i > 0 else None
        v = found[0][0].split(".")[0]
        if "cal_bounds" in params and isinstance(m, Match) and not m.optional and \
                all(e.split(".")[0] == v for e, _, _ in found) and v in m.vars() - _bound_before(clauses, i - 1):
            k = _fresh(clauses, "month")
            e = found[0][0]
            conds = m.conds + (Cond(f"{e} >= $cal_bounds[{k}]", frozenset({v, k}), True, None,
                                    f"{e} >= $cal_bounds[{k} + 1]"),
                               Cond(f"{e} < $cal_bounds[{k} + 1]", frozenset({v, k}), True, None,
                                    f"{e} < $cal_bounds[{k} + 2]"))
            text = CALENDAR.sub(lambda mm: f"$cal_b{mm.group(3)}[{k}]", c.text)
            kuzu = CALENDAR.sub(lambda mm: f"$cal_b{mm.group(3)}[{k} + 1]", c.text)
            out.append(("cal-unwind", clauses[:i - 1] + [Unwind(f"range(0, {len(params['cal_bounds']) - 2})", k),
                                                         replace(m, conds=conds),
                                                         replace(c, text=text, kuzu=kuzu, reads=c.reads | {k})]
                        + clauses[i + 1:]))
    return out


# Rewrites that change the work a plan does come first: where a question has more wordings than the limit,
# they keep most of the room.
WORK_REWRITES = [rw_test, rw_set, rw_argmax, rw_cycle, rw_range, rw_calendar, rw_exists, rw_varlen, rw_unwind,
                 rw_ends_first]
TEXT_REWRITES = [rw_split, rw_clause_with, rw_unwith, rw_map, rw_reverse, rw_join]
REWRITES = WORK_REWRITES + TEXT_REWRITES


def _spread(items, n):
    """An even spread of n of the items (all of them when they are no more)."""
    if len(items) <= n:
        return list(items)
    step = len(items) / n if n else 0
    return [items[int(j * step)] for j in range(n)]


def wordings(q, depth=2, limit=40):
    """[(name, clauses)]: the question as written, then its rewrites, then rewrites of those (to `depth`),
    each distinct text once, at most `limit`. Of the first round, the rewrites of the work take up to
    three fifths of the room and those of the text the rest (either takes what the other leaves); later
    rounds fill what is left with an even spread, those that change the work at some step first."""
    seen = {render(q.clauses): "as written"}
    names = {}
    out = [("as written", q.clauses, True)]
    frontier = [("as written", q.clauses, False)]
    for level in range(depth):
        work, text = [], []
        for name, clauses, was_work in frontier:
            for rw in REWRITES:
                for tag, new in rw(q, clauses):
                    rendered = render(new)
                    if rendered in seen:
                        continue
                    full = tag if name == "as written" else f"{name} + {tag}"
                    if full in names:  # the same rewrite at another place
                        names[full] += 1
                        full = f"{full} ({names[full]})"
                    else:
                        names[full] = 1
                    seen[rendered] = full
                    is_work = rw in WORK_REWRITES
                    (work if is_work or was_work else text).append((full, new, is_work or was_work))
        room = max(0, limit - len(out))
        if level == 0:
            w = min(len(work), max(room - len(text), (room * 3 + 4) // 5))
            nxt = _spread(work, w) + _spread(text, room - w)
        else:
            w = min(len(work), max(room - len(text), room))
            nxt = _spread(work, w) + _spread(text, room - w)
        out += nxt
        frontier = nxt
    return [(name, clauses) for name, clauses, _ in out[:max(limit, 1)]]
