"""The queries of the reference comparison as trees, and their Cypher text.

The generator builds these trees, the reference evaluates them, and `render`
writes them as the engine reads them: every literal as written, or lifted into
a `$pN` parameter. Graphs are trees too (`Graph`), written as one CREATE.
"""
from dataclasses import dataclass, field
from typing import Optional


# ---------------------------------------------------------------- graph

@dataclass
class Graph:
    labels: list  # per node: tuple of label names
    props: list  # per node: dict key -> value (None = written as null)
    rels: list  # per relationship: (type, source index, target index)
    rel_props: list  # per relationship: dict

    def out_of(self, n):
        return [i for i, (_, s, _) in enumerate(self.rels) if s == n]

    def copy(self):
        return Graph(list(self.labels), [dict(p) for p in self.props], list(self.rels),
                     [dict(p) for p in self.rel_props])


def render_graph(g):
    """One CREATE statement: the nodes n0, n1, ... in order, then the
    relationships in order, so the store numbers them in that order."""
    parts = []
    for i, (labels, props) in enumerate(zip(g.labels, g.props)):
        parts.append(f"(n{i}{''.join(':' + l for l in labels)}{render_map(props)})")
    for (t, s, d), props in zip(g.rels, g.rel_props):
        parts.append(f"(n{s})-[:{t}{render_map(props)}]->(n{d})")
    if not parts:
        return None
    return "CREATE " + ", ".join(parts)


def render_map(props, lit=None):
    if not props:
        return ""
    lit = lit or render_value
    return " {" + ", ".join(f"{k}: {lit(v)}" for k, v in props.items()) + "}"


def render_value(v):
    if v is None:
        return "null"
    if v is True:
        return "true"
    if v is False:
        return "false"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        return repr(v)
    if isinstance(v, str):
        return "'" + v.replace("\\", "\\\\").replace("'", "\\'") + "'"
    if isinstance(v, list):
        return "[" + ", ".join(render_value(x) for x in v) + "]"
    raise ValueError(v)


# ---------------------------------------------------------------- expressions

@dataclass(frozen=True)
class Lit:
    value: object


@dataclass(frozen=True)
class Prop:
    var: str
    key: str


@dataclass(frozen=True)
class Var:
    name: str


@dataclass(frozen=True)
class Bin:
    op: str  # + - * / % = <> < <= > >= AND OR XOR STARTS WITH, ENDS WITH, CONTAINS, IN
    left: object
    right: object


@dataclass(frozen=True)
class Un:
    op: str  # NOT, NEG, IS NULL, IS NOT NULL
    expr: object


@dataclass(frozen=True)
class Quant:
    kind: str  # all any none single
    var: str
    lst: object
    pred: object


@dataclass(frozen=True)
class Func:
    name: str  # size, type
    args: tuple


@dataclass(frozen=True)
class Exists:
    """EXISTS { MATCH pattern } (comp None), or the pattern comprehension
    [pattern | comp]; `local` names the variables the pattern introduces."""
    pattern: object  # a Path
    local: tuple
    comp: object = None


@dataclass(frozen=True)
class ListExpr:
    """[a, b, ...] built per row from expressions."""
    items: tuple


@dataclass(frozen=True)
class MapExpr:
    """{k: a, ...} built per row from expressions."""
    entries: tuple  # ((key, expression), ...)


@dataclass(frozen=True)
class Agg:
    name: str  # count sum min max collect
    arg: object  # None for count(*)
    distinct: bool = False


def children(e):
    if isinstance(e, Bin):
        return (e.left, e.right)
    if isinstance(e, Un):
        return (e.expr,)
    if isinstance(e, Quant):
        return (e.lst, e.pred)
    if isinstance(e, Func):
        return e.args
    if isinstance(e, Agg):
        return () if e.arg is None else (e.arg,)
    if isinstance(e, ListExpr):
        return e.items
    if isinstance(e, MapExpr):
        return tuple(v for _, v in e.entries)
    return ()


def pattern_names(p):
    return [x.var for x in p.nodes + p.rels if x.var]


def free_vars(e, bound=frozenset()):
    """The query variables an expression names (not the quantifier's own)."""
    if isinstance(e, Prop):
        return set() if e.var in bound else {e.var}
    if isinstance(e, Var):
        return set() if e.name in bound else {e.name}
    if isinstance(e, Quant):
        return free_vars(e.lst, bound) | free_vars(e.pred, bound | {e.var})
    if isinstance(e, Exists):
        inner = bound | set(e.local)
        out = {v for v in pattern_names(e.pattern) if v not in inner}
        return out | (free_vars(e.comp, inner) if e.comp is not None else set())
    out = set()
    for c in children(e):
        out |= free_vars(c, bound)
    return out


def walk(e):
    yield e
    for c in children(e):
        yield from walk(c)


# ---------------------------------------------------------------- clauses

@dataclass
class NodePat:
    var: Optional[str] = None
    labels: tuple = ()
    props: tuple = ()  # ((key, value), ...)


@dataclass
class RelPat:
    var: Optional[str] = None
    types: tuple = ()
    direction: str = "->"  # -> <- -
    props: tuple = ()
    length: Optional[tuple] = None  # None: one hop; (min, max or None)


@dataclass
class Path:
    nodes: list
    rels: list
    var: Optional[str] = None  # a named path: p = (...)


@dataclass
class Match:
    optional: bool
    paths: list


@dataclass
class Group:
    """MATCH clauses written one after another and the WHERE after them,
    kept as its conjuncts."""
    clauses: list
    where: list = field(default_factory=list)


@dataclass
class Item:
    expr: object
    alias: str


@dataclass
class Projection:
    items: list
    distinct: bool = False
    where: list = field(default_factory=list)
    order: list = field(default_factory=list)  # (alias, ascending)
    skip: Optional[int] = None
    limit: Optional[int] = None
    star: bool = False  # WITH *


@dataclass
class Unwind:
    expr: object
    var: str


@dataclass
class Create:
    """CREATE (var:labels {key: expression, ...}): one new node per row."""
    var: str
    labels: tuple
    props: tuple  # ((key, expression), ...)


@dataclass
class SetProp:
    """SET var.key = expression."""
    var: str
    key: str
    expr: object


@dataclass
class Merge:
    """MERGE (var:label {key: expression, ...}) ON CREATE SET var.k = e, ...:
    a single node, matched or created per row."""
    var: str
    label: str
    props: tuple  # ((key, expression), ...)
    on_create: tuple = ()  # ((key, expression), ...)


@dataclass
class Section:
    """WITH (None opens the query, or continues the clauses before with an
    UNWIND), UNWIND, then groups of MATCH clauses, then the clauses that
    write (CREATE, SET, MERGE), in the order written."""
    with_: Optional[Projection]
    unwind: Optional[Unwind]
    groups: list
    writes: list = field(default_factory=list)


def write_exprs(w):
    """The expressions a write clause reads, with the names its own clause
    binds for them (ON CREATE reads the merged node)."""
    if isinstance(w, SetProp):
        return [(Prop(w.var, w.key), ()), (w.expr, ())]
    if isinstance(w, Create):
        return [(e, ()) for _, e in w.props]
    return [(e, ()) for _, e in w.props] + [(e, (w.var,)) for _, e in w.on_create]


def writes(q):
    """Whether the query writes: it then runs on a database of its own."""
    return any(s.writes for s in q.sections)


@dataclass
class Query:
    sections: list
    ret: Projection
    # The static type of each RETURN column (generator.py's names); a bag:
    # column holds lists compared without their order.
    ret_types: Optional[list] = None


def clause_variables(clause):
    out = []
    for p in clause.paths:
        if p.var and p.var not in out:
            out.append(p.var)
        for n in p.nodes:
            if n.var and n.var not in out:
                out.append(n.var)
        for r in p.rels:
            if r.var and r.var not in out:
                out.append(r.var)
    return out


def hop_vars(clause):
    return [r.var for p in clause.paths for r in p.rels if r.var and r.length is not None]


def trail_vars(clause):
    """The names whose value depends on the trail a clause's variable-length
    hops took: the hops' lists and the named paths."""
    return hop_vars(clause) + [p.var for p in clause.paths if p.var]


# ---------------------------------------------------------------- rendering

class Renderer:
    def __init__(self, lift):
        self.lift = lift
        self.params = {}

    def lit(self, v):
        if not self.lift:
            return render_value(v)
        name = f"p{len(self.params)}"
        self.params[name] = v
        return "$" + name

    def expr(self, e):
        if isinstance(e, Lit):
            return self.lit(e.value)
        if isinstance(e, Prop):
            return f"{e.var}.{e.key}"
        if isinstance(e, Var):
            return e.name
        if isinstance(e, Bin):
            return f"({self.expr(e.left)} {e.op} {self.expr(e.right)})"
        if isinstance(e, Un):
            if e.op == "NOT":
                return f"(NOT {self.expr(e.expr)})"
            if e.op == "NEG":
                return f"(-{self.expr(e.expr)})"
            return f"({self.expr(e.expr)} {e.op})"
        if isinstance(e, Quant):
            return f"{e.kind}({e.var} IN {self.expr(e.lst)} WHERE {self.expr(e.pred)})"
        if isinstance(e, Func):
            return f"{e.name}({', '.join(self.expr(a) for a in e.args)})"
        if isinstance(e, Exists):
            if e.comp is None:
                return f"EXISTS {{ MATCH {self.path(e.pattern)} }}"
            return f"[{self.path(e.pattern)} | {self.expr(e.comp)}]"
        if isinstance(e, ListExpr):
            return "[" + ", ".join(self.expr(x) for x in e.items) + "]"
        if isinstance(e, MapExpr):
            return "{" + ", ".join(f"{k}: {self.expr(x)}" for k, x in e.entries) + "}"
        if isinstance(e, Agg):
            if e.arg is None:
                return "count(*)"
            return f"{e.name}({'DISTINCT ' if e.distinct else ''}{self.expr(e.arg)})"
        raise ValueError(e)

    def props(self, props):
        if not props:
            return ""
        return " {" + ", ".join(f"{k}: {self.lit(v)}" for k, v in props) + "}"

    def node(self, n):
        return f"({n.var or ''}{''.join(':' + l for l in n.labels)}{self.props(n.props)})"

    def rel(self, r):
        inner = (r.var or "") + (":" + "|".join(r.types) if r.types else "")
        if r.length is not None:
            lo, hi = r.length
            inner += f"*{lo}..{'' if hi is None else hi}"
        inner = (inner + self.props(r.props)).strip()
        body = f"[{inner}]" if inner else ""
        left = "<-" if r.direction == "<-" else "-"
        right = "->" if r.direction == "->" else "-"
        return f"{left}{body}{right}"

    def path(self, p):
        out = (p.var + " = " if p.var else "") + self.node(p.nodes[0])
        for r, n in zip(p.rels, p.nodes[1:]):
            out += self.rel(r) + self.node(n)
        return out

    def conj(self, conjuncts):
        return " AND ".join(self.expr(c) for c in conjuncts)

    def projection(self, word, pr):
        if pr.star:
            text = f"{word} *"
        else:
            items = []
            for it in pr.items:
                t = self.expr(it.expr)
                items.append(t if isinstance(it.expr, Var) and it.expr.name == it.alias else f"{t} AS {it.alias}")
            text = f"{word} {'DISTINCT ' if pr.distinct else ''}{', '.join(items)}"
        if pr.order:
            text += " ORDER BY " + ", ".join(f"{a}{'' if asc else ' DESC'}" for a, asc in pr.order)
        if pr.skip is not None:
            text += f" SKIP {pr.skip}"
        if pr.limit is not None:
            text += f" LIMIT {pr.limit}"
        if pr.where:
            text += " WHERE " + self.conj(pr.where)
        return text

    def emap(self, entries):
        return "{" + ", ".join(f"{k}: {self.expr(e)}" for k, e in entries) + "}"

    def write(self, w):
        if isinstance(w, SetProp):
            return f"SET {w.var}.{w.key} = {self.expr(w.expr)}"
        if isinstance(w, Create):
            props = " " + self.emap(w.props) if w.props else ""
            return f"CREATE ({w.var}{''.join(':' + l for l in w.labels)}{props})"
        text = f"MERGE ({w.var}:{w.label}{' ' + self.emap(w.props) if w.props else ''})"
        if w.on_create:
            text += " ON CREATE SET " + ", ".join(f"{w.var}.{k} = {self.expr(e)}" for k, e in w.on_create)
        return text

    def query(self, q):
        parts = []
        for s in q.sections:
            if s.with_ is not None:
                parts.append(self.projection("WITH", s.with_))
            if s.unwind is not None:
                parts.append(f"UNWIND {self.expr(s.unwind.expr)} AS {s.unwind.var}")
            for g in s.groups:
                for c in g.clauses:
                    parts.append(("OPTIONAL MATCH " if c.optional else "MATCH ")
                                 + ", ".join(self.path(p) for p in c.paths))
                if g.where:
                    parts.append("WHERE " + self.conj(g.where))
            for w in s.writes:
                parts.append(self.write(w))
        parts.append(self.projection("RETURN", q.ret))
        return " ".join(parts)


def render(q, lift=False):
    """(text, params): the query as Cypher, its literals lifted when asked."""
    r = Renderer(lift)
    text = r.query(q)
    return text, (r.params if lift else None)
