"""Checks that need no reference: rewrites that must not change the engine's
answer, and relations between answers.

- ternary split: the counts under WHERE p, WHERE NOT p and WHERE p IS NULL add
  up to the count without the WHERE (p never reads a hop's list, so it has one
  value per row);
- WITH * inserted between two clause groups;
- a path written in reverse;
- an inline property map moved into the WHERE;
- the query behind an opening WITH of literals nothing reads;
- count(DISTINCT x) against size(collect(DISTINCT x)), row by row;
- two embedded databases in one process, used in turn, each answering as it
  does alone;
- a node deleted by the statement converts alike wherever it stands (as the
  value itself, in a list, in a map, collected), a label test on it behaves as
  labels() does, and elementId() as id() does.

Each check returns a list of Finding; empty when the engine passes.
"""
import copy
import json
import os
import random
import subprocess
import sys

import tavrisk

from .compare import KNOWN_CHECK_FAULTS, EngineGraph, graph_native, known_fault, reference_or_none
from .evaluator import unbound_names
from .generator import QueryGen, gen_graph, generate, validate
from .query_ast import (Agg, Bin, Func, Item, Lit, Path, Projection, Prop, Query, Section, Un, Var, free_vars,
                        render, render_graph)
from .values import show


class Finding:
    def __init__(self, check, what, graph, statements, outcomes, fault=None):
        self.check = check
        self.fault = fault if fault is not None else KNOWN_CHECK_FAULTS.get(check)
        self.what = what
        self.graph = graph
        self.statements = statements  # texts (with params where lifted)
        self.outcomes = outcomes  # what each gave

    def shape(self):
        return self.fault or "new: " + self.check

    def repro(self):
        lines = [f"-- {self.fault or 'NEW'}: {self.check}: {self.what}"]
        create = render_graph(self.graph) if self.graph is not None else None
        if create:
            lines.append(create)
        for s, o in zip(self.statements, self.outcomes):
            lines.append(s)
            lines.append(f"   -> {o}")
        return "\n".join(lines)


def rows_of(eg, q, native=False):
    """The engine's rows of q as a sorted list of canonical rows, or the error."""
    text, params = render(q)
    got = eg.run(text, params, native)
    if got[0] == "error":
        return text, got
    types = q.ret_types or [None] * len(got[0])
    return text, sorted((tuple(eg.cell(v, t) for v, t in zip(row, types)) for row in got[1]), key=repr)


def unpaged(q):
    return q.ret.skip is None and q.ret.limit is None


def count_query(sections):
    q = Query(sections, Projection([Item(Agg("count", None), "c")]))
    q.ret_types = ["int"]
    return q


def classify(graph, queries):
    """The known fault that may explain a finding about these queries."""
    for q in queries:
        ref = reference_or_none(graph, q)
        fault = known_fault(q, ref.features if ref else set())
        if fault:
            return fault
    return None


# ---------------------------------------------------------------- rewrites

def with_star(q, rng):
    """q with WITH * before one of its clause groups (not the very first)."""
    spots = [(si, gi) for si, s in enumerate(q.sections) for gi in range(len(s.groups)) if si or gi]
    if not spots:
        return None
    si, gi = rng.choice(spots)
    r = copy.deepcopy(q)
    s = r.sections[si]
    r.sections.insert(si + 1, Section(Projection([], star=True), None, s.groups[gi:]))
    s.groups = s.groups[:gi]
    return r if not validate(r) else None


def reversed_path(q, rng):
    spots = [(si, gi, ci, pi) for si, s in enumerate(q.sections) for gi, g in enumerate(s.groups)
             for ci, c in enumerate(g.clauses) for pi, p in enumerate(c.paths) if p.rels]
    if not spots:
        return None
    si, gi, ci, pi = rng.choice(spots)
    r = copy.deepcopy(q)
    p = r.sections[si].groups[gi].clauses[ci].paths[pi]
    flip = {"->": "<-", "<-": "->", "-": "-"}
    rels = []
    for rel in reversed(p.rels):
        rel = copy.deepcopy(rel)
        rel.direction = flip[rel.direction]
        rels.append(rel)
    r.sections[si].groups[gi].clauses[ci].paths[pi] = Path(list(reversed(p.nodes)), rels, p.var)
    return r if not validate(r) else None


def map_to_where(q, rng, fresh):
    """q with one inline property map of a node or a single-length
    relationship written as WHERE equalities instead."""
    spots = []
    for si, s in enumerate(q.sections):
        for gi, g in enumerate(s.groups):
            for ci, c in enumerate(g.clauses):
                for pi, p in enumerate(c.paths):
                    for ni, n in enumerate(p.nodes):
                        if n.props:
                            spots.append((si, gi, ci, pi, "n", ni))
                    for ri, rel in enumerate(p.rels):
                        if rel.props and rel.length is None:
                            spots.append((si, gi, ci, pi, "r", ri))
    if not spots:
        return None
    si, gi, ci, pi, what, k = rng.choice(spots)
    r = copy.deepcopy(q)
    g = r.sections[si].groups[gi]
    p = g.clauses[ci].paths[pi]
    el = p.nodes[k] if what == "n" else p.rels[k]
    if not el.var:
        el.var = fresh()
    conj = [Bin("=", Prop(el.var, key), Lit(v)) for key, v in el.props]
    el.props = ()
    g.where = g.where + conj
    return r if not validate(r) else None


def opened_by_with(eg, q, fresh):
    """q's text behind a WITH of literals nothing reads, which gives one row:
    the engine plans such a statement from its clause list, or as the
    statement without the WITH once it sees the WITH binds nothing the rest
    reads. None where a star would carry the names on."""
    if q.ret.star or any(s.with_ is not None and s.with_.star for s in q.sections):
        return None
    text, params = render(q)
    a, b = fresh(), fresh()
    text = f"WITH 1 AS {a}, 'w' AS {b} {text}"
    got = eg.run(text, params, False)
    if got[0] == "error":
        return text, got
    types = q.ret_types or [None] * len(got[0])
    return text, sorted((tuple(eg.cell(v, t) for v, t in zip(row, types)) for row in got[1]), key=repr)


def check_rewrites(eg, q, rng, fresh):
    """WITH *, reversed path, moved map and an opening WITH of literals: each
    rewrite gives q's rows."""
    if not unpaged(q):
        return []
    out = []
    base_text, base = rows_of(eg, q)
    opened = opened_by_with(eg, q, fresh)
    if opened is not None and opened[1] != base:
        out.append(Finding("opened by a WITH of literals", "the rewrite changed the rows", eg.graph,
                           [base_text, opened[0]], [short(base), short(opened[1])], classify(eg.graph, [q])))
    for name, rewrite in (("WITH * inserted", lambda: with_star(q, rng)),
                          ("path reversed", lambda: reversed_path(q, rng)),
                          ("inline map moved into WHERE", lambda: map_to_where(q, rng, fresh))):
        r = rewrite()
        if r is None:
            continue
        text, got = rows_of(eg, r)
        if got != base:
            out.append(Finding(name, "the rewrite changed the rows", eg.graph, [base_text, text],
                               [short(base), short(got)], classify(eg.graph, [q, r])))
    return out


def short(outcome, limit=12):
    if isinstance(outcome, tuple) and outcome and outcome[0] == "error":
        return "error " + outcome[1]
    rows = [" | ".join(show(c) for c in row) for row in outcome]
    more = f" ... ({len(rows)} rows)" if len(rows) > limit else ""
    return "[" + "; ".join(rows[:limit]) + "]" + more


# ---------------------------------------------------------------- relations

def check_ternary(eg, q, rng):
    """count(p) + count(NOT p) + count(p IS NULL) = count(*) over the leading
    plain clauses of q."""
    lead = q.sections[0]
    groups = [copy.deepcopy(g) for g in lead.groups if not g.clauses[0].optional]
    if not groups:
        return []
    gen = QueryGen(rng, eg.graph)
    scope = {}
    for g in groups:
        for c in g.clauses:
            for p in c.paths:
                for n in p.nodes:
                    if n.var:
                        scope[n.var] = ("node", False)
                for r in p.rels:
                    if r.var:
                        scope[r.var] = ("hop" if r.length is not None else "rel", False)
    pool = {v: t for v, t in scope.items() if t[0] != "hop"}
    pred = None
    for _ in range(5):
        pred = gen.pred(pool, [], 2)
        if pred is not None and free_vars(pred):
            break
    if pred is None or not free_vars(pred):
        return []
    as_with = rng.random() < 0.5

    def variant(p):
        gs = copy.deepcopy(groups)
        if p is None:
            return count_query([Section(None, None, gs)])
        if as_with:
            return count_query([Section(None, None, gs), Section(Projection([], star=True, where=[p]), None, [])])
        gs[-1].where = gs[-1].where + [p]
        return count_query([Section(None, None, gs)])

    qs = [variant(None), variant(pred), variant(Un("NOT", pred)), variant(Un("IS NULL", pred))]
    # The leading clauses alone may read a name only what came before them
    # (an UNWIND, a WITH) bound.
    if any(validate(x) for x in qs[1:]) or any(unbound_names(x) for x in qs):
        return []
    texts, counts = [], []
    for x in qs:
        text, got = rows_of(eg, x)
        texts.append(text)
        counts.append(got)
    if any(isinstance(c, tuple) for c in counts):
        return [Finding("ternary split", "a statement failed", eg.graph, texts, [short(c) for c in counts],
                        classify(eg.graph, qs))]
    n = [c[0][0][1] for c in counts]
    if n[1] + n[2] + n[3] != n[0]:
        return [Finding("ternary split", f"{n[1]} + {n[2]} + {n[3]} != {n[0]}", eg.graph, texts,
                        [str(x) for x in n], classify(eg.graph, qs))]
    return []


def check_distinct_counts(eg, q, rng):
    """count(DISTINCT x) = size(collect(DISTINCT x)) in every group."""
    gen = QueryGen(rng, eg.graph)
    scope = final_scope(q)
    pool = {v: t for v, t in scope.items() if t[0] != "hop" and not t[0].startswith("bag")}
    if not pool:
        return []
    e, t = gen.item_expr(pool)
    if e is None:
        return []
    keys = []
    for v in list(pool)[:rng.choice([0, 0, 1])]:
        keys.append(Item(Var(v), v))
    r = copy.deepcopy(q)
    r.ret = Projection(keys + [Item(Agg("count", e, True), "cnt"),
                               Item(Func("size", (Agg("collect", e, True),)), "sz")])
    r.ret_types = [pool[k.alias][0] for k in keys] + ["int", "int"]
    if validate(r):
        return []
    text, got = rows_of(eg, r)
    if isinstance(got, tuple):
        return [Finding("count(DISTINCT) against size(collect(DISTINCT))", "the statement failed", eg.graph,
                        [text], [short(got)], classify(eg.graph, [r]))]
    bad = [row for row in got if row[-1] != row[-2]]
    if bad:
        return [Finding("count(DISTINCT) against size(collect(DISTINCT))", "they differ", eg.graph, [text],
                        [short(bad)], classify(eg.graph, [r]))]
    return []


def final_scope(q):
    """The variables the RETURN of q may read, with their kinds."""
    scope = {}
    for s in q.sections:
        if s.with_ is not None and not s.with_.star:
            new = {}
            for it in s.with_.items:
                if isinstance(it.expr, Var) and it.expr.name in scope:
                    new[it.alias] = scope[it.expr.name]
                elif isinstance(it.expr, Agg) and it.expr.name == "collect":
                    new[it.alias] = ("bag:?", False)
                else:
                    new[it.alias] = ("value", True)
            scope = new
        if s.unwind is not None:
            scope[s.unwind.var] = ("value", True)
        for g in s.groups:
            for c in g.clauses:
                for p in c.paths:
                    for n in p.nodes:
                        if n.var and n.var not in scope:
                            scope[n.var] = ("node", c.optional)
                    for r in p.rels:
                        if r.var and r.var not in scope:
                            scope[r.var] = ("hop" if r.length is not None else "rel", c.optional)
    return scope


# ---------------------------------------------------------------- two databases

TEMPLATES = [
    "MATCH (x) RETURN [(x)-[r]->(y) | type(r)] AS t",
    "MATCH (x) WHERE EXISTS { MATCH (x)-[r:R]->(y) } RETURN count(*) AS c",
    "MATCH (x) WHERE EXISTS { MATCH (x)-[r]->(y) WHERE type(r) = 'R' } RETURN count(*) AS c",
    "MATCH (x) WHERE EXISTS { MATCH (x)-[r:T]->(y) } RETURN count(*) AS c",
    "MATCH ()-[r]->() RETURN type(r) AS t, count(*) AS c",
    "MATCH (x)-[r:S|T]->(y) RETURN count(*) AS c",
    "MATCH (x) RETURN size([(x)-[:R]-(y) | y]) AS k",
]


def plain_rows(client, text):
    with graph_native(False):
        try:
            r = client.query_readonly(text)
        except Exception as e:
            return "error " + str(e)
    return sorted(repr(row) for row in r.records)


def alone_main():
    """In a process of its own: builds one database from stdin's CREATE and
    prints what each statement gives (see `alone`)."""
    job = json.load(sys.stdin)
    client = tavrisk.TavriskClient.embedded()
    if job["create"]:
        client.query(job["create"])
    json.dump([plain_rows(client, t) for t in job["statements"]], sys.stdout)


def alone(graph, statements):
    """What each statement gives on the graph in a process that has never
    held another database: names and caches of other databases in this
    process cannot reach it."""
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    code = f"import sys; sys.path.insert(0, {here!r}); from reference.metamorphic import alone_main; alone_main()"
    env = dict(os.environ)
    env.pop("TAVRISK_GRAPH_NATIVE", None)
    done = subprocess.run([sys.executable, "-c", code], input=json.dumps(
        {"create": render_graph(graph), "statements": statements}), capture_output=True, text=True, env=env,
        timeout=300)
    if done.returncode != 0:
        # The process died (a signal gives a negative code): the crash is the finding.
        return None, f"the process ended with code {done.returncode}: {done.stderr[-1500:]}"
    return json.loads(done.stdout), None


def check_two_databases(rng, graphs=(None, None), queries=6):
    """Two embedded databases used in turn answer as each does alone."""
    g1 = graphs[0] or gen_graph(rng)
    g2 = graphs[1] or gen_graph(rng)

    def statements(g):
        out = []
        for _ in range(queries):
            q = generate(rng, g)
            # What the reference finds too big could outgrow the machine.
            if unpaged(q) and reference_or_none(g, q) is not None:
                out.append(render(q)[0])
        return out + TEMPLATES

    qs1, qs2 = statements(g1), statements(g2)
    expected = []
    for g, qs in ((g1, qs1), (g2, qs2)):
        rows, crash = alone(g, qs)
        if crash:
            return [Finding("a database alone in its process", crash, g, qs, [""] * len(qs))]
        expected.append(rows)
    # The first database is built and asked first, then the second is built,
    # then both are asked in turn.
    first = EngineGraph(g1)
    results = [[None] * len(qs1), [None] * len(qs2)]
    results[0][0] = plain_rows(first.client, qs1[0])
    dbs = [first, EngineGraph(g2)]
    for k in range(max(len(qs1), len(qs2))):
        for which, qs in ((1, qs2), (0, qs1)):
            if k < len(qs) and results[which][k] is None:
                results[which][k] = plain_rows(dbs[which].client, qs[k])
    out = []
    for which, (g, qs) in enumerate(((g1, qs1), (g2, qs2))):
        for k, text in enumerate(qs):
            if results[which][k] != expected[which][k]:
                out.append(Finding("two databases in one process",
                                   f"database {which + 1} answers differently beside the other", g,
                                   [f"-- the other database: {render_graph((g2, g1)[which])}", text],
                                   ["", f"alone {expected[which][k]}, beside the other {results[which][k]}"]))
    return out


# ---------------------------------------------------------------- deleted nodes

DELETED_FORMS = [
    ("value", "RETURN n AS x"),
    ("value", "RETURN [n] AS x"),
    ("value", "RETURN {k: n} AS x"),
    ("value", "RETURN collect(n) AS x"),
    ("label", "RETURN labels(n) AS x"),
    ("label", "RETURN n:{L} AS x"),
    ("label", "WITH n WHERE n:{L} RETURN count(*) AS x"),
    ("id", "RETURN id(n) AS x"),
    ("id", "RETURN elementId(n) AS x"),
]


def check_deleted(rng, graph=None):
    """A node the statement deleted is one thing in every position: the forms
    of one family all fail, or all answer."""
    g = graph or gen_graph(rng)
    present = sorted({l for ls in g.labels for l in ls})
    if not present:
        return []
    label = rng.choice(present)
    outcomes = {}
    for family, form in DELETED_FORMS:
        text = f"MATCH (n:{label}) DETACH DELETE n " + form.replace("{L}", label)
        eg = EngineGraph(g)
        try:
            r = eg.client.query(text)
            outcomes[text] = (family, "answers " + repr(r.records)[:120])
        except Exception as e:
            outcomes[text] = (family, "fails " + str(e)[:120])
    out = []
    for family in ("value", "label", "id"):
        items = [(t, o) for t, (f, o) in outcomes.items() if f == family]
        kinds = {o.split()[0] for _, o in items}
        if len(kinds) > 1:
            out.append(Finding("a deleted node in every position", f"the {family} forms disagree", g,
                               [t for t, _ in items], [o for _, o in items]))
    return out


def run_checks(seed, graphs, queries_per_graph, tally=None):
    """All the checks over random graphs and queries from one seed; the findings."""
    rng = random.Random(seed)
    findings = []
    counter = [0]

    def fresh():
        counter[0] += 1
        return f"m{counter[0]}"

    for gi in range(graphs):
        graph = gen_graph(rng)
        eg = EngineGraph(graph)
        for _ in range(queries_per_graph):
            q = generate(rng, graph)
            if reference_or_none(graph, q) is None:
                continue  # too big to enumerate: it could outgrow the machine on the engine too
            if unbound_names(q):
                continue  # its answer is the error, which the comparison with the reference checks
            findings += check_rewrites(eg, q, rng, fresh)
            findings += check_ternary(eg, q, rng)
            findings += check_distinct_counts(eg, q, rng)
        if gi % 4 == 0:
            findings += check_two_databases(rng)
            findings += check_deleted(rng)
    return findings
