"""Every question, in every wording the generator writes: rows compared, times beside Kùzu.

The questions are those of bench/wordings.py (the first wording of each family, every LDBC Interactive
read, IS1-IS7 and IC1-IC14, as published there), the study's nine as published (bench/kuzu_study.py, on
the study-shaped graph of ../shared/datagen/social.py), the slow shapes found by hand on the SNB-shaped
graph, and questions whose wordings differ in the work they ask for (argmax per group, anti- and semi-joins,
cycles, hierarchies under a class, set overlap, distances, grouping on dates, top-k after a join, ranges:
`snb_work_questions`, `social_work_questions`). bench/wording_gen.py writes each question's equivalent
wordings; this script runs them:

- rows: every wording of a question must give the rows of the question as written, on every parameter
  set (up to three per question); a difference is a fault, printed with both wordings and the parameters;
- times: tavrisk (embedded, `query_readonly`) and Kùzu 0.11.3 at one thread on the first parameter set,
  each the median of `--runs` warm runs after one untimed run (a first run past 2 s is the figure). Kùzu
  runs the same wording where it reads it (its `lower`, its tables for the super-labels, EXISTS for a
  comprehension test, a bound for unbounded hops); where it cannot, the question's Kùzu wording from
  bench/wordings.py stands in (marked †). Kùzu's rows are compared too, but only as a note: it matches
  without relationship uniqueness and walks variable-length hops, so its rows may differ where ours keep
  this dialect's meaning. Each side gets only the parameters its text reads;
- plans: EXPLAIN of every wording on the first parameter set, its statistics, numbers and the wording's own
  names left out; the table gives the number of distinct plans per question (an EXISTS shows as one filter,
  so wordings that differ only inside one count once).

Usage: python3 bench/generated_wordings.py [--quick | --scale F] [--graph social|snb|both]
           [--question NAME ...] [--runs N] [--timeout S] [--limit N] [--list] [--readme] [--tavrisk-only]
           [--one-set] [--save FILE [--resume]] [--report FILE ...]
`--quick`: small graphs (2,000 persons; SNB 500 persons, 20,000 messages), the few questions of `QUICK` (one
of each kind; `--question` chooses others), their first parameter set and three runs: about 3 minutes. The
issue's scale is the default (the study's 100,000 persons; SNB 10,000 persons, 500,000 messages), with every
question on every parameter set. `--readme` writes the summary into bench/README.md between its
generated-wordings marks.
"""
import argparse
import gc
import json
import math
import os
import re
import resource
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wording_gen as gen  # noqa: E402
import wordings as fam  # noqa: E402

SLOW = 2.0
# Each side's memory for one query (the machine is shared): tavrisk's per-query budget, Kùzu's buffer pool.
QUERY_MEMORY = 2 << 30
KUZU_MEMORY = 2 << 30
TOP = 25  # wordings past a target listed in the report, per graph
README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "README.md")
BEGIN, END = "<!-- work wordings: begin -->", "<!-- work wordings: end -->"

# The study's nine as published, on the generator's graph (its relationship type names).
STUDY_TYPES = {"Follows": "FOLLOWS", "LivesIn": "LIVES_IN", "HasInterest": "HAS_INTEREST", "CityIn": "CITY_IN",
               "StateIn": "STATE_IN"}


def social_schema():
    kinds = {"INT64": "int", "INT32": "int", "DATE": "int", "DOUBLE": "float", "BOOLEAN": "bool", "STRING": "str"}
    return {label: {c: kinds[k] for c, k in cols} for label, cols in fam.social.NODE_SCHEMA.items()}


def snb_schema():
    ints = {"id", "birthday", "creationDate", "length", "joinDate", "classYear", "workFrom"}
    out = {kind: {c: ("int" if c in ints else "list" if c in ("speaks", "email") else "str") for c in cols}
           for kind, cols in fam.SNB_COLUMNS.items()}
    out["Message"] = {**out["Post"], **out["Comment"]}
    for kind, parent in (("City", "Place"), ("Country", "Place"), ("Continent", "Place"),
                         ("University", "Organisation"), ("Company", "Organisation")):
        out[kind] = out[parent]
    return out


def study_nine():
    import kuzu_study
    out = []
    for name, ordered, text, params in kuzu_study.PUBLISHED:
        for a, b in STUDY_TYPES.items():
            text = text.replace(f":{a}]", f":{b}]")
        out.append(gen.Question(name.split()[0] + " " + " ".join(name.split()[1:]), "social", text, [params],
                                ordered=ordered))
    return out


def from_families(families, graph, skip=()):
    """The first wording of each family of bench/wordings.py as a question."""
    out = []
    for name, ws in families.items():
        if name in skip:
            continue
        w = ws[0]
        out.append(gen.Question(name, graph, w.text, [w.params], ordered=w.ordered, kuzu=w.kuzu))
        out[-1].fix = w.fix
    return out


def quantile_people(degrees, qs):
    order = sorted(degrees, key=lambda p: (degrees[p], p))
    return [order[min(len(order) - 1, int(len(order) * q))] for q in qs]


def social_questions(ds):
    qs = from_families(fam.social_families(ds), "social")
    frm = ds.edges["FOLLOWS"][0].tolist()
    deg = {}
    for a in frm:
        deg[a] = deg.get(a, 0) + 1
    people = quantile_people(deg, (0.5, 0.9, 0.99))
    for q in qs:
        if "x" in q.params[0]:
            q.params += [{**q.params[0], "x": p} for p in people[1:] if p != q.params[0]["x"]]
    ids = sorted(deg)[:: max(1, len(deg) // 100)][:100]
    qs += study_nine()
    qs += [
        gen.Question("follows-city-count", "social",
                     "MATCH (a:Person)-[:FOLLOWS]->(b:Person)-[:LIVES_IN]->(c:City) WHERE a.age < $lo "
                     "RETURN c.city AS city, count(*) AS n ORDER BY n DESC, city LIMIT 3",
                     [{"lo": 30}, {"lo": 50}], ordered=True, note="slow as one path"),
        gen.Question("Q10 two hops from 100 ids", "social",
                     "MATCH (a:Person)-[:FOLLOWS]->()-[:FOLLOWS]->(c) WHERE a.id IN $ids "
                     "RETURN a.id AS id, count(c) AS reached", [{"ids": ids}, {"ids": ids[:10]}]),
        gen.Question("two-hop-exact", "social",
                     "MATCH (a:Person {id: $x})-[:FOLLOWS*2..2]->(c:Person) RETURN count(DISTINCT c) AS n",
                     [{"x": p} for p in people]),
    ]
    qs += social_work_questions(ds, people)
    return qs


def snb_questions(g):
    k = fam.pick_snb_params(g)
    deg, friends = {}, {}
    for a, b, _ in g.rels["KNOWS"]:
        deg[a] = deg.get(a, 0) + 1
        deg[b] = deg.get(b, 0) + 1
        friends.setdefault(a, set()).add(b)
        friends.setdefault(b, set()).add(a)
    people = quantile_people(deg, (0.9, 0.5, 0.99))
    tag_name = {t["id"]: t["name"] for t in g.nodes["Tag"]}
    tag_posts = {}
    for _, t in g.rels["POST_HAS_TAG"]:
        tag_posts[t] = tag_posts.get(t, 0) + 1
    tags = sorted(tag_posts, key=lambda t: (-tag_posts[t], t))
    popular, middling = tag_name[tags[0]], tag_name[tags[len(tags) // 4]]
    replies = {}
    for _, post in g.rels["REPLY_OF_POST"]:
        replies[post] = replies.get(post, 0) + 1
    threads = sorted(replies, key=lambda p: (-replies[p], p))
    # two persons with friends in common: a well-connected one and a friend of a friend
    x = people[0]
    y = next(f2 for f in sorted(friends[x]) for f2 in sorted(friends[f]) if f2 != x and f2 not in friends[x])
    qs = from_families(fam.snb_families(g), "snb")
    for q in qs:
        for key in ("personId", "person1Id"):
            if key in q.params[0]:
                q.params += [{**q.params[0], key: p} for p in people[1:]]
    start = k["start"]
    qs += [
        gen.Question("tag-cooccurrence", "snb",
                     "MATCH (t:Tag {name: $tag})<-[:HAS_TAG]-(m:Post)-[:HAS_TAG]->(o:Tag) WHERE o <> t "
                     "RETURN o.name AS tag, count(*) AS n ORDER BY n DESC, tag LIMIT 10",
                     [{"tag": popular}, {"tag": middling}], ordered=True, note="collected nodes unwound"),
        gen.Question("friends-on-tag", "snb",
                     "MATCH (p:Person {id: $pid})-[:KNOWS]-(f:Person)<-[:HAS_CREATOR]-(:Post)-[:HAS_TAG]->"
                     "(:Tag {name: $tag}) RETURN DISTINCT f.id AS id ORDER BY id",
                     [{"pid": people[0], "tag": popular}, {"pid": people[1], "tag": middling},
                      {"pid": people[2], "tag": popular}], ordered=True, note="two indexed ends"),
        gen.Question("common-friends", "snb",
                     "MATCH (a:Person {id: $x})-[:KNOWS]-(f:Person)-[:KNOWS]-(b:Person {id: $y}) "
                     "RETURN f.id AS id ORDER BY id", [{"x": x, "y": y}, {"x": y, "y": x}], ordered=True,
                     note="both ends fixed"),
        gen.Question("top-posters", "snb",
                     "MATCH (p:Person)<-[:HAS_CREATOR]-(m:Post) WHERE m.creationDate >= $start "
                     "WITH p, count(m) AS posts ORDER BY posts DESC, p.id LIMIT 10 "
                     "MATCH (p)-[:HAS_INTEREST]->(t:Tag) RETURN p.id AS id, posts, count(t) AS interests "
                     "ORDER BY posts DESC, id", [{"start": start}, {"start": start + 300 * fam.DAY}],
                     ordered=True, note="a WHERE on a pass-through WITH"),
        gen.Question("friends-of-friends-exact", "snb",
                     "MATCH (p:Person {id: $pid})-[:KNOWS*2..2]-(f:Person) RETURN count(DISTINCT f) AS n",
                     [{"pid": p} for p in people], note="smaller gaps"),
        gen.Question("friends-ids-in", "snb",
                     "MATCH (p:Person)-[:KNOWS]-(f:Person) WHERE p.id IN $ids RETURN p.id AS id, count(f) AS n",
                     [{"ids": people}, {"ids": sorted(deg)[:50]}], note="smaller gaps"),
        gen.Question("name-prefix-city", "snb",
                     "MATCH (p:Person)-[:IS_LOCATED_IN]->(c:City) WHERE p.firstName STARTS WITH $pre "
                     "RETURN c.name AS city, count(*) AS n ORDER BY n DESC, city LIMIT 5",
                     [{"pre": "Ma"}, {"pre": "J"}], ordered=True, note="smaller gaps"),
        gen.Question("reply-thread", "snb",
                     "MATCH (p:Post {id: $post})<-[:REPLY_OF*]-(c:Comment) RETURN count(c) AS n",
                     [{"post": t} for t in threads[:3]], note="smaller gaps"),
    ]
    qs += snb_work_questions(g, people, popular)
    return qs


# Questions whose wordings differ in the work they ask for (bench/wording_gen.py's rewrites of the work), by
# kind: argmax per group, anti-join, semi-join, cycle, hierarchy under a class, set overlap, distance,
# grouping on dates, top-k after a join, range. `QUICK` names the few that --quick runs.
QUICK = {"argmax-friend-latest", "anti-friends-no-likes", "semi-forums-of-person", "triangle-friends",
         "tagclass-hierarchy", "shared-interests", "month-histogram", "top-tags-in-country",
         "social-no-followback", "social-argmax-oldest-per-state", "social-age-band-city"}


def work_question(kind, name, graph, text, params, ordered=False, kuzu=None, note=""):
    q = gen.Question(name, graph, text, params, ordered=ordered, kuzu=kuzu, note=note)
    q.kind = kind
    return q


def snb_work_questions(g, people, popular):
    """people: a well-connected person, a median one and a hub (by KNOWS degree); popular: the tag of most
    posts."""
    dates = [r["creationDate"] for kind in ("Post", "Comment", "Forum", "Person") for r in g.nodes[kind]]
    lo, hi = min(dates), max(dates)
    cal = gen.calendar_params(lo, hi)
    year = 365 * fam.DAY
    y2011, y2012 = fam.snb.Y2010 + year, fam.snb.Y2010 + 2 * year
    pids = [{"pid": p} for p in people]
    persons = sorted(p["id"] for p in g.nodes["Person"])
    ids = persons[:: max(1, len(persons) // 20)][:20]
    argmax_tag = ("MATCH (:TagClass {name: $cls})<-[:HAS_TYPE]-(t:Tag)<-[:HAS_TAG]-(m:Post) "
                  "WITH t, m ORDER BY m.length DESC, m.id WITH t, collect(m)[0] AS best "
                  "RETURN t.name AS tag, best.id AS post, best.length AS len ORDER BY tag")
    argmax_friend = ("MATCH (:Person {id: $pid})-[:KNOWS]-(f:Person)<-[:HAS_CREATOR]-(m:Message) "
                     "WITH f, m ORDER BY m.creationDate DESC, m.id WITH f, collect(m)[0] AS best "
                     "RETURN f.id AS friend, best.id AS message, best.creationDate AS date ORDER BY friend")

    def kuzu_argmax(text):  # Kùzu: a WITH's ORDER BY needs a SKIP or LIMIT; its lists count from 1
        return text.replace(", m.id WITH", ", m.id SKIP 0 WITH").replace("collect(m)[0]", "collect(m)[1]")

    qs = [
        work_question("argmax per group", "argmax-tag-longest-post", "snb", argmax_tag,
                      [{"cls": c} for c in ("Single", "Monarch", "Film")], ordered=True,
                      kuzu=kuzu_argmax(argmax_tag)),
        work_question("argmax per group", "argmax-friend-latest", "snb", argmax_friend, pids, ordered=True,
                      kuzu=fam.snb_kuzu_text(kuzu_argmax(argmax_friend))),
        work_question("anti-join", "anti-friends-no-likes", "snb",
                      "MATCH (p:Person {id: $pid})-[:KNOWS]-(f:Person) "
                      "WHERE NOT (f)-[:LIKES]->(:Message)-[:HAS_CREATOR]->(p) RETURN count(f) AS n", pids),
        work_question("anti-join", "anti-forums-quiet", "snb",
                      "MATCH (fo:Forum) WHERE NOT EXISTS { MATCH (fo)-[:CONTAINER_OF]->(m:Post) "
                      "WHERE m.creationDate >= $since } RETURN count(fo) AS n",
                      [{"since": fam.snb.Y2013 - 60 * fam.DAY}, {"since": fam.snb.Y2013 - 400 * fam.DAY}]),
        work_question("semi-join", "semi-forums-of-person", "snb",
                      "MATCH (fo:Forum) WHERE EXISTS { MATCH (fo)-[:HAS_MEMBER]->(:Person)-[:KNOWS]-"
                      "(:Person {id: $pid}) } RETURN count(fo) AS n", pids),
        work_question("semi-join", "likers-of-friends-posts", "snb",
                      "MATCH (:Person {id: $pid})-[:KNOWS]-(f:Person)<-[:HAS_CREATOR]-(m:Post)<-[:LIKES]-(l:Person) "
                      "RETURN count(DISTINCT l) AS n", pids),
        work_question("cycle", "triangles", "snb",
                      "MATCH (a:Person {id: $pid})-[:KNOWS]-(b:Person)-[:KNOWS]-(c:Person)-[:KNOWS]-(a) "
                      "RETURN count(*) AS n", pids),
        work_question("cycle", "triangle-friends", "snb",
                      "MATCH (a:Person {id: $pid})-[:KNOWS]-(b:Person)-[:KNOWS]-(c:Person)-[:KNOWS]-(a) "
                      "RETURN count(DISTINCT b) AS n", pids),
        work_question("cycle", "mutual-likes", "snb",
                      "MATCH (a:Person {id: $pid})-[:LIKES]->(:Message)-[:HAS_CREATOR]->(b:Person)-[:LIKES]->"
                      "(:Message)-[:HAS_CREATOR]->(a) RETURN count(DISTINCT b) AS n", pids),
        work_question("hierarchy", "tagclass-hierarchy", "snb",
                      "MATCH (c:TagClass {name: $cls})<-[:IS_SUBCLASS_OF*0..]-(:TagClass)<-[:HAS_TYPE]-(:Tag)"
                      "<-[:HAS_TAG]-(m:Message) RETURN count(DISTINCT m) AS n",
                      [{"cls": c} for c in ("Person", "Work", "Organisation")]),
        work_question("hierarchy", "tagclasses-unwound", "snb",
                      "UNWIND $classes AS name MATCH (c:TagClass)<-[:IS_SUBCLASS_OF*0..]-(:TagClass)<-[:HAS_TYPE]-"
                      "(:Tag)<-[:HAS_TAG]-(m:Message) WHERE c.name = name RETURN c.name AS cls, count(DISTINCT m) AS n",
                      [{"classes": ["Artist", "Athlete", "Place"]}, {"classes": ["Thing"]}]),
        work_question("set overlap", "shared-interests", "snb",
                      "MATCH (p:Person {id: $pid})<-[:HAS_CREATOR]-(:Post)-[:HAS_TAG]->(t:Tag)<-[:HAS_INTEREST]-"
                      "(o:Person) RETURN o.id AS id, count(DISTINCT t) AS common ORDER BY common DESC, id LIMIT 10", pids,
                      ordered=True),
        work_question("set overlap", "friends-among-friends", "snb",
                      "MATCH (p:Person {id: $pid})-[:KNOWS]-(f:Person) WITH collect(f.id) AS ids "
                      "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.id IN ids AND b.id IN ids RETURN count(*) AS n",
                      pids),
        work_question("distance", "distances", "snb",
                      "MATCH (a:Person {id: $pid}), (b:Person) WHERE b.id IN $ids "
                      "MATCH p = shortestPath((a)-[:KNOWS*1..3]-(b)) RETURN b.id AS id, length(p) AS d",
                      [{"pid": p, "ids": ids} for p in people[:2]],
                      kuzu="MATCH (a:Person {id: $pid}), (b:Person) WHERE b.id IN $ids "
                           "MATCH p = (a)-[:KNOWS* SHORTEST 1..3]-(b) RETURN b.id AS id, length(p) AS d"),
        work_question("grouping on dates", "month-histogram", "snb",
                      "MATCH (m:Message) WHERE m.creationDate >= $y0 AND m.creationDate < $y1 "
                      "RETURN datetime({epochMillis: m.creationDate}).month AS month, count(*) AS n ORDER BY month",
                      [{"y0": y2011, "y1": y2012}, {"y0": y2012, "y1": y2012 + year}], ordered=True),
        work_question("grouping on dates", "year-length-class", "snb",
                      "MATCH (m:Message) RETURN datetime({epochMillis: m.creationDate}).year AS year, "
                      "CASE WHEN m.length < 20 THEN 0 WHEN m.length < 60 THEN 1 ELSE 2 END AS cls, count(*) AS n "
                      "ORDER BY year, cls", [{}], ordered=True),
        work_question("grouping on dates", "friends-posts-per-month", "snb",
                      "MATCH (:Person {id: $pid})-[:KNOWS]-(f:Person)<-[:HAS_CREATOR]-(m:Post) "
                      "RETURN datetime({epochMillis: m.creationDate}).year AS year, "
                      "datetime({epochMillis: m.creationDate}).month AS month, count(*) AS n ORDER BY year, month",
                      pids, ordered=True),
        work_question("top-k after a join", "top-tags-in-country", "snb",
                      "MATCH (c:Country {name: $country})<-[:IS_PART_OF]-(:City)<-[:IS_LOCATED_IN]-(p:Person)"
                      "<-[:HAS_CREATOR]-(m:Post)-[:HAS_TAG]->(t:Tag) "
                      "RETURN t.name AS tag, count(m) AS n ORDER BY n DESC, tag LIMIT 10",
                      [{"country": c} for c in ("India", "Hungary", "Chile")], ordered=True),
        work_question("range", "forum-posts-in-range", "snb",
                      "MATCH (fo:Forum)-[:CONTAINER_OF]->(m:Post) WHERE m.creationDate >= $d0 AND m.creationDate < $d1 "
                      "RETURN fo.id AS id, count(m) AS n ORDER BY n DESC, id LIMIT 10",
                      [{"d0": y2012, "d1": y2012 + 30 * fam.DAY}, {"d0": y2011, "d1": y2012}], ordered=True),
    ]
    for q in qs:
        if "datetime(" in q.text:
            q.dates = {"creationDate": (lo, hi)}
            q.params = [{**p, **cal} for p in q.params]
    return qs


def social_work_questions(ds, people):
    """people: persons of a median, a high and a top out-degree of FOLLOWS."""
    xs = [{"x": p} for p in people]
    argmax = ("MATCH (:Interest {interest: $i})<-[:HAS_INTEREST]-(p:Person)-[:LIVES_IN]->(:City)-[:CITY_IN]->"
              "(s:State) WITH s, p ORDER BY p.age DESC, p.id WITH s, collect(p)[0] AS best "
              "RETURN s.id AS state, best.id AS id, best.age AS age ORDER BY state")
    return [
        work_question("anti-join", "social-no-followback", "social",
                      "MATCH (a:Person {id: $x})-[:FOLLOWS]->(b:Person) WHERE NOT (b)-[:FOLLOWS]->(a) "
                      "RETURN count(b) AS n", xs),
        work_question("cycle", "social-mutual-follows", "social",
                      "MATCH (a:Person {id: $x})-[:FOLLOWS]->(b:Person)-[:FOLLOWS]->(a) RETURN count(b) AS n", xs),
        work_question("cycle", "social-follow-triangles", "social",
                      "MATCH (a:Person {id: $x})-[:FOLLOWS]->(b:Person)-[:FOLLOWS]->(c:Person)-[:FOLLOWS]->(a) "
                      "RETURN count(DISTINCT c) AS n", xs),
        work_question("argmax per group", "social-argmax-oldest-per-state", "social", argmax,
                      [{"i": i} for i in ("Tennis", "Fine Dining")], ordered=True,
                      kuzu=argmax.replace(", p.id WITH", ", p.id SKIP 0 WITH").replace("[0]", "[1]")),
        work_question("set overlap", "social-shared-interests", "social",
                      "MATCH (a:Person {id: $x})-[:HAS_INTEREST]->(i:Interest)<-[:HAS_INTEREST]-(o:Person) "
                      "WHERE o.age >= $lo AND o.age < $hi RETURN count(DISTINCT o) AS n",
                      [{"x": p, "lo": 30, "hi": 40} for p in people[:2]]),
        work_question("range", "social-age-band-city", "social",
                      "MATCH (p:Person)-[:LIVES_IN]->(c:City) WHERE p.age >= $lo AND p.age < $hi "
                      "RETURN c.city AS city, count(p) AS n ORDER BY n DESC, city LIMIT 5",
                      [{"lo": 20, "hi": 30}, {"lo": 60, "hi": 65}], ordered=True),
    ]


def kuzu_text(graph, text):
    text = fam.snb_kuzu_text(text) if graph == "snb" else text.replace("toLower(", "lower(")
    # Kùzu reads a date's parts with date_part of a timestamp.
    text = re.sub(r"datetime\(\{epochMillis:\s*([^{}]*?)\}\)\.(year|month|day)", r"date_part('\2', epoch_ms(\1))", text)
    # Kùzu bounds every variable-length hop (30 by default).
    return re.sub(r"\*(\d*)\.\.\]", lambda m: f"*{m.group(1) or 1}..30]", text).replace("*]", "*1..30]")


def median_time(runs, f):
    start = time.perf_counter()
    out = f()
    first = time.perf_counter() - start
    if first > SLOW or runs <= 0:
        return first, out
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        out = f()
        times.append(time.perf_counter() - start)
    return statistics.median(times), out


class KuzuWorker:
    """Kùzu in a child process, so that a query that takes it down (a few generated wordings do) costs
    that wording's figure, not the run: the child is started again on the database it left on disk."""

    def __init__(self, directory, ddl, node_files, rel_files, timeout):
        import multiprocessing
        self.ctx = multiprocessing.get_context("fork")
        self.directory, self.timeout = directory, timeout
        self.load = (ddl, node_files, rel_files)
        self.proc = None
        self.start()
        self.load = None  # loaded once; a restarted child opens the database

    def start(self):
        self.conn, child = self.ctx.Pipe()
        self.proc = self.ctx.Process(target=self.serve, args=(child,), daemon=True)
        self.proc.start()
        child.close()
        status = self.conn.recv()
        if status[0] != "ready":
            raise RuntimeError(f"Kùzu did not start: {status}")
        self.load_s = status[1]

    def serve(self, pipe):
        import ctypes
        import signal
        ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG: end with the parent, however it ends
        _, hard = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
        start = time.perf_counter()
        if self.load is not None:
            conn, _, _ = fam.load_kuzu(self.directory, 1, *self.load, buffer_pool=KUZU_MEMORY)
        else:
            db = fam.kuzu.Database(os.path.join(self.directory, "db"), buffer_pool_size=KUZU_MEMORY)
            conn = fam.kuzu.Connection(db, num_threads=1)
        conn.set_query_timeout(int(self.timeout * 1000))
        pipe.send(("ready", time.perf_counter() - start))

        def rows(text, params):
            res = conn.execute(text, parameters=params) if params else conn.execute(text)
            out = []
            while res.has_next():
                out.append(tuple(res.get_next()))
            return out

        while True:
            text, params, runs = pipe.recv()
            try:
                pipe.send(("ok", *median_time(runs, lambda: rows(text, params))))
            except Exception as e:  # noqa: BLE001 - the parent reports it
                pipe.send(("error", first_line(e)))

    def run(self, text, params, runs):
        """(time, rows); raises RuntimeError with Kùzu's message, or "Kùzu died" when the child did."""
        try:
            self.conn.send((text, params, runs))
            reply = self.conn.recv()
        except (EOFError, OSError):
            self.proc.join()
            code = self.proc.exitcode
            self.start()
            raise RuntimeError(f"Kùzu died (exit {code})") from None
        if reply[0] == "error":
            raise RuntimeError(reply[1])
        return reply[1], reply[2]


def first_line(e):
    return (str(e).splitlines() or [type(e).__name__])[0][:100]


KEYWORDS = {"match", "optional", "where", "with", "as", "and", "or", "xor", "not", "in", "distinct", "return",
            "order", "by", "desc", "asc", "limit", "skip", "unwind", "case", "when", "then", "else", "end", "is",
            "null", "true", "false", "exists", "starts", "ends", "contains"}


def used_params(text, params):
    """The parameters a text reads (Kùzu refuses others; the calendar's lists are long)."""
    return {k: v for k, v in params.items() if re.search(rf"\${re.escape(k)}\b", text)}


def plan_key(plan, text):
    """An EXPLAIN text made comparable between wordings: the statistics cut off, numbers dropped, and the
    wording's own names replaced by v0, v1, ... in the order the plan first shows them."""
    plan = plan.split("--- Statistics ---")[0]
    plan = re.sub(r"\d+", "#", plan)
    names = {n for n in gen._idents(text) if n.lower() not in KEYWORDS}
    if names:
        order = {}
        pattern = re.compile(r"(?<![\w$:.])(" + "|".join(sorted(map(re.escape, names), key=len, reverse=True))
                             + r")\b")
        plan = pattern.sub(lambda m: order.setdefault(m.group(1), f"v{len(order)}"), plan)
    return plan.strip()


def run_question(q, t, k, args, faults, kuzu_notes):
    """Rows of every wording on every parameter set, times on the first, the plan of each (EXPLAIN on the
    first set). Returns the rows of the table."""
    ws = gen.wordings(q, depth=args.depth, limit=args.limit)
    fix = getattr(q, "fix", None) or (lambda row: row)

    def t_rows(text, params):
        params = used_params(text, params)
        result = t.query_readonly(text, params=params) if params else t.query_readonly(text)
        return [tuple(r) for r in result.records]

    def t_plan(text, params):
        try:
            return plan_key(t_rows("EXPLAIN " + text, params)[0][0], text)
        except Exception as e:  # noqa: BLE001 - a wording EXPLAIN refuses has no plan
            return f"(no plan: {first_line(e)})"

    reference = {}  # parameter set index -> (wording name, text, rows)
    kuzu_fallback = None  # (time, rows) of the question's own Kùzu wording
    kuzu_cache = {}
    table = []
    for name, clauses in ws:
        text = gen.render(clauses)
        row = {"question": q.name, "graph": q.graph, "wording": name, "text": text, "ours": None, "kuzu": None,
               "fallback": False, "note": "", "kind": getattr(q, "kind", ""), "plan": t_plan(text, q.params[0])}
        for pi, params in enumerate(q.params):
            try:
                if pi == 0:
                    ours, rows = median_time(args.runs, lambda: t_rows(text, params))
                    row["ours"] = ours
                else:
                    rows = t_rows(text, params)
            except Exception as e:  # noqa: BLE001 - a time-out or an error is a row of the table
                row["note"] = f"tavrisk: {first_line(e)}"
                if pi == 0:
                    break
                continue
            rows = fam.norm(rows, q.ordered, fix)
            if pi == 0:
                row["rows"] = len(rows)
                row["_rows"] = rows
            if pi not in reference:
                reference[pi] = (name, text, rows)
            elif rows != reference[pi][2]:
                faults.append({"question": q.name, "params": params, "a": reference[pi][1], "a_name": reference[pi][0],
                               "b": text, "b_name": name, "a_rows": len(reference[pi][2]), "b_rows": len(rows),
                               "a_sample": reference[pi][2][:3], "b_sample": rows[:3]})
                row["note"] = (row["note"] + "; " if row["note"] else "") + f"ROWS DIFFER (parameters {pi + 1})"
        if k is not None and row["ours"] is not None:
            params = q.params[0]
            ktext = kuzu_text(q.graph, gen.render(clauses, kuzu=True))
            try:
                if ktext not in kuzu_cache:  # wordings Kùzu reads alike (a comprehension test as EXISTS)
                    kuzu_cache[ktext] = k.run(ktext, used_params(ktext, params), args.runs)
                row["kuzu"], krows = kuzu_cache[ktext]
            except Exception as e:  # noqa: BLE001
                if q.kuzu is None:
                    row["note"] = (row["note"] + "; " if row["note"] else "") + f"Kùzu: {first_line(e)}"
                    krows = None
                else:
                    if kuzu_fallback is None:
                        try:
                            kuzu_fallback = k.run(q.kuzu, used_params(q.kuzu, params), args.runs)
                        except Exception as e2:  # noqa: BLE001
                            kuzu_fallback = (None, None)
                            row["note"] += f"Kùzu: {first_line(e2)}"
                    row["kuzu"], krows = kuzu_fallback
                    row["fallback"] = True
            if krows is not None and fam.norm(krows, q.ordered, fix) != row.get("_rows"):
                kuzu_notes.append((q.name, name, len(krows), row.get("rows")))
                row["note"] = (row["note"] + "; " if row["note"] else "") + \
                    f"Kùzu's rows differ ({len(krows)} against {row.get('rows')})"
                if args.verbose:
                    print("    ours:", row.get("_rows")[:3], "\n    Kùzu:", fam.norm(krows, q.ordered, fix)[:3])
        row.pop("_rows", None)
        table.append(row)
        ratio = f"{row['ours'] / row['kuzu']:.2f}" if row["ours"] and row["kuzu"] else "-"
        print(f"  {q.name[:24]:24} {name[:44]:44} {fam.fmt_ms(row['ours']):>9} {fam.fmt_ms(row['kuzu']):>9}"
              f"{'†' if row['fallback'] else ' '} {ratio:>6} {row['note']}", flush=True)
    return table


def summarize(rows):
    """Per question: (question, graph, count, fastest row, slowest row, spread, as-written row)."""
    out = []
    for key in dict.fromkeys((r["graph"], r["question"]) for r in rows):
        rs = [r for r in rows if (r["graph"], r["question"]) == key]
        timed = [r for r in rs if r["ours"] is not None]
        if not timed:
            out.append((key, rs, None, None, None))
            continue
        fast = min(timed, key=lambda r: r["ours"])
        slow = max(timed, key=lambda r: r["ours"])
        out.append((key, rs, fast, slow, slow["ours"] / fast["ours"]))
    return out


def ratio(r):
    return r["ours"] / r["kuzu"] if r and r["ours"] and r["kuzu"] else None


def fmt_ratio(x):
    return "-" if x is None else f"{x:.2f}" if x < 10 else f"{x:.0f}"


def rewrite_tags(wording):
    """The rewrites a wording's name lists, without their places: `set-in@n1 (unnamed) + reverse (2)` gives
    {'set-in', 'reverse'}."""
    if wording.startswith("as written"):
        return {"as written"}
    return {re.sub(r"\s*\(\d+\)$", "", part.split("@")[0]).strip() + (" from the end" if "from the end" in part else "")
            for part in wording.split(" + ")}


def by_rewrite(rows, over_k, over_f):
    """Per rewrite: the wordings it made (alone or after another), how many are past each target, and the
    worst ratio to Kùzu among them."""
    stats = {}
    for r in rows:
        for tag in rewrite_tags(r["wording"]):
            st = stats.setdefault(tag, [0, 0, 0, None])
            st[0] += 1
            st[1] += id(r) in over_k
            st[2] += id(r) in over_f
            x = ratio(r)
            if x is not None and (st[3] is None or x > st[3]):
                st[3] = x
    out = ["", "Per rewrite (a wording counts under each rewrite its name lists):", "",
           "| rewrite | wordings | over 1.0x Kùzu | over 3x our fastest | worst ours/Kùzu |", "|---|---|---|---|---|"]
    for tag, (n, k, f, worst) in sorted(stats.items(), key=lambda x: (-(x[1][1] + x[1][2]), x[0])):
        out.append(f"| {tag} | {n} | {k} | {f} | {fmt_ratio(worst)} |")
    return out


def report(rows, faults, kuzu_notes, header):
    lines = [header + " † Kùzu ran the question's own wording from bench/wordings.py (it cannot read the "
             "generated one).", ""]
    lines += ["| graph | question | wordings | distinct plans | ours fastest ms | ours slowest ms (wording) | "
              "slowest/fastest | Kùzu ms (as written) | ours/Kùzu as written | ours/Kùzu slowest | "
              "ours/Kùzu worst (wording) | over 1.0x Kùzu | over 3x fastest |",
              "|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
    offenders, unfinished, plan_counts = [], {}, []
    for (graph, question), rs, fast, slow, spread in summarize(rows):
        plans = len({r.get("plan") for r in rs})
        plan_counts.append(plans)
        if fast is None:
            lines.append(f"| {graph} | {question} | {len(rs)} | {plans} | - | - | - | - | - | - | - | - | - |")
            continue
        written = rs[0]
        worst = max((r for r in rs if ratio(r) is not None), key=ratio, default=None)
        over_k = [r for r in rs if ratio(r) is not None and ratio(r) > 1.0]
        over_f = [r for r in rs if r["ours"] is not None and fast["ours"] >= 0.001 and r["ours"] > 3 * fast["ours"]]
        failed = [r for r in rs if r["ours"] is None]
        dag = "†" if written["fallback"] else ""
        lines.append(
            f"| {graph} | {question} | {len(rs)}{f' ({len(failed)} failed)' if failed else ''} | {plans} | "
            f"{fam.fmt_ms(fast['ours'])} | {fam.fmt_ms(slow['ours'])} ({slow['wording']}) | {spread:.1f}x | "
            f"{fam.fmt_ms(written['kuzu'])}{dag} | {fmt_ratio(ratio(written))} | {fmt_ratio(ratio(slow))} | "
            f"{fmt_ratio(ratio(worst))} ({worst['wording'] if worst else '-'}) | {len(over_k)} | {len(over_f)} |")
        for r in rs:
            if r in over_k or r in over_f:
                offenders.append((r, fast))
            elif r["ours"] is None:
                unfinished.setdefault((graph, question), []).append(r)
    lines += ["", f"{len(rows)} wordings of {len(plan_counts)} questions make {sum(plan_counts)} distinct plans "
              f"(EXPLAIN on the first parameter set, numbers and the wordings' own names left out); in "
              f"{sum(1 for n in plan_counts if n == 1)} questions every wording has the same plan."]
    lines += by_rewrite(rows, {id(r) for r, _ in offenders if ratio(r) is not None and ratio(r) > 1.0},
                        {id(r) for r, f in offenders if f["ours"] >= 0.001 and r["ours"] > 3 * f["ours"]})
    if offenders:
        over_k = sorted((x for x in offenders if ratio(x[0]) is not None and ratio(x[0]) > 1.0),
                        key=lambda x: -ratio(x[0]))
        over_f = sorted((x for x in offenders if x[1]["ours"] >= 0.001 and x[0]["ours"] > 3 * x[1]["ours"]),
                        key=lambda x: -x[0]["ours"] / x[1]["ours"])
        for title, chosen in (
                (f"Against Kùzu: {min(TOP, len(over_k))} of the {len(over_k)} wordings over 1.0x Kùzu's time, "
                 f"the highest ratio first", over_k),
                (f"Against our fastest wording of the question (where that takes 1 ms or more): "
                 f"{min(TOP, len(over_f))} of the {len(over_f)} wordings over 3x, the highest ratio first", over_f)):
            if not chosen:
                continue
            lines += ["", title + ".", "",
                      "| graph | question | wording | ours ms | Kùzu ms | ours/Kùzu | ours/our fastest | text |",
                      "|---|---|---|---|---|---|---|---|"]
            for r, fast in chosen[:TOP]:
                text = r["text"].replace("|", "\\|")
                lines.append(f"| {r['graph']} | {r['question']} | {r['wording']} | {fam.fmt_ms(r['ours'])} | "
                             f"{fam.fmt_ms(r['kuzu'])}{'†' if r['fallback'] else ''} | {fmt_ratio(ratio(r))} | "
                             f"{(r['ours'] / fast['ours']):.1f}x | `{text}` |")
    if unfinished:
        lines += ["", "Wordings that did not finish (time-out, or the query's memory budget or the address space "
                  "the run allows):", ""]
        for (graph, question), rs in unfinished.items():
            kinds = sorted({("time-out" if "timed out" in r["note"] else "memory" if "memory" in r["note"]
                             else r["note"][:90]) for r in rs})
            lines.append(f"- {graph}, {question} ({', '.join(kinds)}): " + "; ".join(
                f"{r['wording']} `{r['text']}`" if len(rs) <= 2 else r["wording"] for r in rs))
    lines += [""]
    if faults:
        lines += [f"Row differences between wordings (faults): {len(faults)}.", ""]
        for f in faults:
            lines.append(f"- {f['question']}, parameters `{f['params']}`: `{f['a']}` ({f['a_rows']} rows) against "
                         f"`{f['b']}` ({f['b_rows']} rows)")
    else:
        lines.append("Row differences between wordings: none (every wording, every parameter set).")
    if kuzu_notes:
        lines += ["", f"Wordings whose rows differ from Kùzu's (not faults; see above): {len(kuzu_notes)}, in "
                  + ", ".join(sorted({q for q, _, _, _ in kuzu_notes})) + "."]
    return "\n".join(lines)


def vm_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")


def save_state(args, state):
    if args.save:
        with open(args.save + ".tmp", "w") as f:
            json.dump(state, f, default=repr)
        os.replace(args.save + ".tmp", args.save)


def write_readme(section):
    with open(README) as f:
        text = f.read()
    block = f"{BEGIN}\n{section}\n{END}"
    if BEGIN in text:
        text = text[:text.index(BEGIN)] + block + text[text.index(END) + len(END):]
    else:
        text = text.rstrip("\n") + "\n\n" + block + "\n"
    with open(README, "w") as f:
        f.write(text)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true",
                    help="small graphs, the few questions of QUICK, one parameter set and three runs, for a smoke run")
    ap.add_argument("--one-set", action="store_true", help="only the first parameter set of each question")
    ap.add_argument("--scale", type=float, default=1.0, help="graph sizes as a share of the issue's")
    ap.add_argument("--graph", choices=["social", "snb", "both"], default="both")
    ap.add_argument("--question", nargs="*", default=None, help="only these questions (names as printed)")
    ap.add_argument("--runs", type=int, default=None, help="timed runs per wording (median); default 5, 3 quick")
    ap.add_argument("--timeout", type=float, default=30, help="per-query time-out in seconds")
    ap.add_argument("--limit", type=int, default=40, help="wordings per question at most")
    ap.add_argument("--depth", type=int, default=2, help="rewrites applied one after another at most")
    ap.add_argument("--list", action="store_true", help="print the wordings and exit")
    ap.add_argument("--readme", action="store_true", help="write the summary into bench/README.md")
    ap.add_argument("--tavrisk-only", action="store_true")
    ap.add_argument("--verbose", action="store_true", help="print the first rows where Kùzu's differ")
    ap.add_argument("--out", default=None, help="also write every wording's row as tab-separated text here")
    ap.add_argument("--save", default=None, help="keep this run's results in a JSON file")
    ap.add_argument("--resume", action="store_true", help="go on from the questions --save holds")
    ap.add_argument("--report", nargs="*", default=None,
                    help="run nothing: report (and with --readme write) the results saved in these files")
    args = ap.parse_args()
    if args.report:
        runs = []
        for path in args.report:
            with open(path) as f:
                runs.append(json.load(f))
        header = " ".join(r["header"] for r in runs)
        seen = {}
        for r in (x for run in runs for x in run["rows"]):  # results saved before names were made unique
            key = (r["graph"], r["question"], r["wording"])
            seen[key] = seen.get(key, 0) + 1
            if seen[key] > 1:
                r["wording"] += f" ({seen[key]})"
        section = report([x for r in runs for x in r["rows"]], [x for r in runs for x in r["faults"]],
                         [tuple(x) for r in runs for x in r["kuzu_notes"]], header)
        print(section)
        if args.readme:
            write_readme(section)
        return
    if args.runs is None:
        args.runs = 3 if args.quick else 5
    if fam.kuzu is None and not args.tavrisk_only and not args.list:
        ap.error("kuzu is not installed: pip install -r bench/requirements.txt, or pass --tavrisk-only")
    os.environ["TAVRISK_QUERY_TIMEOUT"] = str(max(1, math.ceil(args.timeout)))
    os.environ.setdefault("TAVRISK_QUERY_MEMORY", str(QUERY_MEMORY))
    scale = 0.02 if args.quick else args.scale
    persons = max(1000, int(100_000 * scale))
    snb_persons = max(300, int(10_000 * (0.05 if args.quick else scale)))
    snb_messages = max(10_000, int(500_000 * (0.04 if args.quick else scale)))
    load_start = os.getloadavg()[0]
    started = time.time()
    state = {"rows": [], "faults": [], "kuzu_notes": [], "done": [], "crashed": [], "pending": None,
             "started": started}
    if args.resume and args.save and os.path.exists(args.save):
        with open(args.save) as f:
            state = json.load(f)
        started = state["started"]
        print(f"resuming: {len(state['done'])} questions done", flush=True)
    graphs = ["social", "snb"] if args.graph == "both" else [args.graph]
    for graph in graphs:
        if graph == "social":
            ds, *data = fam.social_data(persons)
            questions = social_questions(ds)
            schema = social_schema()
            size = f"{persons:,} persons"
        else:
            g, *data = fam.snb_data(snb_persons, snb_messages)
            questions = snb_questions(g)
            schema = snb_schema()
            size = f"{snb_persons:,} persons, {snb_messages:,} messages"
        questions = [q for q in questions if args.question is None or q.name in args.question]
        if args.quick and args.question is None:
            questions = [q for q in questions if q.name in QUICK]
        if args.quick or args.one_set:
            for q in questions:
                q.params = q.params[:1]
        for q in questions:
            gen.parse(q, schema)
        if args.list:
            for q in questions:
                ws = gen.wordings(q, depth=args.depth, limit=args.limit)
                print(f"{graph} {q.name}: {len(ws)} wordings")
                for name, clauses in ws:
                    print(f"  {name:40} {gen.render(clauses)}")
            continue
        if not questions:
            continue
        import tavrisk
        nodes, rels, kuzu_nodes, kuzu_rels = data
        t = tavrisk.TavriskClient.embedded()
        node_s, index_s, rel_s = fam.load_tavrisk(t, nodes, rels)
        print(f"{graph}: tavrisk loaded in {node_s + index_s + rel_s:.1f} s", flush=True)
        k = None
        if not args.tavrisk_only:
            tempdir = tempfile.TemporaryDirectory()
            k = KuzuWorker(tempdir.name, fam.SOCIAL_DDL if graph == "social" else fam.SNB_DDL, kuzu_nodes,
                           kuzu_rels, args.timeout)
            print(f"{graph}: Kùzu loaded in {k.load_s:.1f} s", flush=True)
        del data, nodes, rels, kuzu_nodes, kuzu_rels
        if graph == "social":
            del ds
        else:
            del g
        gc.collect()
        # A wording that outgrows the query memory budget must fail, not take the shared machine's memory:
        # the address space is capped a few GB above the loaded graph (Kùzu's child lifts the cap).
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, (vm_bytes() + QUERY_MEMORY + (1 << 30), hard))
        print(f"{graph} ({size}): {len(questions)} questions", flush=True)
        for q in questions:
            key = f"{graph}/{q.name}"
            if key in state["done"]:
                continue
            if state.get("pending") == key:  # the last run ended inside this question
                print(f"  {q.name}: the last run ended inside this question; skipped", flush=True)
                state["crashed"].append(key)
                state["done"].append(key)
                continue
            state["pending"] = key
            save_state(args, state)
            state["rows"] += run_question(q, t, k, args, state["faults"], state["kuzu_notes"])
            state["done"].append(key)
            state["pending"] = None
            save_state(args, state)
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        del t
        if k is not None:
            k.proc.kill()
            tempdir.cleanup()
    if args.list:
        return
    load_end = os.getloadavg()[0]
    sizes = {"social": f"the study-shaped graph ({persons:,} persons)",
             "snb": f"the SNB-shaped graph ({snb_persons:,} persons, {snb_messages:,} messages)"}
    header = (f"Run of {time.strftime('%Y-%m-%d %H:%M', time.gmtime(started))} UTC on "
              f"{' and '.join(sizes[g] for g in graphs)}: {(time.time() - started) / 60:.0f} min, median of "
              f"{args.runs} warm runs, Kùzu 0.11.3 at one thread, time-out {args.timeout:g} s; machine load "
              f"{load_start:.0f} at the start, {load_end:.0f} at the end (8 cores, shared with other builds).")
    rows, faults, kuzu_notes = state["rows"], state["faults"], [tuple(x) for x in state["kuzu_notes"]]
    if state["crashed"]:
        header += " Not run (the process ended inside them): " + ", ".join(state["crashed"]) + "."
    section = report(rows, faults, kuzu_notes, header)
    print()
    print(section)
    if faults:
        print("\nFAULTS")
        for f in faults:
            print(f"- {f['question']} {f['params']}\n  A [{f['a_name']}] {f['a']}\n    {f['a_rows']} rows {f['a_sample']}"
                  f"\n  B [{f['b_name']}] {f['b']}\n    {f['b_rows']} rows {f['b_sample']}")
    if args.out:
        with open(args.out, "w") as f:
            f.write("graph\tquestion\twording\tours_ms\tkuzu_ms\tfallback\tnote\ttext\n")
            for r in rows:
                f.write("\t".join(str(x) for x in (r["graph"], r["question"], r["wording"],
                                                   "" if r["ours"] is None else f"{r['ours'] * 1000:.3f}",
                                                   "" if r["kuzu"] is None else f"{r['kuzu'] * 1000:.3f}",
                                                   r["fallback"], r["note"], r["text"])) + "\n")
    state["header"] = header
    save_state(args, state)
    if args.readme:
        write_readme(section)


if __name__ == "__main__":
    main()
