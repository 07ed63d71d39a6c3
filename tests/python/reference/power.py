"""What the comparison catches: the reference changed on purpose.

Each change of evaluator.MUTATIONS makes the reference wrong in one known
way (an OPTIONAL MATCH that drops its null row, DISTINCT ignored, ...). The
CI sample's queries run once each on the engine; a query catches a change
when the engine agrees with the reference and disagrees with the changed
one, as the comparison would report it. Queries on which the engine already
disagrees (a known fault) count for no change.

    PYTHONPATH=build/rel/tavrisk-python:tests/python python3 -m reference.power

prints one line per change: how many queries catch it (the tests' README keeps
the table; every change must be caught by at least MIN_CATCHES).
"""
import argparse
import collections
import sys

from .compare import EngineGraph, Reference, judge, sample
from .evaluator import MUTATIONS, RefTooBig
from .query_ast import render, writes
from .values import RefTypeError

MIN_CATCHES = 20


def measure(seeds, graphs, queries_per_graph, mutations=MUTATIONS):
    """(queries run, queries the engine already disagrees on, catches by change)."""
    caught = collections.Counter({m: 0 for m in mutations})
    ran = skipped = 0
    for seed in seeds:
        for graph, cases, _ in sample(seed, graphs, queries_per_graph):
            eg = EngineGraph(graph)
            for q, ref in cases:
                text, params = render(q)
                got = eg.run(text, params, False, writes(q))
                ran += 1
                if judge(ref, got, eg) is not None:
                    skipped += 1
                    continue
                for m in mutations:
                    try:
                        changed = Reference(graph, q, [m])
                    except (RefTypeError, RefTooBig):
                        continue
                    if judge(changed, got, eg) is not None:
                        caught[m] += 1
    return ran, skipped, caught


def main(argv=None):
    from test_reference import SAMPLE_GRAPHS, SAMPLE_QUERIES, SAMPLE_SEEDS
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seeds", type=int, nargs="+", default=SAMPLE_SEEDS)
    ap.add_argument("--graphs", type=int, default=SAMPLE_GRAPHS)
    ap.add_argument("--queries", type=int, default=SAMPLE_QUERIES)
    args = ap.parse_args(argv)
    ran, skipped, caught = measure(args.seeds, args.graphs, args.queries)
    print(f"{ran} queries, {skipped} left out (the engine disagrees with the reference itself)")
    print("| change | queries that catch it |")
    print("|---|---:|")
    for m in MUTATIONS:
        print(f"| {m} | {caught[m]} |")
    weak = [m for m in MUTATIONS if caught[m] < MIN_CATCHES]
    if weak:
        print("caught by fewer than", MIN_CATCHES, "queries:", ", ".join(weak))
    return 1 if weak else 0


if __name__ == "__main__":
    sys.exit(main())
