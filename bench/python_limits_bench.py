"""Memory and time-out figures of the Python module, each measured in a
fresh child interpreter so peak resident memory belongs to one scenario:

- the peak resident memory of storing one 100 MB string through a parameter
  and reading it back, above the interpreter that already holds the string;
- the resident memory after 20 queries that each carry a 20 MB string
  literal, and after 1,100 small queries that follow them (the parse cache);
- how long reads that run past their time-out take to report it.

Run as a plain script: `python3 bench/python_limits_bench.py`.
"""
import json
import subprocess
import sys
import textwrap

STRING_ROUND_TRIP = textwrap.dedent("""
    import json, resource, tavrisk
    MB = 1 << 20
    def peak_mb():
        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    text = "x" * (100 * MB)
    client = tavrisk.TavriskClient.embedded()
    client.query("RETURN 1 AS warm")
    base = peak_mb()
    client.query("CREATE (:Doc {body: $body})", params={"body": text})
    stored = peak_mb()
    result = client.query("MATCH (d:Doc) RETURN d.body AS body")
    body = result.records[0][0]
    assert body == text
    print(json.dumps({"base": base, "after_store": stored, "after_read": peak_mb()}))
""")

PARSE_CACHE = textwrap.dedent("""
    import json, tavrisk
    def rss_mb():
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
    client = tavrisk.TavriskClient.embedded()
    client.query("RETURN 1 AS warm")
    base = rss_mb()
    literal = "y" * (20 << 20)
    for i in range(20):
        client.query(f"RETURN '{literal}' AS s{i}")
    after_large = rss_mb()
    for i in range(1100):
        client.query(f"RETURN {i} AS x")
    print(json.dumps({"base": base, "after_large": after_large, "after_small": rss_mb()}))
""")

TIME_OUTS = textwrap.dedent("""
    import json, os, sys, time
    os.environ["TAVRISK_QUERY_TIMEOUT"] = sys.argv[1]
    import tavrisk
    client = tavrisk.TavriskClient.embedded()
    kind = sys.argv[2]
    params = None
    if kind == "product":
        client.query("UNWIND $xs AS x CREATE (:L {i: x})", params={"xs": list(range(2000))})
        text = "MATCH (a:L), (b:L), (d:L) WHERE a.i + b.i + d.i < 0 RETURN a.i"
    elif kind == "expand":
        client.query("UNWIND $xs AS x CREATE (:N {i: x})", params={"xs": list(range(60))})
        client.query("MATCH (a:N), (b:N) WHERE a.i <> b.i CREATE (a)-[:R]->(b)")
        text = "MATCH (a)-->(b)-->(c)-->(d)-->(e) WHERE e.i < 0 RETURN a"
    else:
        params = {"l": list(range(5000))}
        text = "UNWIND $l AS x UNWIND $l AS y RETURN x ORDER BY x DESC LIMIT 1"
    start = time.perf_counter()
    try:
        client.query(text, params=params)
        outcome = "finished"
    except RuntimeError as error:
        outcome = str(error)
    print(json.dumps({"seconds": time.perf_counter() - start, "outcome": outcome}))
""")


def child(script, *args):
    done = subprocess.run([sys.executable, "-c", script, *args], capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def main():
    r = child(STRING_ROUND_TRIP)
    print(f"100 MB string round trip: peak {r['after_read'] - r['base']:.0f} MB above the interpreter holding the "
          f"string ({(r['after_read'] - r['base']) / 100:.1f} copies; {r['after_store'] - r['base']:.0f} MB after "
          f"storing)")

    r = child(PARSE_CACHE)
    print(f"parse cache: {r['after_large'] - r['base']:.0f} MB resident after 20 queries with a 20 MB literal, "
          f"{r['after_small'] - r['base']:.0f} MB after 1,100 small queries")

    for limit, kind in (("10", "product"), ("2", "expand"), ("1", "sort")):
        r = child(TIME_OUTS, limit, kind)
        print(f"time-out {limit} s, {kind}: {r['seconds']:.2f} s ({r['outcome'][:60]})")


if __name__ == "__main__":
    main()
