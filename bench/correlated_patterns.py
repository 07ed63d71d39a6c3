"""Correlated patterns and closed cycles on the SNB-shaped graph: tavrisk beside Kùzu 0.11.3 at one thread.

A pattern tested per row (EXISTS, NOT EXISTS, a pattern predicate) whose far end is fixed by an id, and a
cycle whose last relationship joins two nodes already bound, each in the wordings users write them. Every
wording runs in tavrisk under both planners (anchor, then graph-native) and in Kùzu; rows are compared (as
multisets) across the wordings of a question and with Kùzu. Times are the best of `--runs` warm runs after
one untimed run.

Usage: python3 bench/correlated_patterns.py [--quick] [--runs N] [--only SUBSTRING ...] [--explain]
                                            [--tavrisk-only]
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wordings as fam  # noqa: E402


def questions(k):
    p = {"pid": k["person"]}
    cls = {"cls": "MusicalArtist"}
    friend_forums = "(fo)-[:HAS_MEMBER]->(:Person)-[:KNOWS]-(:Person {id: $pid})"
    likers = "(p)-[:LIKES]->(:Post)-[:HAS_CREATOR]->(:Person)-[:KNOWS]-(:Person {id: $pid})"
    tagged = "(m)-[:HAS_TAG]->(:Tag)-[:HAS_TYPE]->(:TagClass {name: $cls})"
    return {
        "forums of a friend": [
            ("EXISTS", f"MATCH (fo:Forum) WHERE EXISTS {{ MATCH {friend_forums} }} RETURN count(fo)", p, None),
            ("pattern predicate", f"MATCH (fo:Forum) WHERE {friend_forums} RETURN count(fo)", p,
             f"MATCH (fo:Forum) WHERE EXISTS {{ MATCH {friend_forums} }} RETURN count(fo)"),
            ("literal id", f"MATCH (fo:Forum) WHERE EXISTS {{ MATCH {friend_forums.replace('$pid', str(k['person']))} }} "
             "RETURN count(fo)", {}, None),
            ("MATCH + DISTINCT", "MATCH (fo:Forum)-[:HAS_MEMBER]->(:Person)-[:KNOWS]-(:Person {id: $pid}) "
             "RETURN count(DISTINCT fo)", p, None),
            ("comprehension size", f"MATCH (fo:Forum) WHERE size([{friend_forums} | 1]) > 0 RETURN count(fo)", p,
             f"MATCH (fo:Forum) WHERE EXISTS {{ MATCH {friend_forums} }} RETURN count(fo)"),
        ],
        "forums of no friend": [
            ("NOT EXISTS", f"MATCH (fo:Forum) WHERE NOT EXISTS {{ MATCH {friend_forums} }} RETURN count(fo)", p, None),
            ("NOT pattern", f"MATCH (fo:Forum) WHERE NOT {friend_forums} RETURN count(fo)", p,
             f"MATCH (fo:Forum) WHERE NOT EXISTS {{ MATCH {friend_forums} }} RETURN count(fo)"),
            ("comprehension size 0", f"MATCH (fo:Forum) WHERE size([{friend_forums} | 1]) = 0 RETURN count(fo)", p,
             f"MATCH (fo:Forum) WHERE NOT EXISTS {{ MATCH {friend_forums} }} RETURN count(fo)"),
        ],
        "likers of friends' posts": [
            ("EXISTS", f"MATCH (p:Person) WHERE EXISTS {{ MATCH {likers} }} RETURN count(p)", p, None),
            ("pattern predicate", f"MATCH (p:Person) WHERE {likers} RETURN count(p)", p,
             f"MATCH (p:Person) WHERE EXISTS {{ MATCH {likers} }} RETURN count(p)"),
        ],
        "posts under a tag class": [
            ("EXISTS", f"MATCH (m:Post) WHERE EXISTS {{ MATCH {tagged} }} RETURN count(m)", cls, None),
            ("pattern predicate", f"MATCH (m:Post) WHERE {tagged} RETURN count(m)", cls,
             f"MATCH (m:Post) WHERE EXISTS {{ MATCH {tagged} }} RETURN count(m)"),
        ],
        "latest post per forum": [
            ("NOT EXISTS, reversed", "MATCH (f:Forum)-[:CONTAINER_OF]->(p:Post) WHERE NOT EXISTS { MATCH "
             "(f)-[:CONTAINER_OF]->(q:Post) WHERE p.creationDate < q.creationDate } RETURN count(*) AS n, "
             "sum(p.creationDate % 1000) AS s", {}, None),
            ("NOT EXISTS a later one", "MATCH (f:Forum)-[:CONTAINER_OF]->(p:Post) WHERE NOT EXISTS { MATCH "
             "(f)-[:CONTAINER_OF]->(q:Post) WHERE q.creationDate > p.creationDate } RETURN count(*) AS n, "
             "sum(p.creationDate % 1000) AS s", {}, None),
            ("max then MATCH again", "MATCH (f:Forum)-[:CONTAINER_OF]->(q:Post) WITH f, max(q.creationDate) AS last "
             "MATCH (f)-[:CONTAINER_OF]->(p:Post) WHERE p.creationDate = last RETURN count(*) AS n, "
             "sum(p.creationDate % 1000) AS s", {}, None),
        ],
        "triangles around a person": [
            ("one cycle", "MATCH (a:Person {id: $pid})-[:KNOWS]-(b:Person)-[:KNOWS]-(c:Person)-[:KNOWS]-(a) "
             "RETURN count(*)", p, None),
            ("three comma paths", "MATCH (a:Person {id: $pid})-[:KNOWS]-(b:Person), (b)-[:KNOWS]-(c:Person), "
             "(c)-[:KNOWS]-(a) RETURN count(*)", p, None),
            ("two MATCH", "MATCH (a:Person {id: $pid})-[:KNOWS]-(b:Person)-[:KNOWS]-(c:Person) "
             "MATCH (c)-[:KNOWS]-(a) RETURN count(*)", p, None),
            ("predicate", "MATCH (a:Person {id: $pid})-[:KNOWS]-(b:Person)-[:KNOWS]-(c:Person) "
             "WHERE (c)-[:KNOWS]-(a) RETURN count(*)", p,
             "MATCH (a:Person {id: $pid})-[:KNOWS]-(b:Person)-[:KNOWS]-(c:Person) "
             "WHERE EXISTS { MATCH (c)-[:KNOWS]-(a) } RETURN count(*)"),
        ],
        "mutual likes": [
            ("one cycle", "MATCH (a:Person {id: $pid})-[:LIKES]->(:Message)-[:HAS_CREATOR]->(b:Person)"
             "-[:LIKES]->(:Message)-[:HAS_CREATOR]->(a) RETURN count(DISTINCT b)", p, None),
            ("two MATCH", "MATCH (a:Person {id: $pid})-[:LIKES]->(:Message)-[:HAS_CREATOR]->(b:Person) "
             "MATCH (b)-[:LIKES]->(:Message)-[:HAS_CREATOR]->(a) RETURN count(DISTINCT b)", p, None),
            ("comma paths", "MATCH (a:Person {id: $pid})-[:LIKES]->(:Message)-[:HAS_CREATOR]->(b:Person), "
             "(b)-[:LIKES]->(:Message)-[:HAS_CREATOR]->(a) RETURN count(DISTINCT b)", p, None),
        ],
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true", help="a small graph (500 persons, 20,000 messages)")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--only", nargs="*", default=None, help="questions whose name holds one of these")
    ap.add_argument("--explain", action="store_true", help="print tavrisk's plan of every wording")
    ap.add_argument("--tavrisk-only", action="store_true")
    args = ap.parse_args()
    os.environ.setdefault("TAVRISK_QUERY_TIMEOUT", "120")
    args.timeout, args.kuzu_threads, args.load_detail = 120, 1, False
    persons, messages = (500, 20_000) if args.quick else (10_000, 500_000)
    g, *data = fam.snb_data(persons, messages)
    k = fam.pick_snb_params(g)
    if fam.kuzu is None:
        args.tavrisk_only = True
    t, kz = fam.load_both("snb", data, args, [])
    del data

    def t_rows(text, params, native):
        os.environ["TAVRISK_GRAPH_NATIVE"] = "true" if native else "false"
        return [tuple(r) for r in t.query_readonly(text, params=params).records]

    def k_rows(text, params):
        res = kz.execute(text, parameters=params)
        out = []
        while res.has_next():
            out.append(tuple(res.get_next()))
        return out

    table = []
    for name, wordings in questions(k).items():
        if args.only and not any(s in name for s in args.only):
            continue
        first = None
        for wname, text, params, kuzu_text in wordings:
            cells = []
            for native in (False, True):
                try:
                    s, rows = fam.best_of(args.runs, lambda: t_rows(text, params, native))
                except Exception as e:  # a time-out is a figure too
                    s, rows = None, str(e).splitlines()[0][:60]
                cells.append((s, rows))
                if s is not None:
                    rows = fam.norm(rows, False)
                    if first is None:
                        first = rows
                    elif rows != first:
                        print(f"  ROWS DIFFER within '{name}': {wname} native={native}: {rows[:3]} vs {first[:3]}")
            ks, krows = None, None
            if kz is not None:
                try:
                    ks, krows = fam.best_of(args.runs, lambda: k_rows(fam.snb_kuzu_text(kuzu_text or text), params))
                    if first is not None and fam.norm(krows, False) != first:
                        print(f"  note: Kùzu's rows differ for '{name}' {wname}: {fam.norm(krows, False)[:3]}")
                except Exception as e:
                    print(f"  Kùzu: {str(e).splitlines()[0][:80]}")
            table.append((name, wname, cells[0][0], cells[1][0], ks))
            print(f"  {name:28} {wname:24} {fam.fmt_ms(cells[0][0]):>10} {fam.fmt_ms(cells[1][0]):>10} "
                  f"{fam.fmt_ms(ks):>10}", flush=True)
            if args.explain:
                os.environ["TAVRISK_GRAPH_NATIVE"] = "false"
                for r in t.query_readonly("EXPLAIN " + text, params=params).records:
                    print("     ", *r)
    print()
    print("| question | wording | tavrisk ms | graph-native ms | Kùzu ms | ratio (best planner) |")
    print("|---|---|---|---|---|---|")
    for name, wname, a, b, ks in table:
        best = min(x for x in (a, b) if x is not None) if (a or b) else None
        ratio = f"{best / ks:.2f}" if best and ks else "-"
        print(f"| {name} | {wname} | {fam.fmt_ms(a)} | {fam.fmt_ms(b)} | {fam.fmt_ms(ks)} | {ratio} |")


if __name__ == "__main__":
    main()
