"""Ranges and per-row keys on the SNB-shaped graph: tavrisk beside Kùzu at one thread.

Each question is asked in the wordings users write it: both bounds of a date range in a WHERE, the same
condition behind a WITH that only passes the node on, month bounds unwound from a list and read per row,
shortest paths to persons whose ids are unwound, and the messages under tag classes whose names are
unwound. tavrisk holds the README's indexes (every label's id) plus indexes on Message(creationDate) and
TagClass(name) (`--no-extra-indexes` leaves them out); Kùzu holds its primary keys. Rows must be equal between the databases
and across a question's wordings.

Usage: python3 bench/range_bench.py [--quick] [--runs N] [--tavrisk-only] [--no-extra-indexes]
Needs `pip install -r bench/requirements.txt` (kuzu) unless `--tavrisk-only`.
"""
import argparse
import calendar
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wordings  # noqa: E402
from wordings import DAY, Wording, snb  # noqa: E402

MONTH_STARTS = [(2012, m) for m in range(1, 13)] + [(2013, 1)]


def epoch_ms(year, month):
    return calendar.timegm((year, month, 1, 0, 0, 0)) * 1000


def questions(g):
    persons = sorted(p["id"] for p in g.nodes["Person"])
    start = epoch_ms(2012, 3)
    window = {"y0": start, "y1": start + 30 * DAY}
    edges = [epoch_ms(y, m) for y, m in MONTH_STARTS]
    ids = persons[len(persons) // 7:: max(1, len(persons) // 20)][:20]
    pid = persons[len(persons) // 3]
    classes = {"classes": ["Artist", "Organisation", "Work", "Event"]}
    month_tail = "RETURN month, count(*) AS n ORDER BY month"
    # Kùzu's lists count from 1.
    month_kuzu = ("UNWIND range(1, 12) AS month MATCH (m:Post:Comment) "
                  "WHERE m.creationDate >= $e[month] AND m.creationDate < $e[month + 1] " + month_tail)
    sp_tail = "RETURN tid, length(p) AS hops ORDER BY tid"
    sp_kuzu = ("UNWIND $ids AS tid MATCH (a:Person {id: $pid}), (b:Person) WHERE b.id = tid "
               "MATCH p = (a)-[:KNOWS* SHORTEST 1..3]-(b) " + sp_tail)
    tc_tail = "RETURN c.name AS name, count(DISTINCT m) AS n ORDER BY name"
    tc_kuzu = ("UNWIND $classes AS name MATCH (c:TagClass)<-[:IS_SUBCLASS_OF*0..30]-(:TagClass)<-[:HAS_TYPE]-(:Tag)"
               "<-[:HAS_TAG]-(m:Post:Comment) WHERE c.name = name " + tc_tail)
    return {
        "range": [
            Wording("both bounds in the WHERE", "MATCH (m:Message) WHERE m.creationDate >= $y0 AND "
                    "m.creationDate < $y1 RETURN count(*) AS n", window),
            Wording("bounds behind a WITH", "MATCH (m:Message) WITH m WHERE m.creationDate >= $y0 AND "
                    "m.creationDate < $y1 RETURN count(*) AS n", window),
            Wording("lower bound written on the left", "MATCH (m:Message) WHERE $y0 <= m.creationDate AND "
                    "m.creationDate < $y1 RETURN count(*) AS n", window),
        ],
        "range rows": [
            Wording("rows of a window, WHERE", "MATCH (m:Message) WHERE m.creationDate >= $y0 AND "
                    "m.creationDate < $y1 RETURN m.id AS id ORDER BY id LIMIT 20", window, ordered=True),
            Wording("rows of a window, WITH", "MATCH (m:Message) WITH m WHERE m.creationDate >= $y0 AND "
                    "m.creationDate < $y1 RETURN m.id AS id ORDER BY id LIMIT 20", window, ordered=True),
        ],
        "months": [
            Wording("month bounds unwound", "UNWIND range(1, 12) AS month MATCH (m:Message) WHERE "
                    "m.creationDate >= $e[month - 1] AND m.creationDate < $e[month] " + month_tail,
                    {"e": edges}, month_kuzu, ordered=True),
            Wording("month bounds unwound, WITH", "UNWIND range(1, 12) AS month WITH month, $e[month - 1] AS lo, "
                    "$e[month] AS hi MATCH (m:Message) WHERE m.creationDate >= lo AND m.creationDate < hi "
                    + month_tail, {"e": edges}, month_kuzu, ordered=True),
        ],
        "shortest": [
            Wording("targets unwound", "UNWIND $ids AS tid MATCH (a:Person {id: $pid}), (b:Person) WHERE b.id = tid "
                    "MATCH p = shortestPath((a)-[:KNOWS*1..3]-(b)) " + sp_tail, {"ids": ids, "pid": pid}, sp_kuzu,
                    ordered=True),
            Wording("targets unwound, one clause", "UNWIND $ids AS tid MATCH (a:Person {id: $pid}) "
                    "MATCH (b:Person) WHERE b.id = tid MATCH p = shortestPath((a)-[:KNOWS*1..3]-(b)) " + sp_tail,
                    {"ids": ids, "pid": pid}, sp_kuzu, ordered=True),
        ],
        "tag classes": [
            Wording("class names unwound", "UNWIND $classes AS name MATCH (c:TagClass)<-[:IS_SUBCLASS_OF*0..]-"
                    "(:TagClass)<-[:HAS_TYPE]-(:Tag)<-[:HAS_TAG]-(m:Message) WHERE c.name = name " + tc_tail,
                    classes, tc_kuzu, ordered=True),
            Wording("class names in a list", "MATCH (c:TagClass)<-[:IS_SUBCLASS_OF*0..]-(:TagClass)<-[:HAS_TYPE]-"
                    "(:Tag)<-[:HAS_TAG]-(m:Message) WHERE c.name IN $classes " + tc_tail, classes, tc_kuzu,
                    ordered=True),
        ],
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true", help="a small graph for a smoke run")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--tavrisk-only", action="store_true")
    ap.add_argument("--no-extra-indexes", action="store_true",
                    help="no index on Message(creationDate) nor on TagClass(name)")
    ap.add_argument("--question", nargs="*", default=None, help="run only these questions")
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args()
    if wordings.kuzu is None and not args.tavrisk_only:
        ap.error("kuzu is not installed: pip install -r bench/requirements.txt, or pass --tavrisk-only")
    os.environ.setdefault("TAVRISK_QUERY_TIMEOUT", "120")
    args.kuzu_threads = 1
    args.timeout = 0
    args.load_detail = False
    args.kuzu_text = wordings.snb_kuzu_text
    persons, messages = (500, 20_000) if args.quick else (10_000, 500_000)
    g, *data = wordings.snb_data(persons, messages)
    loads, table = [], []
    t, k = wordings.load_both("snb", data, args, loads)
    if not args.no_extra_indexes:
        t.query("CREATE INDEX ON :Message(creationDate)")
        t.query("CREATE INDEX ON :TagClass(name)")
    del data
    for name, family in questions(g).items():
        if args.question is not None and name not in args.question:
            continue
        wordings.run_family(name, family, t, k, args, table)
    wordings.print_table(table, {})


if __name__ == "__main__":
    main()
