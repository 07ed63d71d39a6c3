#!/usr/bin/env python3
"""Runs the reference libraries on the problems of the C++ solver_compare
runner, at the same evaluation counts, and prints medians as Markdown.

Single objective: mealpy on sphere and rastrigin (d = 30, box [-5.12, 5.12]).
Two objectives: pymoo's NSGA-II on ZDT1 (d = 30), hypervolume against
(1.1, 1.1) (the true front scores 0.8767).

    pip install -r bench/requirements.txt
    build/rel/bench/solver_compare --json /tmp/ours.jsonl > /tmp/ours.md
    python bench/solver_compare.py --ours /tmp/ours.jsonl

With --ours, each library run gets the median evaluation count that our
solver of the same name used on that problem, and the table puts both side by
side; without it every run gets --evaluations. An algorithm that mealpy lacks
is listed alone. Parameters follow the optimization procedure's fixed values
where the library has the same knob, the library's defaults otherwise; where
mealpy refuses our value the nearest one it accepts is used (Firefly gamma
and alpha damping 0.999 for 1.0, Bat maximum frequency 5.0 for 2.0).
"""
import argparse
import importlib
import json
import math
import statistics
import time
from collections import defaultdict

import numpy as np

# Our solver name -> (mealpy module, class, parameters).
MEALPY = {
    "Jaya": ("mealpy.swarm_based.JA", "OriginalJA", {}),
    "TLBO": ("mealpy.human_based.TLO", "OriginalTLO", {}),
    "Firefly": ("mealpy.swarm_based.FFA", "OriginalFFA",
                {"gamma": 0.999, "beta_base": 1.0, "alpha": 0.2, "alpha_damp": 0.999}),
    "Cuckoo": ("mealpy.swarm_based.CSA", "OriginalCSA", {"p_a": 0.25}),
    "FPA": ("mealpy.evolutionary_based.FPA", "OriginalFPA", {"p_s": 0.8}),
    "ABC": ("mealpy.swarm_based.ABC", "OriginalABC", {"n_limits": 100}),
    "GWO": ("mealpy.swarm_based.GWO", "OriginalGWO", {}),
    "Bat": ("mealpy.swarm_based.BA", "OriginalBA", {"pf_min": 0.0, "pf_max": 5.0}),
    "GA": ("mealpy.evolutionary_based.GA", "BaseGA", {"pc": 0.8, "pm": 0.1}),
    "SA": ("mealpy.physics_based.SA", "OriginalSA", {"temp_init": 1000.0}),
    "HS": ("mealpy.music_based.HS", "OriginalHS", {"c_r": 0.9, "pa_r": 0.3}),
}
NOT_IN_MEALPY = ["Rao1", "Rao2", "Rao3", "GSA"]
NOT_IN_PYMOO = ["MOTLBO"]


def sphere(x):
    return float(np.sum(x * x))


def rastrigin(x):
    return float(10.0 * x.size + np.sum(x * x - 10.0 * np.cos(2.0 * math.pi * x)))


PROBLEMS = {"sphere": sphere, "rastrigin": rastrigin}


def load_ours(path):
    runs = defaultdict(list)
    with open(path) as f:
        for line in f:
            if line.strip():
                r = json.loads(line)
                runs[(r["solver"], r["problem"])].append(r)
    return runs


def med(values):
    return statistics.median(values) if values else float("nan")


def run_mealpy(name, problem, dim, evaluations, seeds, population):
    from mealpy import FloatVar

    module, cls, params = MEALPY[name]
    algorithm = getattr(importlib.import_module(module), cls)
    f = PROBLEMS[problem]
    scores, walls = [], []
    for seed in range(1, seeds + 1):
        spec = {
            "obj_func": f,
            "bounds": FloatVar(lb=[-5.12] * dim, ub=[5.12] * dim),
            "minmax": "min",
            "log_to": None,
        }
        model = algorithm(epoch=100_000, pop_size=population, **params)
        start = time.perf_counter()
        best = model.solve(spec, termination={"max_fe": evaluations}, seed=seed)
        walls.append((time.perf_counter() - start) * 1000.0)
        scores.append(float(best.target.fitness))
    return med(scores), med(walls)


def run_nsga2(dim, evaluations, seeds, population):
    from pymoo.algorithms.moo.nsga2 import NSGA2
    from pymoo.indicators.hv import HV
    from pymoo.optimize import minimize
    from pymoo.problems import get_problem

    hv = HV(ref_point=np.array([1.1, 1.1]))
    scores, fronts, walls = [], [], []
    for seed in range(1, seeds + 1):
        start = time.perf_counter()
        res = minimize(get_problem("zdt1", n_var=dim), NSGA2(pop_size=population), ("n_eval", evaluations),
                       seed=seed, verbose=False)
        walls.append((time.perf_counter() - start) * 1000.0)
        scores.append(float(hv(res.F)))
        fronts.append(len(res.F))
    return med(scores), med(fronts), med(walls)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--ours", help="JSON lines written by solver_compare --json")
    ap.add_argument("--evaluations", type=int, default=5050, help="budget when --ours is not given")
    ap.add_argument("--seeds", type=int, default=30)
    ap.add_argument("--dim", type=int, default=30)
    ap.add_argument("--population", type=int, default=50)
    ap.add_argument("--only", help="run this one solver name")
    args = ap.parse_args()

    ours = load_ours(args.ours) if args.ours else {}

    def budget(name, problem):
        runs = ours.get((name, problem))
        return int(med([r["evaluations"] for r in runs])) if runs else args.evaluations

    def ours_cells(name, problem):
        runs = ours.get((name, problem))
        if not runs:
            return "-", "-"
        return f"{med([r['score'] for r in runs]):.6g}", f"{med([r['wall_ms'] for r in runs]):.3f}"

    print(f"d = {args.dim}, population {args.population}, {args.seeds} seeds; medians\n")
    print("| solver | problem | evaluations | ours | reference | ours wall ms | reference wall ms | reference |")
    print("|---|---|---|---|---|---|---|---|")
    for name in list(MEALPY) + NOT_IN_MEALPY:
        if args.only and args.only != name:
            continue
        for problem in PROBLEMS:
            score, wall = ours_cells(name, problem)
            n = budget(name, problem)
            if name in MEALPY:
                ref, ref_wall = run_mealpy(name, problem, args.dim, n, args.seeds, args.population)
                print(f"| {name} | {problem} | {n} | {score} | {ref:.6g} | {wall} | {ref_wall:.1f} | "
                      f"mealpy {MEALPY[name][1]} |", flush=True)
            else:
                print(f"| {name} | {problem} | {n} | {score} | - | {wall} | - | not in mealpy |", flush=True)
    for name in ["NSGA2"] + NOT_IN_PYMOO:
        if args.only and args.only != name:
            continue
        score, wall = ours_cells(name, "zdt1")
        n = budget(name, "zdt1")
        if name == "NSGA2":
            ref, front, ref_wall = run_nsga2(args.dim, n, args.seeds, args.population)
            print(f"| {name} | zdt1 (hypervolume) | {n} | {score} | {ref:.4f} | {wall} | {ref_wall:.1f} | "
                  f"pymoo NSGA2, front {front:.0f} |", flush=True)
        else:
            print(f"| {name} | zdt1 (hypervolume) | {n} | {score} | - | {wall} | - | not in pymoo |", flush=True)


if __name__ == "__main__":
    main()
