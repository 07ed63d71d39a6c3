"""Memory given back: resident memory around writes that delete, fail or
leave with their client, each scenario in a fresh child interpreter.

- 2 M nodes of one property created, then all but one deleted;
- a write of 3 M nodes whose last row fails (rolled back, the store empty),
  then the client dropped; the same for a write that succeeds;
- under a 1.5 GB address-space cap, a read alone and the same read after a
  20 M-node write that failed;
- 5 M nodes created, then deleted with DETACH DELETE: the peak of each.

Resident memory is VmRSS from /proc/self/status, a peak VmHWM (reset before
each step through /proc/self/clear_refs). Run as a plain script:
`PYTHONPATH=build/rel/tavrisk-python python3 bench/memory_bench.py`.
"""
import json
import subprocess
import sys
import textwrap

COMMON = textwrap.dedent("""
    import gc, json, time
    def status(field):
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) / 1024
    def rss():
        return status("VmRSS")
    def reset_peak():
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    def peak():
        return status("VmHWM")
""")

CREATE_DELETE = COMMON + textwrap.dedent("""
    import tavrisk
    client = tavrisk.TavriskClient.embedded()
    client.query("RETURN 1")
    out = {"base": rss()}
    client.query("UNWIND range(1, 2000000) AS i CREATE (:N {v: i})")
    out["created"] = rss()
    client.query("MATCH (n:N) WHERE n.v > 1 DELETE n")
    out["deleted"] = rss()
    assert client.query("MATCH (n) RETURN count(*)").records == [[1]]
    print(json.dumps(out))
""")

FAILED_WRITE = COMMON + textwrap.dedent("""
    import sys, tavrisk
    fail = sys.argv[1] == "fail"
    client = tavrisk.TavriskClient.embedded()
    client.query("RETURN 1")
    out = {"base": rss()}
    text = "UNWIND range(1, 3000000) AS i CREATE (:N {v: 1 / (3000000 - i)})" if fail else \\
        "UNWIND range(1, 3000000) AS i CREATE (:N {v: i})"
    try:
        client.query(text)
    except RuntimeError as e:
        assert fail and "Division by zero" in str(e), e
    out["written"] = rss()
    assert client.query("MATCH (n) RETURN count(*)").records == [[0 if fail else 3000000]]
    del client
    gc.collect()
    out["dropped"] = rss()
    print(json.dumps(out))
""")

CAP = 1_500_000_000
READ = "UNWIND range(1, 8000000) AS x WITH x ORDER BY x DESC RETURN count(*)"

CAPPED_READ = COMMON + textwrap.dedent("""
    import resource, sys
    resource.setrlimit(resource.RLIMIT_AS, ({cap}, {cap}))
    import tavrisk
    client = tavrisk.TavriskClient.embedded()
    client.query("RETURN 1")
    out = {{}}
    if sys.argv[1] == "after_failed_write":
        try:
            client.query("UNWIND range(1, 20000000) AS i CREATE (:N {{v: 1 / (20000000 - i)}})")
        except (RuntimeError, MemoryError) as e:
            out["write"] = type(e).__name__ + ": " + str(e)[:80]
        out["after_write"] = rss()
    start = time.perf_counter()
    try:
        out["read"] = client.query({read!r}).records[0][0]
    except (RuntimeError, MemoryError) as e:
        out["read"] = type(e).__name__ + ": " + str(e)[:80]
    out["seconds"] = time.perf_counter() - start
    print(json.dumps(out))
""").format(cap=CAP, read=READ)

DETACH_DELETE = COMMON + textwrap.dedent("""
    import tavrisk
    client = tavrisk.TavriskClient.embedded()
    client.query("RETURN 1")
    out = {"base": rss()}
    reset_peak()
    client.query("UNWIND range(1, 5000000) AS i CREATE (:N {v: i})")
    out["create_peak"] = peak()
    out["created"] = rss()
    reset_peak()
    client.query("MATCH (n) DETACH DELETE n")
    out["delete_peak"] = peak()
    out["deleted"] = rss()
    print(json.dumps(out))
""")


def child(script, *args):
    done = subprocess.run([sys.executable, "-c", script, *args], capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"child failed ({done.returncode}):\n{done.stderr[-3000:]}")
    return json.loads(done.stdout)


def gb(mb):
    return f"{mb / 1024:.2f} GB"


def main():
    r = child(CREATE_DELETE)
    print(f"2 M nodes created: {gb(r['created'])} resident; all but one deleted: {gb(r['deleted'])} "
          f"(interpreter and module: {gb(r['base'])})")

    for kind in ("fail", "succeed"):
        r = child(FAILED_WRITE, kind)
        what = "write of 3 M nodes failing on its last row" if kind == "fail" else "write of 3 M nodes"
        print(f"{what}: {gb(r['written'])} resident after it; client dropped: {gb(r['dropped'])} "
              f"(before: {gb(r['base'])})")

    for case in ("alone", "after_failed_write"):
        r = child(CAPPED_READ, case)
        extra = f" after the write ({r['write']}; {gb(r['after_write'])} resident)" if "write" in r else ""
        print(f"under a {CAP / 1e9:.1f} GB cap, read {case}{extra}: {r['read']} in {r['seconds']:.2f} s")

    r = child(DETACH_DELETE)
    print(f"5 M nodes: creating peaks at {gb(r['create_peak'])} ({gb(r['created'])} after); DETACH DELETE peaks at "
          f"{gb(r['delete_peak'])} ({gb(r['deleted'])} after)")


if __name__ == "__main__":
    main()
