"""Equivalent wordings of one question, written by rewrites over a small query representation.

A question is given once, as Cypher text; `parse` reads its MATCH and OPTIONAL MATCH clauses into paths of
nodes and relationships and WHERE conjuncts, and keeps every other clause (WITH, UNWIND, RETURN) as text
whose variables it knows. `wordings` then applies the rewrites below to the question and to each of their
results once more, and renders every distinct result.

Each rewrite keeps the rows of this dialect, not only of Cypher in general:
- a relationship is used once within one path, not across the paths of a clause, so a path is cut (into a
  comma path, MATCH clauses or an existence test) only where the two parts share no relationship type, or
  with `id(r1) <> id(r2)` between single hops of a shared type (relationships compare by id only);
- `1 = 1.0` (and `'true' = true`) holds only in a MATCH's WHERE, whose filter coerces, and in an inline map
  only where the kinds agree: a condition moves into a WITH's WHERE, or between an inline map and a WHERE,
  only when both sides are of one known kind (property kinds come from the graph's schema, parameter kinds
  from their values);
- a hop of variable length walks each relationship once and reports each reached node once (unless a
  condition reads its list), so `*2..2` and two fixed hops agree only on distinct ends: they are exchanged
  only where the next clause reads the rows through DISTINCT;
- existence forms (a pattern predicate, EXISTS { }, size([...]) > 0) replace a part of a path only where
  the clause that reads the rows next counts no multiplicity (DISTINCT, min, max).

Rewrites (their tags name the wordings):
  split       a path cut at a node into two MATCH clauses (`split@x`), a comma path (`comma@x`), MATCH
              clauses with a WITH passing every name on (`with@x`), that WITH holding the conditions of
              the first part (`with-where@x`), or collecting the cut node and unwinding it (`collect@x`)
  map         inline maps to WHERE (`map->where`), equalities of a WHERE to inline maps (`where->map`)
  reverse     a path written from its other end (`reverse`)
  join        a comma path joined into one path (`join`), MATCH clauses merged into one (`merge`)
  unwind      `n.k IN $list` as `UNWIND $list AS k MATCH (n {k: k})` (`unwind`)
  exists      the tail of a path as a pattern predicate, EXISTS { MATCH }, size([...]) > 0 (`pred@x`,
              `exists@x`, `size@x`)
  varlen      two fixed hops of one type as `*2..2` (`varlen`) and back (`fixed`)
  ends        the ends of a shortest path bound by an earlier MATCH (`ends-first`)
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
            s = f"UNWIND {c.expr} AS {c.var}"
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
        elif isinstance(c, Raw):
            used |= c.reads | _idents(c.text)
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


REWRITES = [rw_split, rw_clause_with, rw_unwith, rw_map, rw_reverse, rw_join, rw_unwind, rw_exists, rw_varlen,
            rw_ends_first]


def wordings(q, depth=2, limit=40):
    """[(name, clauses)]: the question as written, then its rewrites, then rewrites of those (to `depth`),
    each distinct text once, at most `limit`."""
    seen = {render(q.clauses): "as written"}
    names = {}
    out = [("as written", q.clauses)]
    frontier = [("as written", q.clauses)]
    for level in range(depth):
        nxt = []
        for name, clauses in frontier:
            for rw in REWRITES:
                for tag, new in rw(q, clauses):
                    text = render(new)
                    if text in seen:
                        continue
                    full = tag if name == "as written" else f"{name} + {tag}"
                    if full in names:  # the same rewrite at another place
                        names[full] += 1
                        full = f"{full} ({names[full]})"
                    else:
                        names[full] = 1
                    seen[text] = full
                    nxt.append((full, new))
        if level == 0:
            out += nxt
        else:
            # Second-level wordings are many: keep an even spread of them.
            room = max(0, limit - len(out))
            if len(nxt) > room:
                step = len(nxt) / room if room else 0
                nxt = [nxt[int(j * step)] for j in range(room)]
            out += nxt
        frontier = nxt
    return out[:max(limit, 1)]
