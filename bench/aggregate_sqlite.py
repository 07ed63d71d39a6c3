"""In-memory SQLite over the rows of aggregate_bench's BM_GroupCountSum:
SELECT k, count(*), sum(v) FROM t GROUP BY k, k = i % 1000 and v = i.

Usage: python3 bench/aggregate_sqlite.py [rows]   (default 10,000,000)
Prints the best of five runs and the rows per second.
"""
import sqlite3
import sys
import time


def main() -> None:
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000_000
    db = sqlite3.connect(":memory:")
    db.execute("CREATE TABLE t (k INTEGER, v INTEGER)")
    db.executemany("INSERT INTO t VALUES (?, ?)", ((i % 1000, i) for i in range(rows)))
    db.commit()
    best = float("inf")
    for _ in range(5):
        start = time.perf_counter()
        out = db.execute("SELECT k, count(*), sum(v) FROM t GROUP BY k").fetchall()
        best = min(best, time.perf_counter() - start)
        assert len(out) == 1000
    print(f"{rows} rows: {best * 1000:.0f} ms, {rows / best / 1e6:.1f} M rows/s")


if __name__ == "__main__":
    main()
