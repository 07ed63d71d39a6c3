"""Per-row expression cost: tavrisk beside Kùzu on 500,000 nodes, in ns a row.

Both databases hold the same nodes, made by the same statement:
`UNWIND range(1, N) AS i CREATE (:M {d: i * 1000, s: <one to three language codes>})`
(Kùzu's table also has the primary key `id` = i that it needs). Each case
groups by an expression, folds one, or filters on one, over every node; the
rows of both must be equal (compared as multisets). The time is the best of
`--runs` warm runs; the figure is that time divided by the node count. Both
run on one core: this process is pinned to one CPU (unless `--no-pin`) and
Kùzu's connection is held to one thread.

Kùzu spells some of the expressions otherwise: lists are indexed from 1,
`datetime({epochMillis: x}).month` is `date_part('month', epoch_ms(x))`,
`toString` is `to_string`, and a list comprehension with a filter is
`list_filter`. Its `any(l IN list WHERE ...)` takes no parameters and crashes
Kùzu 0.11.3 past 2,048 nodes, so Kùzu runs that case as `size(list_filter(...)) > 0`.

Usage: python3 bench/expression_bench.py [--nodes N] [--runs R] [--only PREFIX ...] [--tavrisk-only] [--no-pin]
Needs `pip install kuzu==0.11.3` unless `--tavrisk-only`; the tavrisk module on PYTHONPATH.
"""
import argparse
import collections
import os
import shutil
import tempfile
import time

import tavrisk

try:
    import kuzu
except ImportError:  # `--tavrisk-only` runs without it
    kuzu = None

# Boundaries of 12 classes of d over 500,000 nodes (d = 1,000 .. 500,000,000).
EDGES = [41_666_667 * (k + 1) for k in range(11)]
LANGS = "CASE i % 3 WHEN 0 THEN ['en'] WHEN 1 THEN ['de', 'en'] ELSE ['fr', 'es', 'it'] END"


def case_of(bound):
    """A CASE of 11 WHENs `m.d < bound(k) THEN k`, ELSE 11."""
    whens = " ".join(f"WHEN m.d < {bound(k)} THEN {k}" for k in range(11))
    return f"CASE {whens} ELSE 11 END"


# (name, tavrisk text, Kùzu text or None for the same, parameters)
CASES = [
    ("sum(m.d)", "MATCH (m:M) RETURN sum(m.d) AS s", None, {}),
    ("group m.d % 12", "MATCH (m:M) RETURN m.d % 12 AS k, count(*) AS c", None, {}),
    ("group m.d * 3 + 7 > 900000000", "MATCH (m:M) RETURN m.d * 3 + 7 > 900000000 AS k, count(*) AS c", None, {}),
    ("group CASE of 11 literals", f"MATCH (m:M) RETURN {case_of(lambda k: EDGES[k])} AS k, count(*) AS c", None, {}),
    ("group CASE of 11 $edges[k]", f"MATCH (m:M) RETURN {case_of(lambda k: f'$edges[{k}]')} AS k, count(*) AS c",
     f"MATCH (m:M) RETURN {case_of(lambda k: f'$edges[{k + 1}]')} AS k, count(*) AS c", {"edges": EDGES}),
    ("group datetime().month", "MATCH (m:M) RETURN datetime({epochMillis: m.d}).month AS k, count(*) AS c",
     "MATCH (m:M) RETURN date_part('month', epoch_ms(m.d)) AS k, count(*) AS c", {}),
    ("group datetime(d*60).month, .year",
     "MATCH (m:M) WITH datetime({epochMillis: m.d * 60}) AS t RETURN t.year AS y, t.month AS k, count(*) AS c",
     "MATCH (m:M) WITH epoch_ms(m.d * 60) AS t RETURN date_part('year', t) AS y, date_part('month', t) AS k, "
     "count(*) AS c", {}),
    ("min(toString(m.d))", "MATCH (m:M) RETURN min(toString(m.d)) AS s",
     "MATCH (m:M) RETURN min(to_string(m.d)) AS s", {}),
    ("sum(m.d % 7 * 2 - 1)", "MATCH (m:M) RETURN sum(m.d % 7 * 2 - 1) AS s", None, {}),
    ("WITH m.d / 1000 % 12 AS k", "MATCH (m:M) WITH m.d / 1000 % 12 AS k RETURN k, count(*) AS c", None, {}),
    ("filter $lang IN m.s", "MATCH (m:M) WHERE $lang IN m.s RETURN count(*) AS c", None, {"lang": "en"}),
    ("filter any(l IN m.s WHERE l = $lang)", "MATCH (m:M) WHERE any(l IN m.s WHERE l = $lang) RETURN count(*) AS c",
     "MATCH (m:M) WHERE size(list_filter(m.s, l -> l = 'en')) > 0 RETURN count(*) AS c", {"lang": "en"}),
    ("filter size([l IN m.s WHERE ...]) > 0",
     "MATCH (m:M) WHERE size([l IN m.s WHERE l STARTS WITH 'e']) > 0 RETURN count(*) AS c",
     "MATCH (m:M) WHERE size(list_filter(m.s, l -> starts_with(l, 'e'))) > 0 RETURN count(*) AS c", {}),
]


def best(runs, fn):
    out = None
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        out = fn()
        times.append(time.perf_counter() - start)
    return min(times), out


def normal(rows):
    """Rows as a multiset, numbers by value (Kùzu sums to a Decimal)."""
    def cell(v):
        if isinstance(v, bool) or v is None or isinstance(v, str):
            return v
        try:
            f = float(v)
            return int(f) if f == int(f) else f
        except (TypeError, ValueError):
            return v
    return collections.Counter(tuple(cell(v) for v in r) for r in rows)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--nodes", type=int, default=500_000)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--only", nargs="*", default=[])
    ap.add_argument("--tavrisk-only", action="store_true")
    ap.add_argument("--no-pin", action="store_true")
    args = ap.parse_args()
    if not args.no_pin:
        os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[-1]})
    create = f"UNWIND range(1, {args.nodes}) AS i CREATE (:M {{d: i * 1000, s: {LANGS}}})"

    t = tavrisk.TavriskClient.embedded()
    t.query(create)
    conn = None
    directory = None
    if not args.tavrisk_only:
        if kuzu is None:
            raise SystemExit("kuzu is not installed (pip install kuzu==0.11.3), or pass --tavrisk-only")
        directory = tempfile.mkdtemp(prefix="expression_bench_")
        db = kuzu.Database(os.path.join(directory, "db"))
        conn = kuzu.Connection(db, num_threads=1)
        conn.execute("CREATE NODE TABLE M(id INT64, d INT64, s STRING[], PRIMARY KEY(id))")
        conn.execute(f"UNWIND range(1, {args.nodes}) AS i CREATE (:M {{id: i, d: i * 1000, s: {LANGS}}})")

    def t_rows(text, params):
        result = t.query_readonly(text, params=params) if params else t.query_readonly(text)
        return [tuple(r) for r in result.records]

    def k_rows(text, params):
        res = conn.execute(text, parameters=params) if params else conn.execute(text)
        out = []
        while res.has_next():
            out.append(tuple(res.get_next()))
        return out

    print(f"{args.nodes:,} nodes, best of {args.runs} runs, ns a row; one core; load {os.getloadavg()[0]:.1f}")
    print(f"| expression | tavrisk ns/row | Kùzu ns/row | ratio |")
    print(f"|---|---|---|---|")
    faults = 0
    try:
        for name, text, ktext, params in CASES:
            if args.only and not any(name.startswith(p) for p in args.only):
                continue
            ours, rows = best(args.runs, lambda: t_rows(text, params))
            ns = ours * 1e9 / args.nodes
            if conn is None:
                print(f"| `{name}` | {ns:,.0f} | | |")
                continue
            kt = ktext or text
            kparams = {k: v for k, v in params.items() if "$" + k in kt}
            theirs, krows = best(args.runs, lambda: k_rows(kt, kparams))
            kns = theirs * 1e9 / args.nodes
            same = normal(rows) == normal(krows)
            faults += not same
            print(f"| `{name}` | {ns:,.0f} | {kns:,.0f} | {ns / kns:.2f}x{'' if same else ' ROWS DIFFER'} |")
            if not same:
                print(f"  tavrisk {sorted(normal(rows).items())[:6]}\n  Kùzu    {sorted(normal(krows).items())[:6]}")
    finally:
        if directory:
            shutil.rmtree(directory, ignore_errors=True)
    if faults:
        raise SystemExit(f"{faults} case(s) whose rows differ")


if __name__ == "__main__":
    main()
