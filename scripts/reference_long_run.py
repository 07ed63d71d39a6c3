#!/usr/bin/env python3
"""Long run of the reference comparison and the checks without a reference.

Random graphs and queries (tests/python/reference) run on the engine eight
ways each and are compared with the brute-force reference; the metamorphic
checks run beside them. Every disagreement is shrunk to a small graph and
query and reported once per shape (a known fault's name, or the shape of a
new one), with how often that shape came up.

    PYTHONPATH=build/rel/tavrisk-python python3 scripts/reference_long_run.py \
        --seeds 1 2 3 --minutes 60

Exit status: 1 when a disagreement outside KNOWN_FAULTS was found, else 0.
"""
import argparse
import collections
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "python"))

from reference.compare import KNOWN_CHECK_FAULTS, KNOWN_FAULTS, Tally, run_sample, shrink  # noqa: E402
from reference.metamorphic import run_checks  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seeds", type=int, nargs="+", default=[1], help="seeds; each runs --minutes / len(seeds)")
    ap.add_argument("--minutes", type=float, default=10.0, help="total running time")
    ap.add_argument("--graphs", type=int, default=20, help="graphs per round")
    ap.add_argument("--queries", type=int, default=20, help="queries per graph")
    ap.add_argument("--no-metamorphic", action="store_true", help="skip the checks without a reference")
    ap.add_argument("--no-shrink", action="store_true", help="report disagreements as found")
    ap.add_argument("--shrink-budget", type=int, default=300, help="engine runs one shrink may take")
    ap.add_argument("--unmask", type=int, default=15,
                    help="cases of each known fault shrunk for any reason, to find new faults they hide")
    args = ap.parse_args()

    per_seed = args.minutes * 60 / len(args.seeds)
    tally = Tally()
    shapes = collections.OrderedDict()  # shape -> [count, repro text]
    findings_by_shape = collections.OrderedDict()
    meta_rounds = 0
    started = time.time()

    seen_as = {}  # shape before shrinking -> shape after
    shrinks = [0]
    unmasked = collections.Counter()  # known fault -> cases shrunk for any reason

    def note(d, eg):
        if d.fault and not args.no_shrink and unmasked[d.fault] < args.unmask:
            # Does the case still disagree once the known fault's part is gone?
            unmasked[d.fault] += 1
            small, seg = shrink(d, args.shrink_budget, any_reason=True)
            if small.fault is None and small.why != "no longer disagrees":
                shape = "new (hidden behind " + d.fault + "): " + small.shape()[5:]
                if shape not in shapes:
                    shapes[shape] = [0, small.repro(seg)]
                    print(f"\n[{time.time() - started:7.1f}s] disagreement: {shape}\n{small.repro(seg)}", flush=True)
                shapes[shape][0] += 1
        shape = seen_as.get(d.shape(), d.shape())
        if shape in shapes:
            shapes[shape][0] += 1
            return
        text = d.repro(eg)
        if not args.no_shrink and shrinks[0] < 60:
            shrinks[0] += 1
            small, seg = shrink(d, args.shrink_budget)
            if small.why != "no longer disagrees":
                seen_as[d.shape()] = shape = small.shape()
                text = small.repro(seg)
            if shape in shapes:
                shapes[shape][0] += 1
                return
        shapes[shape] = [1, text]
        print(f"\n[{time.time() - started:7.1f}s] disagreement: {shape}\n{text}", flush=True)

    for seed in args.seeds:
        end = time.time() + per_seed
        rnd = 0
        while time.time() < end:
            run_sample(seed * 100_000 + rnd, args.graphs, args.queries, tally=tally, on_disagreement=note)
            if not args.no_metamorphic:
                meta_rounds += 1
                for f in run_checks(seed * 100_000 + rnd, max(2, args.graphs // 4), max(2, args.queries // 4)):
                    shape = f.shape()
                    if shape in findings_by_shape:
                        findings_by_shape[shape][0] += 1
                        continue
                    findings_by_shape[shape] = [1, f.repro()]
                    print(f"\n[{time.time() - started:7.1f}s] finding: {shape}\n{f.repro()}", flush=True)
            rnd += 1

    known = {name for name, _, _ in KNOWN_FAULTS} | set(KNOWN_CHECK_FAULTS.values())
    print("\n================ summary")
    print(f"seeds {args.seeds}, {time.time() - started:.0f} s: {tally.graphs} graphs, {tally.queries} queries, "
          f"{tally.runs} engine runs; {tally.dropped} generated queries dropped by the reference; "
          f"{meta_rounds} rounds of checks without a reference")
    answered = max(1, tally.queries)
    print(f"answers: {tally.empty} queries with no row ({100 * tally.empty / answered:.1f} %), "
          f"{tally.errors} whose answer is an error ({100 * tally.errors / answered:.1f} %)")
    print("disagreements with the reference, by shape (queries):")
    for shape, (n, _) in sorted(shapes.items(), key=lambda kv: -kv[1][0]):
        print(f"  {n:6d}  {shape}{'' if shape in known else '   <-- NEW'}")
    print("findings of the checks without a reference, by shape:")
    for shape, (n, _) in sorted(findings_by_shape.items(), key=lambda kv: -kv[1][0]):
        print(f"  {n:6d}  {shape}{'' if shape in known else '   <-- NEW'}")
    print("\none small repro per shape:")
    for shape, (_, text) in list(shapes.items()) + list(findings_by_shape.items()):
        print(f"\n== {shape}\n{text}")
    new = [s for s in list(shapes) + list(findings_by_shape) if s not in known]
    return 1 if new else 0


if __name__ == "__main__":
    sys.exit(main())
