"""Runs generated queries on the engine and compares its rows with the
reference's.

Each query runs on one graph in eight ways: literals written or lifted into
parameters, TAVRISK_GRAPH_NATIVE off or on (read by the engine at every read
statement, so the switch is flipped in this process's environment around each
run), and without or with a property index on every label and node property
key; a query that writes starts each run from a fresh copy of the graph. Rows
are compared as multisets; where the RETURN orders, the sequence of sort keys
must be the reference's and each row must be one the reference has under that
key; a SKIP/LIMIT takes as many rows as the reference says.

A disagreement is explained by a known fault when one of KNOWN_FAULTS
matches the query; the rest are new.
"""
import collections
import contextlib
import os
import random

import tavrisk

from .evaluator import Evaluator, RefTooBig, unbound_names
from .generator import LABELS, NODE_KEYS, gen_graph, generate_answered, validate
from .query_ast import Agg, Graph, ListExpr, MapExpr, Prop, render, render_graph, walk, writes
from .values import RefTypeError, canonical, show


# ---------------------------------------------------------------- known faults
#
# Faults of the engine that are being mended elsewhere. Each entry is (name,
# what goes wrong, predicate over (query, features)); `features` are what the
# reference saw while evaluating (see Evaluator.features). A disagreement that
# one of them matches is reported as that fault and does not fail the test.
# Empty this list as the mends merge.

# Temporary: each entry goes when its mend lands. The first that matches
# names the fault, so the narrower tests come first.
KNOWN_FAULTS = [
]

# Faults that only the checks without a reference see, by check name.
KNOWN_CHECK_FAULTS = {
}


def known_fault(q, features):
    for name, _, pred in KNOWN_FAULTS:
        if pred(q, features):
            return name
    return None


# ---------------------------------------------------------------- the engine

@contextlib.contextmanager
def graph_native(on):
    old = os.environ.get("TAVRISK_GRAPH_NATIVE")
    if on:
        os.environ["TAVRISK_GRAPH_NATIVE"] = "true"
    else:
        os.environ.pop("TAVRISK_GRAPH_NATIVE", None)
    try:
        yield
    finally:
        if old is None:
            os.environ.pop("TAVRISK_GRAPH_NATIVE", None)
        else:
            os.environ["TAVRISK_GRAPH_NATIVE"] = old


def index_statements(graph, q=None):
    """An index on every label and node property key; with a query, only on
    the labels the graph holds and the keys the query reads."""
    if q is None:
        return [f"CREATE INDEX ON :{label}({key})" for label in LABELS for key in NODE_KEYS]
    labels = sorted({l for ls in graph.labels for l in ls})
    keys = set()
    for s in q.sections:
        exprs = list(s.unwind and [s.unwind.expr] or [])
        if s.with_ is not None:
            exprs += [it.expr for it in s.with_.items] + list(s.with_.where)
        for g in s.groups:
            exprs += g.where
            for c in g.clauses:
                for p in c.paths:
                    keys |= {k for n in p.nodes for k, _ in n.props}
        keys |= {e.key for x in exprs for e in walk(x) if isinstance(e, Prop)}
    keys |= {e.key for it in q.ret.items for e in walk(it.expr) if isinstance(e, Prop)}
    return [f"CREATE INDEX ON :{label}({key})" for label in labels for key in sorted(keys) if key.isidentifier()]


class EngineGraph:
    """One graph loaded into a fresh embedded database, with the engine's
    identifiers of its nodes and relationships."""

    def __init__(self, graph, client=None):
        self.graph = graph
        self.client = client or tavrisk.TavriskClient.embedded()
        self.indexed = False
        self.index_statements = []
        text = render_graph(graph)
        if text:
            self.client.query(text)
        rows = self.client.query_readonly("MATCH (n) RETURN id(n) AS i, labels(n) AS l").records
        ids = sorted(r[0] for r in rows)
        if len(ids) != len(graph.labels):
            raise AssertionError(f"created {len(ids)} nodes, expected {len(graph.labels)}")
        self.node_of = {str(i): k for k, i in enumerate(ids)}
        rows = self.client.query_readonly(
            "MATCH (a)-[r]->(b) RETURN id(r) AS i, id(a) AS a, id(b) AS b, type(r) AS t").records
        rows.sort()
        if len(rows) != len(graph.rels):
            raise AssertionError(f"created {len(rows)} relationships, expected {len(graph.rels)}")
        self.rel_of = {}
        for k, (i, a, b, t) in enumerate(rows):
            if (t, self.node_of[str(a)], self.node_of[str(b)]) != graph.rels[k]:
                raise AssertionError("relationships were numbered out of creation order")
            self.rel_of[str(i)] = k

    def add_indexes(self, statements=None):
        statements = index_statements(self.graph) if statements is None else statements
        for s in statements:
            self.client.query(s)
        self.index_statements += statements
        self.indexed = True

    def run(self, text, params, native, write=False):
        """(columns, records) or ("error", message). A statement that writes
        runs on a copy of this database made for it (the store numbers the
        copy's nodes and relationships as this one's), so that every run
        starts from the same graph."""
        if write:
            scratch = EngineGraph(self.graph)
            if self.indexed:
                scratch.add_indexes(self.index_statements)
            if (scratch.node_of, scratch.rel_of) != (self.node_of, self.rel_of):
                raise AssertionError("a copy of the graph was numbered otherwise")
            return scratch.run_on(scratch.client.query, text, params, native)
        return self.run_on(self.client.query_readonly, text, params, native)

    @staticmethod
    def run_on(call, text, params, native):
        with graph_native(native):
            try:
                r = call(text, "default", params)
            except Exception as e:  # the engine's errors reach Python as exceptions
                return ("error", f"{type(e).__name__}: {e}")
        return (list(r.columns), r.records)

    def cell(self, v, t):
        """The canonical form of one result cell (see values.canonical)."""
        if t and t.startswith("bag:"):
            if not isinstance(v, list):
                return ("bad", repr(v))
            return ("bag", tuple(sorted((self.cell(x, t[4:]) for x in v), key=repr)))
        if isinstance(v, dict):
            keys = set(v)
            if keys == {"id", "labels", "properties"}:
                return ("n", self.node_of.get(v["id"], "?" + v["id"]))
            if keys == {"id", "properties", "source", "target", "type"}:
                return ("r", self.rel_of.get(v["id"], "?" + v["id"]))
            return ("map", tuple(sorted((k, self.cell(x, None)) for k, x in v.items())))
        if isinstance(v, list):
            return ("l", tuple(self.cell(x, None) for x in v))
        return canonical(v)


# ---------------------------------------------------------------- comparing

class Reference:
    """The reference's answer to one query, with what it saw."""

    def __init__(self, graph, q, mutations=()):
        ev = Evaluator(graph, mutations)
        self.result = ev.run(q)
        self.error = self.result.error
        self.features = ev.features
        if self.error:
            self.features.add("unbound")
        types = q.ret_types or [None] * len(self.result.columns)
        self.types = types
        check_result_size(self.result.rows)
        self.rows = [tuple(canonical(v) for v in row) for row in self.result.rows]


# The most list items and rows one answer may hold. A collect of a collect
# shares its items, so the evaluation stays small while its answer, written
# out value by value, can outgrow the machine (a long run was killed so).
RESULT_BUDGET = 1_000_000


def check_result_size(rows):
    left = RESULT_BUDGET
    stack = [v for row in rows for v in row] if len(rows) <= RESULT_BUDGET else None
    if stack is None:
        raise RefTooBig()
    while stack:
        v = stack.pop()
        left -= 1
        if left < 0:
            raise RefTooBig()
        if isinstance(v, (list, tuple)):
            stack.extend(v)


def mismatch(ref, columns, records, eg):
    """None when the engine's answer is the reference's, else a short text."""
    if ref.error:
        return f"rows where the reference fails with \"{ref.error}\""
    if columns != ref.result.columns:
        return f"columns {columns} where the reference has {ref.result.columns}"
    got = [tuple(eg.cell(v, t) for v, t in zip(row, ref.types)) for row in records]
    res = ref.result
    start = res.skip or 0
    window = ref.rows[start:None if res.limit is None else start + res.limit]
    if not res.order_cols:
        if res.skip is None and res.limit is None:
            if collections.Counter(got) != collections.Counter(ref.rows):
                return "rows differ"
            return None
        if len(got) != len(window):
            return f"{len(got)} rows where SKIP/LIMIT leave {len(window)}"
        if collections.Counter(got) - collections.Counter(ref.rows):
            return "rows outside the reference's rows"
        return None
    key = lambda row: tuple(row[i] for i in res.order_cols)
    if [key(r) for r in got] != [key(r) for r in window]:
        return "the ORDER BY keys differ"
    by_key = collections.defaultdict(collections.Counter)
    for r in ref.rows:
        by_key[key(r)][r] += 1
    mine = collections.defaultdict(collections.Counter)
    for r in got:
        mine[key(r)][r] += 1
    for k, rows in mine.items():
        if rows - by_key[k]:
            return "rows outside the reference's rows under an ORDER BY key"
    return None


VARIANTS = [(lift, native) for lift in (False, True) for native in (False, True)]


def variant_name(lift, native, indexed):
    return "/".join(["params" if lift else "literals", "native" if native else "default",
                     "indexed" if indexed else "no-index"])


class Disagreement:
    def __init__(self, graph, q, variant, indexed, text, params, got, ref, why, fault):
        self.graph, self.query, self.variant, self.indexed = graph, q, variant, indexed
        self.text, self.params, self.got, self.ref, self.why = text, params, got, ref, why
        self.fault = fault
        self.indexes = index_statements(graph) if indexed else []

    def shape(self):
        return self.fault or "new: " + signature(self.query)

    def repro(self, eg=None):
        lines = [f"-- {self.fault or 'NEW'}: {self.why} ({variant_name(*self.variant, self.indexed)})"]
        create = render_graph(self.graph)
        if create:
            lines.append(create)
        lines.extend(self.indexes)
        if self.variant[1]:
            lines.append("-- with TAVRISK_GRAPH_NATIVE=true")
        lines.append(self.text)
        if self.params:
            lines.append(f"params: {self.params!r}")
        lines.append("engine:    " + render_rows(self.got, eg, self.ref))
        lines.append("reference: " + render_rows(None, None, self.ref))
        return "\n".join(lines)


def render_rows(got, eg, ref):
    if got is None and ref.error:
        return "error " + ref.error
    if got is None:
        rows = ref.rows
        order = bool(ref.result.order_cols)
        extra = ""
        if ref.result.skip is not None or ref.result.limit is not None:
            extra = f"  (before SKIP {ref.result.skip} LIMIT {ref.result.limit})"
        body = [" | ".join(show(c) for c in r) for r in (rows if order else sorted(rows, key=repr))]
        return "[" + "; ".join(body) + "]" + extra
    if got[0] == "error":
        return "error " + got[1]
    rows = [tuple(eg.cell(v, t) for v, t in zip(row, ref.types)) for row in got[1]]
    body = [" | ".join(show(c) for c in r) for r in (rows if ref.result.order_cols else sorted(rows, key=repr))]
    return "[" + "; ".join(body) + "]"


def signature(q):
    """A coarse shape of a query, for grouping disagreements."""
    tags = set()
    for s in q.sections:
        if s.with_ is not None:
            tags.add("with")
            if s.with_.distinct:
                tags.add("with-distinct")
            if any(isinstance(it.expr, Agg) for it in s.with_.items):
                tags.add("with-agg")
        if s.unwind is not None:
            tags.add("unwind")
        for w in s.writes:
            tags.add(type(w).__name__.lower())
        for g in s.groups:
            if g.where:
                tags.add("where")
            for c in g.clauses:
                tags.add("optional" if c.optional else "match")
                if len(c.paths) > 1:
                    tags.add("comma")
                for p in c.paths:
                    for r in p.rels:
                        tags.add("var-hop" if r.length is not None else "hop")
    for it in q.ret.items:
        for e in walk(it.expr):
            if isinstance(e, Agg):
                tags.add(f"{e.name}{'-distinct' if e.distinct else ''}")
            if isinstance(e, (ListExpr, MapExpr)):
                tags.add("built")
    if q.ret.distinct:
        tags.add("distinct")
    if q.ret.order:
        tags.add("order")
    if q.ret.skip is not None or q.ret.limit is not None:
        tags.add("page")
    return ",".join(sorted(tags))


def judge(ref, got, eg):
    """None when the engine's outcome (rows or error) is the reference's,
    else a short text."""
    if got[0] == "error":
        if ref.error and ref.error in got[1]:
            return None
        return "engine error" + (f" where the reference fails with \"{ref.error}\"" if ref.error else "")
    return mismatch(ref, got[0], got[1], eg)


def check_query(eg, q, ref=None):
    """Runs one query in the four ways of the graph's current index state;
    the disagreements found (at most one per way)."""
    if ref is None:
        ref = Reference(eg.graph, q)
    out = []
    for lift, native in VARIANTS:
        text, params = render(q, lift)
        got = eg.run(text, params, native, writes(q))
        why = judge(ref, got, eg)
        if why:
            out.append(Disagreement(eg.graph, q, (lift, native), eg.indexed, text, params, got, ref, why,
                                    known_fault(q, ref.features)))
    return out


def reference_or_none(graph, q):
    try:
        return Reference(graph, q)
    except (RefTypeError, RefTooBig):
        return None


# ---------------------------------------------------------------- shrinking

def still_disagrees(graph, q, variant, indexed, fault, any_reason=False, error=None):
    """Whether the engine still disagrees on this graph and query in this way,
    for the same reason (the same known fault, or none) unless any reason
    will do, with the same error expected (or none)."""
    if validate(q):
        return False
    ref = reference_or_none(graph, q)
    if ref is None or ref.error != error or error and len(unbound_names(q)) > 1:
        return False
    if not any_reason and known_fault(q, ref.features) != fault:
        return False
    eg = EngineGraph(graph)
    if indexed:
        eg.add_indexes()
    text, params = render(q, variant[0])
    got = eg.run(text, params, variant[1], writes(q))
    return judge(ref, got, eg) is not None


def drop_node(g, k):
    keep = [i for i in range(len(g.labels)) if i != k]
    remap = {old: new for new, old in enumerate(keep)}
    rels, rel_props = [], []
    for (t, s, d), p in zip(g.rels, g.rel_props):
        if s != k and d != k:
            rels.append((t, remap[s], remap[d]))
            rel_props.append(dict(p))
    return Graph([g.labels[i] for i in keep], [dict(g.props[i]) for i in keep], rels, rel_props)


def graph_candidates(g):
    for k in reversed(range(len(g.rels))):
        yield Graph(list(g.labels), [dict(p) for p in g.props], g.rels[:k] + g.rels[k + 1:],
                    [dict(p) for p in g.rel_props[:k] + g.rel_props[k + 1:]])
    for k in reversed(range(len(g.labels))):
        yield drop_node(g, k)
    for k in range(len(g.labels)):
        for key in list(g.props[k]):
            h = g.copy()
            del h.props[k][key]
            yield h
        if len(g.labels[k]) > 1:
            for label in g.labels[k]:
                h = g.copy()
                h.labels[k] = tuple(l for l in g.labels[k] if l != label)
                yield h
    for k in range(len(g.rels)):
        for key in list(g.rel_props[k]):
            h = g.copy()
            del h.rel_props[k][key]
            yield h


def query_candidates(q):
    import copy
    # Whole later sections, then groups, clauses, paths, conjuncts, items.
    for si in reversed(range(1, len(q.sections))):
        r = copy.deepcopy(q)
        del r.sections[si]
        yield r
    for si, s in enumerate(q.sections):
        for gi in reversed(range(len(s.groups))):
            r = copy.deepcopy(q)
            del r.sections[si].groups[gi]
            yield r
            g = s.groups[gi]
            for ci in range(len(g.clauses) if len(g.clauses) > 1 else 0):
                r = copy.deepcopy(q)
                del r.sections[si].groups[gi].clauses[ci]
                yield r
            for ci, c in enumerate(g.clauses):
                for pi in range(len(c.paths) if len(c.paths) > 1 else 0):
                    r = copy.deepcopy(q)
                    del r.sections[si].groups[gi].clauses[ci].paths[pi]
                    yield r
                for pi, p in enumerate(c.paths):
                    for hi in range(len(p.rels)):
                        r = copy.deepcopy(q)
                        path = r.sections[si].groups[gi].clauses[ci].paths[pi]
                        del path.rels[hi]
                        del path.nodes[hi + 1]
                        yield r
                    for what, elements in (("nodes", p.nodes), ("rels", p.rels)):
                        for k, el in enumerate(elements):
                            if el.props or getattr(el, "labels", None) or getattr(el, "types", None):
                                r = copy.deepcopy(q)
                                bare = getattr(r.sections[si].groups[gi].clauses[ci].paths[pi], what)[k]
                                bare.props = ()
                                if what == "nodes":
                                    bare.labels = ()
                                else:
                                    bare.types = ()
                                yield r
            for wi in range(len(g.where)):
                r = copy.deepcopy(q)
                del r.sections[si].groups[gi].where[wi]
                yield r
        for wi in range(len(s.writes)):
            r = copy.deepcopy(q)
            del r.sections[si].writes[wi]
            yield r
        if s.with_ is not None and s.with_.where:
            r = copy.deepcopy(q)
            r.sections[si].with_.where = []
            yield r
        if s.unwind is not None:
            r = copy.deepcopy(q)
            r.sections[si].unwind = None
            yield r
    if q.ret.order or q.ret.skip is not None or q.ret.limit is not None:
        r = copy.deepcopy(q)
        r.ret.order, r.ret.skip, r.ret.limit = [], None, None
        yield r
    if q.ret.distinct:
        r = copy.deepcopy(q)
        r.ret.distinct = False
        yield r
    for ii in range(len(q.ret.items) if len(q.ret.items) > 1 else 0):
        r = copy.deepcopy(q)
        alias = r.ret.items[ii].alias
        del r.ret.items[ii]
        r.ret_types = [t for k, t in enumerate(q.ret_types or [None] * len(q.ret.items)) if k != ii]
        r.ret.order = [(a, d) for a, d in r.ret.order if a != alias]
        if not r.ret.order:
            r.ret.skip = r.ret.limit = None
        yield r


def shrink(d, budget=400, any_reason=False):
    """A smaller graph and query on which the engine still disagrees the same
    way. With any_reason, the disagreement may change its reason: a known
    fault's case that shrinks to one no known fault explains shows a new
    fault the known one was hiding."""
    case = {"graph": d.graph, "query": d.query}
    tries = 0
    changed = True
    while changed and tries < budget:
        changed = False
        # The query first (a smaller query often needs less graph), then the graph.
        for part, candidates in (("query", query_candidates), ("graph", graph_candidates)):
            for cand in candidates(case[part]):
                tries += 1
                if tries > budget:
                    break
                trial = dict(case, **{part: cand})
                if still_disagrees(trial["graph"], trial["query"], d.variant, d.indexed, d.fault, any_reason,
                                   d.ref.error):
                    case, changed = trial, True
                    break
            if changed:
                break
    graph, q = case["graph"], case["query"]
    # Re-run the smallest case to report it.
    eg = EngineGraph(graph)
    if d.indexed:
        eg.add_indexes()
    ref = Reference(graph, q)
    text, params = render(q, d.variant[0])
    got = eg.run(text, params, d.variant[1], writes(q))
    why = judge(ref, got, eg)
    small = Disagreement(graph, q, d.variant, d.indexed, text, params, got, ref, why or "no longer disagrees",
                         known_fault(q, ref.features))
    if d.indexed and why:
        # The indexes the query can use may be enough to show it.
        few = index_statements(graph, q)
        feg = EngineGraph(graph)
        feg.add_indexes(few)
        fgot = feg.run(text, params, d.variant[1], writes(q))
        if judge(ref, fgot, feg):
            small.indexes, small.got, eg = few, fgot, feg
    return small, eg


# ---------------------------------------------------------------- a run

class Tally:
    def __init__(self):
        self.graphs = 0
        self.queries = 0
        self.runs = 0
        self.dropped = 0
        self.empty = 0
        self.errors = 0  # queries whose expected answer is an error
        self.disagreements = []  # one per (query) at most

    def new(self):
        return [d for d in self.disagreements if d.fault is None]


def sample(seed, graphs, queries_per_graph):
    """The random graphs of one seed, each with its queries and their
    answers, and how many queries the reference dropped."""
    rng = random.Random(seed)
    for _ in range(graphs):
        graph = gen_graph(rng)
        qrng = random.Random(rng.random())
        cases, dropped = [], 0
        for _ in range(queries_per_graph):
            q, ref = generate_answered(qrng, graph, reference_or_none)
            if ref is None:
                dropped += 1
            else:
                cases.append((q, ref))
        yield graph, cases, dropped


def run_sample(seed, graphs, queries_per_graph, tally=None, indexes=True, on_disagreement=None):
    """Random graphs and queries from one seed, each query run eight ways."""
    tally = tally or Tally()
    for graph, cases, dropped in sample(seed, graphs, queries_per_graph):
        tally.dropped += dropped
        tally.graphs += 1
        eg = EngineGraph(graph)
        found = {}
        for phase in ((False, True) if indexes else (False,)):
            if phase:
                eg.add_indexes()
            for k, (q, ref) in enumerate(cases):
                if phase is False:
                    tally.queries += 1
                    tally.empty += not ref.rows and not ref.error
                    tally.errors += bool(ref.error)
                tally.runs += len(VARIANTS)
                ds = check_query(eg, q, ref)
                if ds and k not in found:
                    found[k] = ds[0]
                    tally.disagreements.append(ds[0])
                    if on_disagreement:
                        on_disagreement(ds[0], eg)
    return tally
