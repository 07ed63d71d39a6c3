"""Lists of nodes against lists of integers: a collected list of 20,000 nodes
unwound, indexed, sliced, tested with IN and read by the list functions row by
row, beside the same statement over the collected ids. A list's copies share
its items, so each of these is linear in the list's length and should cost
within a small factor of the integer list's time.

Run as a plain script with the module on the path:
    PYTHONPATH=build/rel/tavrisk-python python3 bench/entity_lists_bench.py
"""
import argparse
import time

import tavrisk

NODES = 20_000

# (name, tail after `MATCH (m:M) WITH <collect> AS ms`); the tail runs once
# with the nodes collected and once with their ids.
SHAPES = [
    ("UNWIND", "UNWIND ms AS x RETURN count(*)"),
    ("ms[i] per row", "UNWIND range(0, size(ms) - 1) AS i RETURN count(ms[i])"),
    ("ms[i..i+3] per row", "UNWIND range(0, size(ms) - 1) AS i RETURN sum(size(ms[i..i + 3]))"),
    ("x IN ms, 200 rows", "UNWIND ms[-200..] AS x WITH x, ms WHERE x IN ms RETURN count(*)"),
    ("size(ms) per row", "UNWIND ms AS x RETURN sum(size(ms))"),
    ("ms[0], last(ms) per row", "UNWIND ms AS x RETURN count(ms[0]) + count(last(ms))"),
    ("reverse, comprehension", "RETURN size(reverse(ms)) + size([x IN ms WHERE x IS NOT NULL | x])"),
    ("unwind, then collect", "UNWIND ms AS x WITH collect(x) AS back RETURN size(back)"),
]

# Statements over nodes alone, each beside the same answer without the list.
NODE_SHAPES = [
    ("UNWIND ms AS m MATCH (m)-->(t)", "MATCH (m:M) WITH collect(m) AS ms UNWIND ms AS m MATCH (m)-[:R]->(t) "
     "RETURN count(*)", "MATCH (m:M)-[:R]->(t) RETURN count(*)"),
    ("collect(DISTINCT m), UNWIND", "MATCH (m:M)-[:R]->(:T) WITH collect(DISTINCT m) AS ms UNWIND ms AS m "
     "RETURN count(*)", "MATCH (m:M)-[:R]->(:T) WITH DISTINCT m RETURN count(*)"),
]

ISSUE = "MATCH (m:M) WHERE m.id <= $n WITH collect(m) AS ms UNWIND ms AS m RETURN count(*)"


def graph():
    client = tavrisk.TavriskClient.embedded()
    client.query("UNWIND range(1, 100) AS i CREATE (:T {id: i})")
    client.query(f"UNWIND range(1, {NODES}) AS i CREATE (:M {{id: i}})")
    client.query("MATCH (m:M), (t:T) WHERE t.id = m.id % 100 + 1 CREATE (m)-[:R]->(t)")
    return client


def best_of(client, query, params=None, budget=1.0, most=5):
    """Best wall time in seconds, and the rows of the last run."""
    best, spent, runs, rows = float("inf"), 0.0, 0, None
    while runs < most and (runs == 0 or spent < budget):
        start = time.perf_counter()
        rows = client.query(query, params=params).records
        took = time.perf_counter() - start
        best, spent, runs = min(best, took), spent + took, runs + 1
    return best, rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--budget", type=float, default=1.0, help="seconds of repeats per statement")
    args = parser.parse_args()
    client = graph()

    print("| statement | list of 20,000 nodes | list of 20,000 ids | nodes / ids |")
    print("|---|---|---|---|")
    for name, tail in SHAPES:
        nodes, node_rows = best_of(client, f"MATCH (m:M) WITH collect(m) AS ms {tail}", budget=args.budget)
        ids, id_rows = best_of(client, f"MATCH (m:M) WITH collect(m.id) AS ms {tail}", budget=args.budget)
        assert node_rows == id_rows, (name, node_rows, id_rows)
        print(f"| {name} | {nodes * 1e3:.1f} ms | {ids * 1e3:.1f} ms | {nodes / ids:.2f} |")

    print()
    print("| statement over nodes | with the list | without | with / without |")
    print("|---|---|---|---|")
    for name, with_list, without in NODE_SHAPES:
        a, rows_a = best_of(client, with_list, budget=args.budget)
        b, rows_b = best_of(client, without, budget=args.budget)
        assert rows_a == rows_b, (name, rows_a, rows_b)
        print(f"| {name} | {a * 1e3:.1f} ms | {b * 1e3:.1f} ms | {a / b:.2f} |")

    print()
    print(f"`{ISSUE}`")
    print("| n | time |")
    print("|---|---|")
    for n in (2_500, 5_000, 10_000, 20_000):
        took, rows = best_of(client, ISSUE, params={"n": n}, budget=args.budget)
        assert rows[0][0] == n, rows
        print(f"| {n:,} | {took * 1e3:.1f} ms |")


if __name__ == "__main__":
    main()
