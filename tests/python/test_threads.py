"""Concurrent use of one embedded client from Python threads."""
import threading

BATCH = 10
WRITES = 60
READERS = 8


def test_readers_see_whole_writes(client):
    stop = threading.Event()
    failures = []
    reads = [0] * READERS

    def writer():
        try:
            for b in range(WRITES):
                client.query("UNWIND $items AS i CREATE (:T {batch: $b, i: i})",
                             params={"items": list(range(BATCH)), "b": b})
        except Exception as e:  # noqa: BLE001 - reported below
            failures.append(e)
        finally:
            stop.set()

    def reader(slot):
        try:
            while True:
                done = stop.is_set()
                rows = client.query_readonly("MATCH (n:T) RETURN n.batch AS b").records
                if len(rows) % BATCH:
                    failures.append(f"partial write seen: {len(rows)} rows")
                counts = {}
                for [b] in rows:
                    counts[b] = counts.get(b, 0) + 1
                if any(c != BATCH for c in counts.values()):
                    failures.append(f"a batch seen in part: {counts}")
                if client.status().nodes % BATCH:
                    failures.append("status counted part of a write")
                reads[slot] += 1
                if done:
                    return
        except Exception as e:  # noqa: BLE001 - reported below
            failures.append(e)

    threads = [threading.Thread(target=reader, args=(i,)) for i in range(READERS)]
    threads.append(threading.Thread(target=writer))
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
    assert not any(t.is_alive() for t in threads)
    assert failures == []
    assert all(r > 0 for r in reads)
    assert client.status().nodes == WRITES * BATCH
    assert len(client.query("MATCH (n:T) RETURN n").records) == WRITES * BATCH


def test_other_threads_run_while_a_query_runs(client):
    import time

    xs = list(range(300_000))
    stamps = []
    stop = threading.Event()

    def pinger():
        while not stop.is_set():
            client.ping()
            stamps.append(time.perf_counter())

    t = threading.Thread(target=pinger)
    t.start()
    try:
        time.sleep(0.01)
        start = time.perf_counter()
        result = client.query("UNWIND $xs AS x RETURN x", params={"xs": xs})
        end = time.perf_counter()
    finally:
        stop.set()
        t.join()
    assert len(result) == len(xs)
    # Holding the interpreter lock through the query would leave the middle
    # half of it without a single ping.
    quarter = (end - start) / 4
    assert any(start + quarter < s < end - quarter for s in stamps)
