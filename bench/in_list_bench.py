"""IN a list built at run time beside IN the same list as a parameter.

Part one, 500,000 `:M {d}` nodes (d = i * 1000): a list collected by an earlier WITH tested with IN and
NOT IN on every node, beside the same values passed as `$xs`; the same with an index on :M(d), where the
WITH's list is looked up in the index item by item as the parameter's is; and a collected list of nodes
tested with IN on every node. The rows must be equal; the ratio is collected / parameter.

Part two, the SNB-shaped graph of ../shared/datagen/snb.py (loaded as bench/wordings.py loads it): the
KNOWS relationships among a person's friends, their ids collected first (`WITH collect(f.id) AS ids
MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.id IN ids AND b.id IN ids`), and messages whose creator is
not among the friends of friends (NOT IN a collected list of some thousand ids), beside Kùzu 0.11.3 at one
thread (skipped with --tavrisk-only).

Usage: PYTHONPATH=build/rel/tavrisk-python python3 bench/in_list_bench.py [--part 1|2|both]
           [--runs N] [--snb-persons N] [--snb-messages N] [--tavrisk-only]
"""
import argparse
import os
import sys
import tempfile
import time

import tavrisk

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

NODES = 500_000
CUT = 2_000_000  # d < CUT: 1,999 values


def best_of(run, runs):
    """One untimed run, then the best of `runs`; a first run past 20 s is the figure itself."""
    start = time.perf_counter()
    out = run()
    first = time.perf_counter() - start
    if first > 20:
        return first, out
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        out = run()
        best = min(best, time.perf_counter() - start)
    return best, out


def fmt(s):
    return f"{s * 1e3:,.1f} ms" if s < 10 else f"{s:,.1f} s"


def part_one(runs):
    client = tavrisk.TavriskClient.embedded()
    client.query(f"UNWIND range(1, {NODES}) AS i CREATE (:M {{d: i * 1000}})")
    xs = [i * 1000 for i in range(1, CUT // 1000)]
    collected = f"MATCH (x:M) WHERE x.d < {CUT} WITH collect(x.d) AS xs "
    shapes = [
        ("m.d IN xs", collected + "MATCH (m:M) WHERE m.d IN xs RETURN count(*)",
         "MATCH (m:M) WHERE m.d IN $xs RETURN count(*)"),
        ("NOT m.d IN xs", collected + "MATCH (m:M) WHERE NOT m.d IN xs RETURN count(*)",
         "MATCH (m:M) WHERE NOT m.d IN $xs RETURN count(*)"),
        ("m.d IN xs, WITH m", collected + "MATCH (m:M) WITH m, xs WHERE m.d IN xs RETURN count(*)",
         "MATCH (m:M) WITH m WHERE m.d IN $xs RETURN count(*)"),
        ("m.d IN xs in RETURN", collected + "MATCH (m:M) RETURN sum(CASE WHEN m.d IN xs THEN 1 ELSE 0 END)",
         "MATCH (m:M) RETURN sum(CASE WHEN m.d IN $xs THEN 1 ELSE 0 END)"),
    ]
    print(f"{NODES:,} :M nodes; the list holds {len(xs):,} values")
    print()
    print("| statement | collected list | $xs | collected / $xs |")
    print("|---|---|---|---|")

    def row(name, a_text, b_text):
        a, rows_a = best_of(lambda: client.query(a_text).records, runs)
        b, rows_b = best_of(lambda: client.query(b_text, params={"xs": xs}).records, runs)
        assert rows_a == rows_b, (name, rows_a, rows_b)
        print(f"| {name} | {fmt(a)} | {fmt(b)} | {a / b:.2f} |", flush=True)

    for name, a_text, b_text in shapes:
        row(name, a_text, b_text)
    # A list of nodes: the same nodes as a parameter is no value a statement can pass, so the
    # collected ids stand beside it.
    a_text = collected.replace("collect(x.d)", "collect(x)") + "MATCH (m:M) WHERE m IN xs RETURN count(*)"
    a, rows_a = best_of(lambda: client.query(a_text).records, runs)
    b, rows_b = best_of(lambda: client.query(shapes[0][1]).records, runs)
    assert rows_a == rows_b, (rows_a, rows_b)
    print(f"| m IN collect(x) (nodes; beside: the values collected) | {fmt(a)} | {fmt(b)} | {a / b:.2f} |")

    client.query("CREATE INDEX ON :M(d)")
    print()
    print("With an index on :M(d):")
    print()
    print("| statement | collected list | $xs | collected / $xs |")
    print("|---|---|---|---|")
    row("m.d IN xs", shapes[0][1], shapes[0][2])
    row("m.d IN xs, two lists", collected + "MATCH (y:M) WHERE y.d < 4000 WITH xs, collect(y.d) AS ys "
        "MATCH (m:M) WHERE m.d IN xs AND m.d IN ys RETURN count(*)",
        "MATCH (m:M) WHERE m.d IN $xs AND m.d IN [1000, 2000, 3000] RETURN count(*)")


def part_two(runs, args):
    import wordings
    g, nodes, rels, kuzu_nodes, kuzu_rels = wordings.snb_data(args.snb_persons, args.snb_messages)
    k = wordings.pick_snb_params(g)
    client = tavrisk.TavriskClient.embedded()
    wordings.load_tavrisk(client, nodes, rels)
    conn = None
    if not args.tavrisk_only:
        tmp = tempfile.TemporaryDirectory()
        conn, _, _ = wordings.load_kuzu(tmp.name, 1, wordings.SNB_DDL, kuzu_nodes, kuzu_rels)
    params = {"pid": k["person"]}
    friends = "MATCH (p:Person {id: $pid})-[:KNOWS]-(f:Person) WITH collect(f.id) AS ids "
    # The friends of friends (the person left out: Kùzu's hops may come back to it).
    fof = ("MATCH (p:Person {id: $pid})-[:KNOWS]-(:Person)-[:KNOWS]-(f:Person) WHERE f.id <> $pid "
           "WITH collect(DISTINCT f.id) AS ids ")
    statements = [
        ("KNOWS among friends, collected ids",
         friends + "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.id IN ids AND b.id IN ids RETURN count(*)",
         None),
        ("KNOWS among friends, WITH ids, a's list",
         friends + "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.id IN ids WITH b, ids WHERE b.id IN ids "
         "RETURN count(*)", None),
        ("KNOWS among friends, collected nodes",
         "MATCH (p:Person {id: $pid})-[:KNOWS]-(f:Person) WITH collect(f) AS fs "
         "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a IN fs AND b IN fs RETURN count(*)",
         # Kùzu tests IN on values: the friends' ids.
         friends + "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.id IN ids AND b.id IN ids RETURN count(*)"),
        ("messages by others than friends of friends (NOT IN)",
         fof + "MATCH (m:Post)-[:HAS_CREATOR]->(c:Person) WHERE NOT c.id IN ids RETURN count(m)", None),
        ("friends of friends' posts (IN)",
         fof + "MATCH (m:Post)-[:HAS_CREATOR]->(c:Person) WHERE c.id IN ids RETURN count(m)", None),
    ]
    print()
    print(f"SNB-shaped graph: {args.snb_persons:,} persons, {args.snb_messages:,} messages; person {k['person']}")
    sizes = [client.query(w + "RETURN size(ids)", params=params).records[0][0] for w in (friends, fof)]
    print(f"{sizes[0]:,} friends, {sizes[1]:,} friends of friends")
    print()
    print("| statement | tavrisk | Kùzu (1 thread) | tavrisk / Kùzu |")
    print("|---|---|---|---|")
    for name, text, kuzu_text in statements:
        t, rows = best_of(lambda: client.query(text, params=params).records, runs)
        if conn is None:
            print(f"| {name} | {fmt(t)} | | |", flush=True)
            continue
        kt = wordings.snb_kuzu_text(kuzu_text or text)
        ks, krows = best_of(lambda: conn.execute(kt, params).get_all(), runs)
        assert [list(r) for r in rows] == [list(r) for r in krows], (name, rows, krows)
        print(f"| {name} | {fmt(t)} | {fmt(ks)} | {t / ks:.2f} |", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--part", choices=["1", "2", "both"], default="both")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--snb-persons", type=int, default=10_000)
    ap.add_argument("--snb-messages", type=int, default=500_000)
    ap.add_argument("--tavrisk-only", action="store_true")
    args = ap.parse_args()
    if args.part in ("1", "both"):
        part_one(args.runs)
    if args.part in ("2", "both"):
        part_two(args.runs, args)


if __name__ == "__main__":
    main()
