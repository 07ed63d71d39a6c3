"""One question, many wordings: tavrisk beside Kùzu, and the load of an SNB-shaped graph.

A family is one question written the ways users write it: one MATCH or several, a WHERE or an inline
map, a WITH that only passes names on, the selective part first or last, variable-length and
shortestPath patterns whose ends an earlier clause bound, an OPTIONAL MATCH after a bound node. Every
wording runs in tavrisk (embedded, parameters passed as the wording passes them) and in Kùzu 0.11.3 in
one run; each time is the best of `--runs` warm runs, and the rows must be equal (as multisets, or in
order where the wording orders them) between the two databases and across the family.

Two graphs, from the generators in ../shared/datagen (imported from there):
- `social`: the social-network study's data (social.py; 100,000 persons, about 2.4 M FOLLOWS);
- `snb`: a graph in the LDBC SNB Interactive schema (snb.py; 10,000 persons, 500,000 messages, about
  3.1 M relationships), with every Interactive read, IS1-IS7 and IC1-IC14, in its published wording
  (`snb_families`; IS2, IC1, IC3, IC4 and IC14 with a second wording beside it).

The generator's graph has every label, property and relationship type the reads use (organisations,
forums, tag classes included), so the reads are adapted only where its values or this dialect differ:
dates are epoch milliseconds, so IC3 and IC4 take `$endDate` (the start plus 30 days) instead of a
duration and IC10 reads a birthday's month and day from `datetime({epochMillis: friend.birthday})`;
IC3's chained `$endDate > message.creationDate >= $startDate AND ...` is two comparisons (a chain is
read here only as a whole expression); IC6's `(t:Tag {id: knownTagId})` is `(t:Tag)` with `t.id =
knownTagId` in the WHERE (an inline map takes literals and parameters only, and names a WHERE instead).
IS7's `CASE r WHEN null THEN false ELSE true END` stays as published: an equality with null is never
true, so the column is true on every row, as in Neo4j. Kùzu runs its own wording where its dialect
differs (see the comments by each text): its shortest-path syntax, `lower`, tables for the
super-labels, ids where a node is compared or listed, EXISTS and COUNT subqueries for pattern
predicates and comprehensions, bounded hops.

Both graphs are loaded into tavrisk the README's way (`UNWIND $rows` statements of 10,000 rows, an index
on each label's id before the relationships) and into Kùzu by COPY from CSV files written to a temporary
folder; the load times and rates (relationships/s) are printed beside each other.

Usage: python3 bench/wordings.py [--quick] [--graph social|snb|both] [--family NAME ...] [--runs N]
                                 [--timeout S] [--load-only] [--load-detail] [--tavrisk-only]
Needs `pip install -r bench/requirements.txt` (kuzu) unless `--tavrisk-only`.
"""
import argparse
import csv
import math
import os
import re
import sys
import tempfile
import time

DATAGEN = os.environ.get("TAVRISK_DATAGEN",
                         os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared",
                                      "datagen"))
for candidate in (DATAGEN, "/work/shared/datagen"):
    if os.path.isdir(candidate):
        sys.path.insert(0, candidate)
        break
import snb  # noqa: E402
import social  # noqa: E402

try:
    import kuzu
except ImportError:  # `--tavrisk-only` runs without it
    kuzu = None

BATCH = 10_000
DAY = 86_400_000


# ----------------------------------------------------------------------------------------------- loading

def load_tavrisk(client, nodes, rels, detail=None):
    """The README's recipe. `nodes`: [(labels, [row dict, ...])]; `rels`: [(source label, type, target
    label, property name or None, [[source id, target id(, value)], ...])]. Returns (node s, index s,
    relationship s); `detail`, a list, gets (type, count, seconds) per relationship list."""
    start = time.perf_counter()
    for labels, rows in nodes:
        if not rows:
            continue
        keys = list(rows[0])
        items = ", ".join(f"{k}: r.{k}" for k in keys)
        text = f"UNWIND $rows AS r CREATE (:{':'.join(labels)} {{{items}}})"
        for i in range(0, len(rows), BATCH):
            client.query(text, params={"rows": rows[i:i + BATCH]})
    node_s = time.perf_counter() - start
    start = time.perf_counter()
    for label in sorted({label for labels, _ in nodes for label in labels}):
        client.query(f"CREATE INDEX ON :{label}(id)")
    index_s = time.perf_counter() - start
    start = time.perf_counter()
    for a, rel, b, prop, pairs in rels:
        props = f" {{{prop}: e[2]}}" if prop else ""
        text = f"UNWIND $rows AS e MATCH (a:{a}), (b:{b}) WHERE a.id = e[0] AND b.id = e[1] CREATE (a)-[:{rel}{props}]->(b)"
        t0 = time.perf_counter()
        for i in range(0, len(pairs), BATCH):
            client.query(text, params={"rows": pairs[i:i + BATCH]})
        if detail is not None:
            detail.append((f"{a}-{rel}->{b}", len(pairs), time.perf_counter() - t0))
    return node_s, index_s, time.perf_counter() - start


def kuzu_csv_value(v):
    if v is None:
        return ""
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, list):
        return "[" + ",".join(str(x) for x in v) + "]"
    return v


def load_kuzu(directory, threads, ddl, node_files, rel_files, buffer_pool=0):
    """COPY from CSV files written to `directory` first (not timed). `node_files`: [(table, rows as
    tuples)]; `rel_files`: [(table, from table, to table, rows)]; `buffer_pool`: bytes, 0 for Kùzu's
    default. Returns (connection, node s, rel s)."""
    db = kuzu.Database(os.path.join(directory, "db"), buffer_pool_size=buffer_pool)
    conn = kuzu.Connection(db, num_threads=threads) if threads else kuzu.Connection(db)
    for statement in ddl:
        conn.execute(statement)
    paths = []
    for n, (table, rows) in enumerate(node_files):
        path = os.path.join(directory, f"n{n}_{table}.csv")
        with open(path, "w", newline="") as f:
            csv.writer(f, lineterminator="\n").writerows([kuzu_csv_value(v) for v in row] for row in rows)
        paths.append((f"COPY {table} FROM '{path}' (HEADER=false)", True))
    for n, (table, frm, to, rows) in enumerate(rel_files):
        path = os.path.join(directory, f"r{n}_{table}.csv")
        with open(path, "w", newline="") as f:
            csv.writer(f, lineterminator="\n").writerows(rows)
        paths.append((f"COPY {table} FROM '{path}' (HEADER=false, from='{frm}', to='{to}')", False))
    node_s = rel_s = 0.0
    for statement, is_node in paths:
        start = time.perf_counter()
        conn.execute(statement)
        if is_node:
            node_s += time.perf_counter() - start
        else:
            rel_s += time.perf_counter() - start
    return conn, node_s, rel_s


# -------------------------------------------------------------------------------------- the study's graph

SOCIAL_DDL = [
    "CREATE NODE TABLE Person(id INT64, name STRING, gender STRING, birthday DATE, age INT64, isMarried BOOLEAN, "
    "PRIMARY KEY(id))",
    "CREATE NODE TABLE City(id INT64, city STRING, state STRING, country STRING, lat DOUBLE, lon DOUBLE, "
    "population INT32, PRIMARY KEY(id))",
    "CREATE NODE TABLE State(id INT64, state STRING, country STRING, PRIMARY KEY(id))",
    "CREATE NODE TABLE Country(id INT64, country STRING, PRIMARY KEY(id))",
    "CREATE NODE TABLE Interest(id INT64, interest STRING, PRIMARY KEY(id))",
    "CREATE REL TABLE FOLLOWS(FROM Person TO Person)",
    "CREATE REL TABLE LIVES_IN(FROM Person TO City)",
    "CREATE REL TABLE HAS_INTEREST(FROM Person TO Interest)",
    "CREATE REL TABLE CITY_IN(FROM City TO State)",
    "CREATE REL TABLE STATE_IN(FROM State TO Country)",
]


def social_data(persons):
    ds = social.generate(persons, 0)
    nodes = []   # (labels, rows) for tavrisk; birthdays as epoch milliseconds
    kuzu_nodes = []
    for label, schema in social.NODE_SCHEMA.items():
        cols = ds.nodes[label]
        names = [c for c, _ in schema]
        lists = []
        for c, kind in schema:
            v = cols[c]
            lists.append(v.astype("datetime64[D]").astype("int64").tolist() if kind == "DATE" else v.tolist())
        nodes.append(([label], [dict(zip(names, row)) for row in zip(*lists)]))
        kuzu_lists = [cols[c].astype("datetime64[D]").astype(str).tolist() if kind == "DATE" else lists[i]
                      for i, (c, kind) in enumerate(schema)]
        kuzu_nodes.append((label, list(zip(*kuzu_lists))))
    rels, kuzu_rels = [], []
    for rel, (a, b) in social.EDGE_SCHEMA.items():
        frm, to = ds.edges[rel]
        pairs = [[x, y] for x, y in zip(frm.tolist(), to.tolist())]
        rels.append((a, rel, b, None, pairs))
        kuzu_rels.append((rel, a, b, pairs))
    return ds, nodes, rels, kuzu_nodes, kuzu_rels


# -------------------------------------------------------------------------------------- the SNB-shaped graph

# Kùzu holds one table per kind, so the LDBC super-labels are unions of tables there; tavrisk gives each
# node its kind and its super-label (a Post is a Post and a Message; a City a City and a Place).
SNB_UNIONS = {"Message": "Post:Comment", "Place": "City:Country:Continent", "Organisation": "University:Company"}

SNB_DDL = [
    "CREATE NODE TABLE Person(id INT64, firstName STRING, lastName STRING, gender STRING, birthday INT64, "
    "creationDate INT64, locationIP STRING, browserUsed STRING, speaks STRING[], email STRING[], PRIMARY KEY(id))",
    "CREATE NODE TABLE Forum(id INT64, title STRING, creationDate INT64, PRIMARY KEY(id))",
    "CREATE NODE TABLE Post(id INT64, imageFile STRING, creationDate INT64, locationIP STRING, browserUsed STRING, "
    "language STRING, content STRING, length INT64, PRIMARY KEY(id))",
    "CREATE NODE TABLE Comment(id INT64, creationDate INT64, locationIP STRING, browserUsed STRING, content STRING, "
    "length INT64, PRIMARY KEY(id))",
    "CREATE NODE TABLE Tag(id INT64, name STRING, url STRING, PRIMARY KEY(id))",
    "CREATE NODE TABLE TagClass(id INT64, name STRING, url STRING, PRIMARY KEY(id))",
    "CREATE NODE TABLE City(id INT64, name STRING, url STRING, PRIMARY KEY(id))",
    "CREATE NODE TABLE Country(id INT64, name STRING, url STRING, PRIMARY KEY(id))",
    "CREATE NODE TABLE Continent(id INT64, name STRING, url STRING, PRIMARY KEY(id))",
    "CREATE NODE TABLE University(id INT64, name STRING, url STRING, PRIMARY KEY(id))",
    "CREATE NODE TABLE Company(id INT64, name STRING, url STRING, PRIMARY KEY(id))",
    "CREATE REL TABLE KNOWS(FROM Person TO Person, creationDate INT64)",
    "CREATE REL TABLE HAS_CREATOR(FROM Post TO Person, FROM Comment TO Person)",
    "CREATE REL TABLE REPLY_OF(FROM Comment TO Post, FROM Comment TO Comment)",
    "CREATE REL TABLE CONTAINER_OF(FROM Forum TO Post)",
    "CREATE REL TABLE HAS_MEMBER(FROM Forum TO Person, joinDate INT64)",
    "CREATE REL TABLE HAS_MODERATOR(FROM Forum TO Person)",
    "CREATE REL TABLE HAS_TAG(FROM Forum TO Tag, FROM Post TO Tag, FROM Comment TO Tag)",
    "CREATE REL TABLE HAS_INTEREST(FROM Person TO Tag)",
    "CREATE REL TABLE LIKES(FROM Person TO Post, FROM Person TO Comment, creationDate INT64)",
    "CREATE REL TABLE IS_LOCATED_IN(FROM Person TO City, FROM Post TO Country, FROM Comment TO Country, "
    "FROM University TO City, FROM Company TO Country)",
    "CREATE REL TABLE STUDY_AT(FROM Person TO University, classYear INT64)",
    "CREATE REL TABLE WORK_AT(FROM Person TO Company, workFrom INT64)",
    "CREATE REL TABLE IS_PART_OF(FROM City TO Country, FROM Country TO Continent)",
    "CREATE REL TABLE HAS_TYPE(FROM Tag TO TagClass)",
    "CREATE REL TABLE IS_SUBCLASS_OF(FROM TagClass TO TagClass)",
]

# generator list -> (source kind, type, target kind, property name); a kind of None is told per row by
# the node's own type (Place: City/Country/Continent, Organisation: University/Company).
SNB_RELS = {
    "IS_PART_OF": ("Place", "IS_PART_OF", "Place", None),
    "IS_SUBCLASS_OF": ("TagClass", "IS_SUBCLASS_OF", "TagClass", None),
    "HAS_TYPE": ("Tag", "HAS_TYPE", "TagClass", None),
    "ORG_IS_LOCATED_IN": ("Organisation", "IS_LOCATED_IN", "Place", None),
    "PERSON_IS_LOCATED_IN": ("Person", "IS_LOCATED_IN", "Place", None),
    "POST_IS_LOCATED_IN": ("Post", "IS_LOCATED_IN", "Place", None),
    "COMMENT_IS_LOCATED_IN": ("Comment", "IS_LOCATED_IN", "Place", None),
    "KNOWS": ("Person", "KNOWS", "Person", "creationDate"),
    "STUDY_AT": ("Person", "STUDY_AT", "Organisation", "classYear"),
    "WORK_AT": ("Person", "WORK_AT", "Organisation", "workFrom"),
    "HAS_INTEREST": ("Person", "HAS_INTEREST", "Tag", None),
    "FORUM_HAS_TAG": ("Forum", "HAS_TAG", "Tag", None),
    "POST_HAS_TAG": ("Post", "HAS_TAG", "Tag", None),
    "COMMENT_HAS_TAG": ("Comment", "HAS_TAG", "Tag", None),
    "HAS_MEMBER": ("Forum", "HAS_MEMBER", "Person", "joinDate"),
    "HAS_MODERATOR": ("Forum", "HAS_MODERATOR", "Person", None),
    "CONTAINER_OF": ("Forum", "CONTAINER_OF", "Post", None),
    "POST_HAS_CREATOR": ("Post", "HAS_CREATOR", "Person", None),
    "COMMENT_HAS_CREATOR": ("Comment", "HAS_CREATOR", "Person", None),
    "REPLY_OF_POST": ("Comment", "REPLY_OF", "Post", None),
    "REPLY_OF_COMMENT": ("Comment", "REPLY_OF", "Comment", None),
    "LIKES_POST": ("Person", "LIKES", "Post", "creationDate"),
    "LIKES_COMMENT": ("Person", "LIKES", "Comment", "creationDate"),
}
SNB_COLUMNS = {  # kind -> Kùzu column order (the DDL's)
    "Person": ["id", "firstName", "lastName", "gender", "birthday", "creationDate", "locationIP", "browserUsed",
               "speaks", "email"],
    "Forum": ["id", "title", "creationDate"],
    "Post": ["id", "imageFile", "creationDate", "locationIP", "browserUsed", "language", "content", "length"],
    "Comment": ["id", "creationDate", "locationIP", "browserUsed", "content", "length"],
    "Tag": ["id", "name", "url"], "TagClass": ["id", "name", "url"],
    "Place": ["id", "name", "url"], "Organisation": ["id", "name", "url"],
}


def snb_data(persons, messages):
    g = snb.gen(persons, messages, seed=7)
    subtype = {}   # (kind, id) -> Kùzu table for the kinds stored as unions
    nodes, kuzu_nodes = [], []
    for kind, rows in g.nodes.items():
        cols = SNB_COLUMNS[kind]
        groups = {}
        for r in rows:
            table = r.get("type", kind)
            subtype[(kind, r["id"])] = table
            groups.setdefault(table, []).append(r)
        for table, members in groups.items():
            labels = [kind] if table == kind else [kind, table]
            if kind in ("Post", "Comment"):
                labels.append("Message")
            nodes.append((labels, [{c: r.get(c) for c in cols} for r in members]))
            kuzu_nodes.append((table, [tuple(r.get(c) for c in cols) for r in members]))
    rels, kuzu_rels = [], []
    for name, (a, rel, b, prop) in SNB_RELS.items():
        rows = [list(t) for t in g.rels[name]]
        rels.append((a, rel, b, prop, rows))
        split = {}
        for t in rows:
            key = (subtype.get((a, t[0]), a), subtype.get((b, t[1]), b))
            split.setdefault(key, []).append(t)
        for (ta, tb), part in split.items():
            kuzu_rels.append((rel, ta, tb, part))
    return g, nodes, rels, kuzu_nodes, kuzu_rels


def snb_kuzu_text(text):
    """Kùzu names the case function `lower` and has no super-labels: a Message is a Post or a Comment."""
    text = text.replace("toLower(", "lower(")
    for label, union in SNB_UNIONS.items():
        text = text.replace(f":{label})", f":{union})").replace(f":{label} ", f":{union} ")
    return text


# ---------------------------------------------------------------------------------------------- families

class Wording:
    """One wording: its name, tavrisk's text, Kùzu's text (None: the same after kuzu_text), parameters, and
    whether the rows come in an order the text fixes."""

    def __init__(self, name, text, params=None, kuzu=None, ordered=False, fix=None):
        self.name, self.text, self.params, self.kuzu, self.ordered = name, text, params or {}, kuzu, ordered
        self.fix = fix or (lambda row: row)  # a row as both databases' rows are compared


def social_families(ds):
    follows_from, follows_to = ds.edges["FOLLOWS"]
    n = ds.node_count("Person")
    out_deg = [0] * (n + 1)
    for a in follows_from.tolist():
        out_deg[a] += 1
    # A person who follows a median number: the question's typical start.
    x = sorted(range(1, n + 1), key=lambda i: (out_deg[i], i))[n // 2]
    y = int(follows_to[len(follows_to) // 3])
    p = {"x": x}
    q7 = {"age_lower": 23, "age_upper": 30, "country": "United States", "interest": "photography"}
    q7_return = ("RETURN count(p.id) AS numPersons, s.state AS state, s.country AS country "
                 "ORDER BY numPersons DESC, state LIMIT 1")
    shortest_kuzu = "MATCH p = (a:Person {id: $x})-[:FOLLOWS* SHORTEST 1..6]-(b:Person {id: $y}) RETURN length(p)"
    return {
        "follows": [
            Wording("inline map", "MATCH (a:Person {id: $x})-[:FOLLOWS]->(b) RETURN count(b)", p),
            Wording("WHERE, two MATCH", "MATCH (a:Person) WHERE a.id = $x MATCH (a)-[:FOLLOWS]->(b) RETURN count(b)",
                    p),
            Wording("WHERE, one MATCH", "MATCH (a:Person)-[:FOLLOWS]->(b) WHERE a.id = $x RETURN count(b)", p),
            Wording("WHERE, pass-through WITH",
                    "MATCH (a:Person) WHERE a.id = $x WITH a MATCH (a)-[:FOLLOWS]->(b) RETURN count(b)", p),
            Wording("selective last", "MATCH (b)<-[:FOLLOWS]-(a:Person) WHERE a.id = $x RETURN count(b)", p),
        ],
        "follows-city": [
            Wording("inline map, three MATCH",
                    "MATCH (a:Person {id: $x}) MATCH (a)-[:FOLLOWS]->(b) MATCH (b)-[:LIVES_IN]->(c) RETURN count(c)", p),
            Wording("WHERE, three MATCH",
                    "MATCH (a:Person) WHERE a.id = $x MATCH (a)-[:FOLLOWS]->(b) MATCH (b)-[:LIVES_IN]->(c) "
                    "RETURN count(c)", p),
            Wording("one path", "MATCH (a:Person {id: $x})-[:FOLLOWS]->(b)-[:LIVES_IN]->(c) RETURN count(c)", p),
            Wording("selective last",
                    "MATCH (b)-[:LIVES_IN]->(c) MATCH (a:Person)-[:FOLLOWS]->(b) WHERE a.id = $x RETURN count(c)", p),
        ],
        "two-hop": [
            Wording("WHERE, three MATCH",
                    "MATCH (a:Person) WHERE a.id = $x MATCH (a)-[:FOLLOWS]->(b) MATCH (b)-[:FOLLOWS]->(c) "
                    "RETURN count(DISTINCT c)", p),
            Wording("one path", "MATCH (a:Person {id: $x})-[:FOLLOWS]->(b)-[:FOLLOWS]->(c) RETURN count(DISTINCT c)", p),
            Wording("variable length after WITH",
                    "MATCH (a:Person) WHERE a.id = $x WITH a MATCH (a)-[:FOLLOWS*2..2]->(c) RETURN count(DISTINCT c)",
                    p),
        ],
        "reach": [
            Wording("one MATCH", "MATCH (a:Person {id: $x})-[:FOLLOWS*1..2]->(c) RETURN count(DISTINCT c)", p),
            Wording("WHERE, two MATCH",
                    "MATCH (a:Person) WHERE a.id = $x MATCH (a)-[:FOLLOWS*1..2]->(c) RETURN count(DISTINCT c)", p),
            Wording("after WITH",
                    "MATCH (a:Person {id: $x}) WITH a MATCH (a)-[:FOLLOWS*1..2]->(c) RETURN count(DISTINCT c)", p),
        ],
        "shortest": [
            Wording("one MATCH",
                    "MATCH p = shortestPath((a:Person {id: $x})-[:FOLLOWS*1..6]-(b:Person {id: $y})) RETURN length(p)",
                    {"x": x, "y": y}, shortest_kuzu),
            Wording("ends bound earlier",
                    "MATCH (a:Person {id: $x}), (b:Person {id: $y}) MATCH p = shortestPath((a)-[:FOLLOWS*1..6]-(b)) "
                    "RETURN length(p)", {"x": x, "y": y}, shortest_kuzu),
            Wording("ends bound before a WITH",
                    "MATCH (a:Person), (b:Person) WHERE a.id = $x AND b.id = $y WITH a, b "
                    "MATCH p = shortestPath((a)-[:FOLLOWS*1..6]-(b)) RETURN length(p)", {"x": x, "y": y},
                    shortest_kuzu),
        ],
        "optional": [
            Wording("WHERE, then OPTIONAL MATCH",
                    "MATCH (a:Person) WHERE a.id = $x OPTIONAL MATCH (a)-[:FOLLOWS]->(b:Person) WHERE b.age > $age "
                    "RETURN a.id, b.id", {"x": x, "age": 50}),
            Wording("inline map, then OPTIONAL MATCH",
                    "MATCH (a:Person {id: $x}) OPTIONAL MATCH (a)-[:FOLLOWS]->(b:Person) WHERE b.age > $age "
                    "RETURN a.id, b.id", {"x": x, "age": 50}),
            Wording("OPTIONAL MATCH after a WITH",
                    "MATCH (a:Person {id: $x}) WITH a OPTIONAL MATCH (a)-[:FOLLOWS]->(b:Person) WHERE b.age > $age "
                    "RETURN a.id, b.id", {"x": x, "age": 50}),
        ],
        "q7": [
            Wording("the study's Q7 as published",
                    "MATCH (p:Person)-[:LIVES_IN]->(:City)-[:CITY_IN]->(s:State) "
                    "WHERE p.age >= $age_lower AND p.age <= $age_upper AND s.country = $country "
                    "WITH p, s MATCH (p)-[:HAS_INTEREST]->(i:Interest) WHERE toLower(i.interest) = toLower($interest) "
                    + q7_return, q7, ordered=True),
            Wording("one MATCH",
                    "MATCH (p:Person)-[:LIVES_IN]->(:City)-[:CITY_IN]->(s:State), (p)-[:HAS_INTEREST]->(i:Interest) "
                    "WHERE p.age >= $age_lower AND p.age <= $age_upper AND s.country = $country "
                    "AND toLower(i.interest) = toLower($interest) " + q7_return, q7, ordered=True),
            Wording("interest first",
                    "MATCH (i:Interest) WHERE toLower(i.interest) = toLower($interest) "
                    "MATCH (p:Person)-[:HAS_INTEREST]->(i) WHERE p.age >= $age_lower AND p.age <= $age_upper "
                    "MATCH (p)-[:LIVES_IN]->(:City)-[:CITY_IN]->(s:State) WHERE s.country = $country "
                    + q7_return, q7, ordered=True),
        ],
    }


def pick_snb_params(g):
    """Parameters of the published queries: a person of many friends' messages (the IS and IC reads of one
    person), a common first name (IC1), two countries (IC3), two persons three KNOWS hops apart (IC13,
    IC14), a comment deep in a thread (IS4-IS6), a much-replied message (IS7), the person's country (IC11)
    and the tag of most posts (IC6)."""
    persons = g.nodes["Person"]
    deg = {}
    friends = {}
    for a, b, _ in g.rels["KNOWS"]:
        deg[a] = deg.get(a, 0) + 1
        deg[b] = deg.get(b, 0) + 1
        friends.setdefault(a, []).append(b)
        friends.setdefault(b, []).append(a)
    by_deg = sorted(deg, key=lambda p: (deg[p], p))
    person = by_deg[int(len(by_deg) * 0.9)]            # a well-connected person, not the top hub
    names = {}
    for p in persons:
        names[p["firstName"]] = names.get(p["firstName"], 0) + 1
    first = sorted(names, key=lambda n: (-names[n], n))[5]
    # IC14: a person at distance three from `person` (breadth-first in Python).
    seen, frontier = {person: 0}, [person]
    for d in range(1, 4):
        nxt = []
        for u in frontier:
            for v in friends.get(u, []):
                if v not in seen:
                    seen[v] = d
                    nxt.append(v)
        frontier = nxt
    far = min(p for p, d in seen.items() if d == 3) if any(d == 3 for d in seen.values()) else by_deg[0]
    start = snb.Y2010 + 500 * DAY
    # IS4-IS7: a comment deep in a thread (IS6 walks up to its post) and the message with the most direct
    # replies among the top hundredth (IS7).
    parent = {c: m for c, m in g.rels["REPLY_OF_COMMENT"]}
    parent.update((c, m) for c, m in g.rels["REPLY_OF_POST"])
    depth = {}
    for c, _ in g.rels["REPLY_OF_COMMENT"]:
        d, m = 0, c
        while m in parent:
            d, m = d + 1, parent[m]
        depth[c] = d
    comment = min((c for c, d in depth.items() if d >= 4), default=next(iter(parent), 0))
    replies = {}
    for m in parent.values():
        replies[m] = replies.get(m, 0) + 1
    by_replies = sorted(replies, key=lambda m: (replies[m], m))
    replied = by_replies[int(len(by_replies) * 0.99)] if by_replies else comment
    # IC11: the person's own country; IC6: the most used tag of posts.
    place = {p["id"]: p for p in g.nodes["Place"]}
    city = dict(g.rels["PERSON_IS_LOCATED_IN"])[person]
    country = place[next(b for a, b in g.rels["IS_PART_OF"] if a == city)]["name"]
    tag_posts = {}
    for _, t in g.rels["POST_HAS_TAG"]:
        tag_posts[t] = tag_posts.get(t, 0) + 1
    top_tag = min(tag_posts, key=lambda t: (-tag_posts[t], t))
    tag = next(t["name"] for t in g.nodes["Tag"] if t["id"] == top_tag)
    return {"person": person, "first": first, "far": far, "start": start, "countryX": "India",
            "countryY": "China", "comment": comment, "replied": replied, "country": country, "tag": tag}


def snb_families(g):
    k = pick_snb_params(g)
    is2 = {"personId": k["person"]}
    is2_tail = (
        "RETURN messageId, coalesce(message.imageFile, message.content) AS messageContent, messageCreationDate, "
        "post.id AS postId, person.id AS personId, person.firstName AS personFirstName, "
        "person.lastName AS personLastName ORDER BY messageCreationDate DESC, messageId ASC")
    is2_head = ("MATCH (:Person {id: $personId})<-[:HAS_CREATOR]-(message) "
                "WITH message, message.id AS messageId, message.creationDate AS messageCreationDate "
                "ORDER BY messageCreationDate DESC, messageId ASC LIMIT 10 ")
    is2_kuzu = (is2_head.replace("(message)", "(message:Post:Comment)")
                + "MATCH (message)-[:REPLY_OF*0..30]->(post:Post), (post)-[:HAS_CREATOR]->(person:Person) " + is2_tail)

    ic1 = {"personId": k["person"], "firstName": k["first"]}
    ic1_tail = (
        "WITH min(length(path)) AS distance, friend "
        "ORDER BY distance ASC, friend.lastName ASC, toInteger(friend.id) ASC LIMIT 20 "
        "MATCH (friend)-[:IS_LOCATED_IN]->(friendCity:City) "
        "OPTIONAL MATCH (friend)-[studyAt:STUDY_AT]->(uni:University)-[:IS_LOCATED_IN]->(uniCity:City) "
        "WITH friend, collect(CASE WHEN uni.name IS NULL THEN null "
        "ELSE [uni.name, studyAt.classYear, uniCity.name] END) AS unis, friendCity, distance "
        "OPTIONAL MATCH (friend)-[workAt:WORK_AT]->(company:Company)-[:IS_LOCATED_IN]->(companyCountry:Country) "
        "WITH friend, collect(CASE WHEN company.name IS NULL THEN null "
        "ELSE [company.name, workAt.workFrom, companyCountry.name] END) AS companies, unis, friendCity, distance "
        "RETURN friend.id AS friendId, friend.lastName AS friendLastName, distance AS distanceFromPerson, "
        "friend.birthday AS friendBirthday, friend.creationDate AS friendCreationDate, "
        "friend.gender AS friendGender, friend.browserUsed AS friendBrowserUsed, "
        "friend.locationIP AS friendLocationIp, friend.email AS friendEmails, friend.speaks AS friendLanguages, "
        "friendCity.name AS friendCityName, unis AS friendUniversities, companies AS friendCompanies "
        "ORDER BY distanceFromPerson ASC, friendLastName ASC, toInteger(friendId) ASC LIMIT 20")
    ic1_head = "MATCH (p:Person {id: $personId}), (friend:Person {firstName: $firstName}) WHERE NOT p = friend "
    # Kùzu: its own shortest-path syntax, lists of one kind (the class year and start year as text).
    ic1_kuzu = ("MATCH (p:Person {id: $personId}), (friend:Person {firstName: $firstName}) WHERE p.id <> friend.id "
                "MATCH path = (p)-[:KNOWS* SHORTEST 1..3]-(friend) "
                + ic1_tail.replace("toInteger(friend.id)", "friend.id").replace("toInteger(friendId)", "friendId")
                .replace("studyAt.classYear", "CAST(studyAt.classYear AS STRING)")
                .replace("workAt.workFrom", "CAST(workAt.workFrom AS STRING)"))


    def ic1_fix(row):
        """Kùzu's lists hold one kind, so its years are text, and it collects no row as null."""
        def entries(v):
            return tuple(sorted(tuple(str(x) for x in e) for e in v or ()))
        return row[:-2] + (entries(row[-2]), entries(row[-1]))

    dates = {"startDate": k["start"], "endDate": k["start"] + 30 * DAY}
    ic3 = {"personId": k["person"], "countryXName": k["countryX"], "countryYName": k["countryY"], **dates}
    ic3_tail = (
        "WITH DISTINCT friend, countryX, countryY "
        "MATCH (friend)<-[:HAS_CREATOR]-(message), (message)-[:IS_LOCATED_IN]->(country) "
        "WHERE message.creationDate >= $startDate AND message.creationDate < $endDate "
        "AND country IN [countryX, countryY] "
        "WITH friend, CASE WHEN country = countryX THEN 1 ELSE 0 END AS messageX, "
        "CASE WHEN country = countryY THEN 1 ELSE 0 END AS messageY "
        "WITH friend, sum(messageX) AS xCount, sum(messageY) AS yCount WHERE xCount > 0 AND yCount > 0 "
        "RETURN friend.id AS friendId, friend.firstName AS friendFirstName, friend.lastName AS friendLastName, "
        "xCount, yCount, xCount + yCount AS xyCount ORDER BY xyCount DESC, friendId ASC LIMIT 20")
    ic3_published = (
        "MATCH (countryX:Country {name: $countryXName}), (countryY:Country {name: $countryYName}), "
        "(person:Person {id: $personId}) WITH person, countryX, countryY LIMIT 1 "
        "MATCH (city:City)-[:IS_PART_OF]->(country:Country) WHERE country IN [countryX, countryY] "
        "WITH person, countryX, countryY, collect(city) AS cities "
        "MATCH (person)-[:KNOWS*1..2]-(friend)-[:IS_LOCATED_IN]->(city) "
        "WHERE NOT person = friend AND NOT city IN cities " + ic3_tail)
    ic3_friends_first = (
        "MATCH (person:Person {id: $personId})-[:KNOWS*1..2]-(friend:Person)-[:IS_LOCATED_IN]->(:City)"
        "-[:IS_PART_OF]->(home:Country) WHERE NOT person = friend "
        "MATCH (countryX:Country {name: $countryXName}), (countryY:Country {name: $countryYName}) "
        "WHERE NOT home IN [countryX, countryY] " + ic3_tail)
    ic3_kuzu = (
        "MATCH (countryX:Country {name: $countryXName}), (countryY:Country {name: $countryYName}), "
        "(person:Person {id: $personId}) "
        "MATCH (person)-[:KNOWS*1..2]-(friend:Person)-[:IS_LOCATED_IN]->(:City)-[:IS_PART_OF]->(home:Country) "
        "WHERE person.id <> friend.id AND home.id <> countryX.id AND home.id <> countryY.id "
        "WITH DISTINCT friend, countryX, countryY "
        "MATCH (friend)<-[:HAS_CREATOR]-(message:Post:Comment)-[:IS_LOCATED_IN]->(country:Country) "
        "WHERE message.creationDate >= $startDate AND message.creationDate < $endDate "
        "AND country.id IN [countryX.id, countryY.id] "
        "WITH friend, CASE WHEN country.id = countryX.id THEN 1 ELSE 0 END AS messageX, "
        "CASE WHEN country.id = countryY.id THEN 1 ELSE 0 END AS messageY "
        "WITH friend, sum(messageX) AS xCount, sum(messageY) AS yCount WHERE xCount > 0 AND yCount > 0 "
        "RETURN friend.id AS friendId, friend.firstName AS friendFirstName, friend.lastName AS friendLastName, "
        "xCount, yCount, xCount + yCount AS xyCount ORDER BY xyCount DESC, friendId ASC LIMIT 20")

    ic4 = {"personId": k["person"], **dates}
    ic4_tail = (
        "WITH DISTINCT tag, post "
        "WITH tag, CASE WHEN $endDate > post.creationDate >= $startDate THEN 1 ELSE 0 END AS valid, "
        "CASE WHEN $startDate > post.creationDate THEN 1 ELSE 0 END AS inValid "
        "WITH tag, sum(valid) AS postCount, sum(inValid) AS inValidPostCount "
        "WHERE postCount > 0 AND inValidPostCount = 0 "
        "RETURN tag.name AS tagName, postCount ORDER BY postCount DESC, tagName ASC LIMIT 10")
    ic4_kuzu_tail = ic4_tail.replace("$endDate > post.creationDate >= $startDate",
                                     "post.creationDate >= $startDate AND post.creationDate < $endDate")

    ic14 = {"person1Id": k["person"], "person2Id": k["far"]}

    def ic14_weights(reply_to, weight):
        return (f"[r IN rels_in_path | reduce(w = 0.0, v IN [(a:Person)<-[:HAS_CREATOR]-(:Comment)-[:REPLY_OF]->"
                f"(:{reply_to})-[:HAS_CREATOR]->(b:Person) WHERE (a.id = startNode(r).id AND b.id = endNode(r).id) "
                f"OR (a.id = endNode(r).id AND b.id = startNode(r).id) | {weight}] | w + v)]")
    ic14_tail = (
        "WITH collect(path) AS paths UNWIND paths AS path "
        "WITH path, relationships(path) AS rels_in_path "
        f"WITH [n IN nodes(path) | n.id] AS personIdsInPath, {ic14_weights('Post', '1.0')} AS weight1, "
        f"{ic14_weights('Comment', '0.5')} AS weight2 "
        "WITH personIdsInPath, reduce(w = 0.0, v IN weight1 | w + v) AS w1, reduce(w = 0.0, v IN weight2 | w + v) AS w2 "
        "RETURN personIdsInPath, (w1 + w2) AS pathWeight ORDER BY pathWeight DESC")
    # Kùzu: no pattern comprehension and no pattern from a list's node, so each step of a path is matched
    # again by its ends' ids and its weight counted by COUNT subqueries.
    ic14_kuzu = (
        "MATCH path = (person1:Person {id: $person1Id})-[:KNOWS* ALL SHORTEST 1..30]-(person2:Person {id: $person2Id}) "
        "WITH properties(nodes(path), 'id') AS ids UNWIND range(1, size(ids) - 1) AS i "
        "MATCH (a:Person), (b:Person) WHERE a.id = ids[i] AND b.id = ids[i + 1] "
        "WITH ids, a, b, "
        "COUNT { MATCH (a)<-[:HAS_CREATOR]-(:Comment)-[:REPLY_OF]->(:Post)-[:HAS_CREATOR]->(b) } "
        "+ COUNT { MATCH (b)<-[:HAS_CREATOR]-(:Comment)-[:REPLY_OF]->(:Post)-[:HAS_CREATOR]->(a) } AS c1, "
        "COUNT { MATCH (a)<-[:HAS_CREATOR]-(:Comment)-[:REPLY_OF]->(:Comment)-[:HAS_CREATOR]->(b) } "
        "+ COUNT { MATCH (b)<-[:HAS_CREATOR]-(:Comment)-[:REPLY_OF]->(:Comment)-[:HAS_CREATOR]->(a) } AS c2 "
        "RETURN ids AS personIdsInPath, sum(1.0 * c1 + 0.5 * c2) AS pathWeight ORDER BY pathWeight DESC")

    # ------------------------------------------------------------------ the other short reads (IS1, IS3-IS7)
    person = {"personId": k["person"]}
    message = {"messageId": k["comment"]}
    is1 = ("MATCH (n:Person {id: $personId})-[:IS_LOCATED_IN]->(p:City) "
           "RETURN n.firstName AS firstName, n.lastName AS lastName, n.birthday AS birthday, "
           "n.locationIP AS locationIP, n.browserUsed AS browserUsed, p.id AS cityId, n.gender AS gender, "
           "n.creationDate AS creationDate")
    is3 = ("MATCH (n:Person {id: $personId})-[r:KNOWS]-(friend) "
           "RETURN friend.id AS personId, friend.firstName AS firstName, friend.lastName AS lastName, "
           "r.creationDate AS friendshipCreationDate "
           "ORDER BY friendshipCreationDate DESC, toInteger(personId) ASC")
    is4 = ("MATCH (m:Message {id: $messageId}) "
           "RETURN m.creationDate AS messageCreationDate, coalesce(m.content, m.imageFile) AS messageContent")
    is5 = ("MATCH (m:Message {id: $messageId})-[:HAS_CREATOR]->(p:Person) "
           "RETURN p.id AS personId, p.firstName AS firstName, p.lastName AS lastName")
    is6 = ("MATCH (m:Message {id: $messageId})-[:REPLY_OF*0..]->(p:Post)<-[:CONTAINER_OF]-(f:Forum)"
           "-[:HAS_MODERATOR]->(mod:Person) "
           "RETURN f.id AS forumId, f.title AS forumTitle, mod.id AS moderatorId, "
           "mod.firstName AS moderatorFirstName, mod.lastName AS moderatorLastName")
    is7_tail = ("RETURN c.id AS commentId, c.content AS commentContent, c.creationDate AS commentCreationDate, "
                "p.id AS replyAuthorId, p.firstName AS replyAuthorFirstName, p.lastName AS replyAuthorLastName, "
                "CASE r WHEN null THEN false ELSE true END AS replyAuthorKnowsOriginalMessageAuthor "
                "ORDER BY commentCreationDate DESC, replyAuthorId")
    is7 = ("MATCH (m:Message {id: $messageId})<-[:REPLY_OF]-(c:Comment)-[:HAS_CREATOR]->(p:Person) "
           "OPTIONAL MATCH (m)-[:HAS_CREATOR]->(a:Person)-[r:KNOWS]-(p) " + is7_tail)

    # ---------------------------------------------------------------- the other complex reads (IC2, IC5-IC13)
    max_date = {"maxDate": k["start"]}
    ic2 = ("MATCH (:Person {id: $personId})-[:KNOWS]-(friend:Person)<-[:HAS_CREATOR]-(message:Message) "
           "WHERE message.creationDate <= $maxDate "
           "RETURN friend.id AS personId, friend.firstName AS personFirstName, friend.lastName AS personLastName, "
           "message.id AS postOrCommentId, coalesce(message.content, message.imageFile) AS postOrCommentContent, "
           "message.creationDate AS postOrCommentCreationDate "
           "ORDER BY postOrCommentCreationDate DESC, toInteger(postOrCommentId) ASC LIMIT 20")
    friends12 = ("MATCH (person:Person {id: $personId})-[:KNOWS*1..2]-(friend) WHERE NOT person = friend ")
    ic5_tail = ("WITH forum, count(post) AS postCount "
                "RETURN forum.title AS forumName, postCount ORDER BY postCount DESC, forum.id ASC LIMIT 20")
    ic5 = (friends12 + "WITH DISTINCT friend "
           "MATCH (friend)<-[membership:HAS_MEMBER]-(forum) WHERE membership.joinDate > $minDate "
           "WITH forum, collect(friend) AS friends "
           "OPTIONAL MATCH (friend)<-[:HAS_CREATOR]-(post)<-[:CONTAINER_OF]-(forum) WHERE friend IN friends "
           + ic5_tail)
    # Kùzu: node equality by id, and the friends collected as ids (it tests IN on values).
    ic5_kuzu = ("MATCH (person:Person {id: $personId})-[:KNOWS*1..2]-(friend:Person) WHERE person.id <> friend.id "
                "WITH DISTINCT friend "
                "MATCH (friend)<-[membership:HAS_MEMBER]-(forum:Forum) WHERE membership.joinDate > $minDate "
                "WITH forum, collect(friend.id) AS friends "
                "OPTIONAL MATCH (friend:Person)<-[:HAS_CREATOR]-(post:Post)<-[:CONTAINER_OF]-(forum) "
                "WHERE friend.id IN friends " + ic5_tail)
    ic6 = ("MATCH (knownTag:Tag {name: $tagName}) WITH knownTag.id AS knownTagId "
           "MATCH (person:Person {id: $personId})-[:KNOWS*1..2]-(friend) WHERE NOT person = friend "
           "WITH knownTagId, collect(DISTINCT friend) AS friends "
           "UNWIND friends AS f "
           "MATCH (f)<-[:HAS_CREATOR]-(post:Post), (post)-[:HAS_TAG]->(t:Tag), "
           "(post)-[:HAS_TAG]->(tag:Tag) WHERE t.id = knownTagId AND NOT t = tag "
           "WITH tag.name AS tagName, count(post) AS postCount "
           "RETURN tagName, postCount ORDER BY postCount DESC, tagName ASC LIMIT 10")
    # Kùzu: the friends by WITH DISTINCT (the same as collected and unwound), and the known tag's posts found
    # before their other tags (its plan for the three paths in one MATCH takes 15 s here).
    ic6_kuzu = ("MATCH (knownTag:Tag {name: $tagName}) WITH knownTag.id AS knownTagId "
                "MATCH (person:Person {id: $personId})-[:KNOWS*1..2]-(friend:Person) WHERE person.id <> friend.id "
                "WITH DISTINCT knownTagId, friend "
                "MATCH (friend)<-[:HAS_CREATOR]-(post:Post)-[:HAS_TAG]->(t:Tag) WHERE t.id = knownTagId "
                "WITH post, t MATCH (post)-[:HAS_TAG]->(tag:Tag) WHERE t.id <> tag.id "
                "WITH tag.name AS tagName, count(post) AS postCount "
                "RETURN tagName, postCount ORDER BY postCount DESC, tagName ASC LIMIT 10")
    ic7_tail = ("RETURN liker.id AS personId, liker.firstName AS personFirstName, liker.lastName AS personLastName, "
                "latestLike.likeTime AS likeCreationDate, latestLike.msg.id AS commentOrPostId, "
                "coalesce(latestLike.msg.content, latestLike.msg.imageFile) AS commentOrPostContent, "
                "toInteger(floor(toFloat(latestLike.likeTime - latestLike.msg.creationDate) / 1000.0) / 60.0) "
                "AS minutesLatency, NOT ((liker)-[:KNOWS]-(person)) AS isNew "
                "ORDER BY likeCreationDate DESC, toInteger(personId) ASC LIMIT 20")
    ic7 = ("MATCH (person:Person {id: $personId})<-[:HAS_CREATOR]-(message:Message)<-[like:LIKES]-(liker:Person) "
           "WITH liker, message, like.creationDate AS likeTime, person "
           "ORDER BY likeTime DESC, toInteger(message.id) ASC "
           "WITH liker, head(collect({msg: message, likeTime: likeTime})) AS latestLike, person " + ic7_tail)
    # Kùzu: a struct of the message's values instead of the node, list_extract for head, a LIMIT that lets
    # its WITH order, EXISTS for the pattern predicate, and a floor for the truncation (its cast rounds).
    ic7_kuzu = ("MATCH (person:Person {id: $personId})<-[:HAS_CREATOR]-(message:Post:Comment)<-[like:LIKES]-"
                "(liker:Person) "
                "WITH liker, message, like.creationDate AS likeTime, person "
                "ORDER BY likeTime DESC, message.id ASC LIMIT 1000000000 "
                "WITH liker, list_extract(collect({id: message.id, content: coalesce(message.content, "
                "message.imageFile), creationDate: message.creationDate, likeTime: likeTime}), 1) AS latestLike, "
                "person "
                "RETURN liker.id AS personId, liker.firstName AS personFirstName, "
                "liker.lastName AS personLastName, latestLike.likeTime AS likeCreationDate, "
                "latestLike.id AS commentOrPostId, latestLike.content AS commentOrPostContent, "
                "CAST(floor(floor((latestLike.likeTime - latestLike.creationDate) / 1000.0) / 60.0) AS INT64) "
                "AS minutesLatency, NOT EXISTS { MATCH (liker)-[:KNOWS]-(person) } AS isNew "
                "ORDER BY likeCreationDate DESC, personId ASC LIMIT 20")
    ic8 = ("MATCH (start:Person {id: $personId})<-[:HAS_CREATOR]-(:Message)<-[:REPLY_OF]-(comment:Comment)"
           "-[:HAS_CREATOR]->(person:Person) "
           "RETURN person.id AS personId, person.firstName AS personFirstName, person.lastName AS personLastName, "
           "comment.creationDate AS commentCreationDate, comment.id AS commentId, comment.content AS commentContent "
           "ORDER BY commentCreationDate DESC, commentId ASC LIMIT 20")
    ic9_tail = ("RETURN friend.id AS personId, friend.firstName AS personFirstName, friend.lastName AS personLastName, "
                "message.id AS commentOrPostId, coalesce(message.content, message.imageFile) AS commentOrPostContent, "
                "message.creationDate AS commentOrPostCreationDate "
                "ORDER BY commentOrPostCreationDate DESC, message.id ASC LIMIT 20")
    ic9 = ("MATCH (root:Person {id: $personId})-[:KNOWS*1..2]-(friend:Person) WHERE NOT friend = root "
           "WITH collect(DISTINCT friend) AS friends UNWIND friends AS friend "
           "MATCH (friend)<-[:HAS_CREATOR]-(message:Message) WHERE message.creationDate < $maxDate " + ic9_tail)
    # Kùzu: the friends by WITH DISTINCT, as in IC6.
    ic9_kuzu = ("MATCH (root:Person {id: $personId})-[:KNOWS*1..2]-(friend:Person) WHERE friend.id <> root.id "
                "WITH DISTINCT friend "
                "MATCH (friend)<-[:HAS_CREATOR]-(message:Post:Comment) WHERE message.creationDate < $maxDate "
                + ic9_tail)
    ic10_tail = ("WITH DISTINCT friend, city, person "
                 "OPTIONAL MATCH (friend)<-[:HAS_CREATOR]-(post:Post) "
                 "WITH friend, city, collect(post) AS posts, person "
                 "WITH friend, city, size(posts) AS postCount, "
                 "size([p IN posts WHERE (p)-[:HAS_TAG]->()<-[:HAS_INTEREST]-(person)]) AS commonPostCount ")
    ic10_return = ("RETURN friend.id AS personId, friend.firstName AS personFirstName, "
                   "friend.lastName AS personLastName, commonPostCount - (postCount - commonPostCount) "
                   "AS commonInterestScore, friend.gender AS personGender, city.name AS personCityName "
                   "ORDER BY commonInterestScore DESC, personId ASC LIMIT 10")
    ic10 = ("MATCH (person:Person {id: $personId})-[:KNOWS*2..2]-(friend), (friend)-[:IS_LOCATED_IN]->(city:City) "
            "WHERE NOT friend = person AND NOT (friend)-[:KNOWS]-(person) "
            "WITH person, city, friend, datetime({epochMillis: friend.birthday}) AS birthday "
            "WHERE (birthday.month = $month AND birthday.day >= 21) OR "
            "(birthday.month = ($month % 12) + 1 AND birthday.day < 22) " + ic10_tail + ic10_return)
    # Kùzu: the month and day by date_part, EXISTS for the pattern predicate, and the posts sharing an
    # interest counted by a COUNT subquery per post instead of a comprehension over the collected posts.
    ic10_kuzu = ("MATCH (person:Person {id: $personId})-[:KNOWS*2..2]-(friend:Person), "
                 "(friend)-[:IS_LOCATED_IN]->(city:City) "
                 "WHERE friend.id <> person.id AND NOT EXISTS { MATCH (friend)-[:KNOWS]-(person) } "
                 "WITH person, city, friend, epoch_ms(friend.birthday) AS birthday "
                 "WHERE (date_part('month', birthday) = $month AND date_part('day', birthday) >= 21) OR "
                 "(date_part('month', birthday) = ($month % 12) + 1 AND date_part('day', birthday) < 22) "
                 "WITH DISTINCT friend, city, person "
                 "OPTIONAL MATCH (friend)<-[:HAS_CREATOR]-(post:Post) "
                 "WITH friend, city, person, count(post) AS postCount, "
                 "sum(CASE WHEN COUNT { MATCH (post)-[:HAS_TAG]->(:Tag)<-[:HAS_INTEREST]-(person) } > 0 "
                 "THEN 1 ELSE 0 END) AS commonPostCount " + ic10_return)
    ic11 = ("MATCH (person:Person {id: $personId})-[:KNOWS*1..2]-(friend:Person) WHERE not(person=friend) "
            "WITH DISTINCT friend "
            "MATCH (friend)-[workAt:WORK_AT]->(company:Company)-[:IS_LOCATED_IN]->(:Country {name: $countryName}) "
            "WHERE workAt.workFrom < $workFromYear "
            "RETURN friend.id AS personId, friend.firstName AS personFirstName, friend.lastName AS personLastName, "
            "company.name AS organizationName, workAt.workFrom AS organizationWorkFromYear "
            "ORDER BY organizationWorkFromYear ASC, toInteger(personId) ASC, organizationName DESC LIMIT 10")
    ic12 = ("MATCH (tag:Tag)-[:HAS_TYPE|IS_SUBCLASS_OF*0..]->(baseTagClass:TagClass) "
            "WHERE tag.name = $tagClassName OR baseTagClass.name = $tagClassName "
            "WITH collect(tag.id) AS tags "
            "MATCH (:Person {id: $personId})-[:KNOWS]-(friend:Person)<-[:HAS_CREATOR]-(comment:Comment)"
            "-[:REPLY_OF]->(:Post)-[:HAS_TAG]->(tag:Tag) WHERE tag.id IN tags "
            "RETURN friend.id AS personId, friend.firstName AS personFirstName, friend.lastName AS personLastName, "
            "collect(DISTINCT tag.name) AS tagNames, count(DISTINCT comment) AS replyCount "
            "ORDER BY replyCount DESC, toInteger(personId) ASC LIMIT 20")
    ic13 = ("MATCH (person1:Person {id: $person1Id}), (person2:Person {id: $person2Id}), "
            "path = shortestPath((person1)-[:KNOWS*]-(person2)) "
            "RETURN CASE path IS NULL WHEN true THEN -1 ELSE length(path) END AS shortestPathLength")
    ic13_kuzu = ("MATCH (person1:Person {id: $person1Id}), (person2:Person {id: $person2Id}) "
                 "MATCH path = (person1)-[:KNOWS* SHORTEST 1..30]-(person2) "
                 "RETURN CASE WHEN path IS NULL THEN -1 ELSE length(path) END AS shortestPathLength")

    def no_to_integer(text):
        return re.sub(r"toInteger\((\w+(?:\.\w+)?)\)", r"\1", text)

    def kz(text):
        """Kùzu's reading of a text that differs only by its dialect: no toInteger on an id, bounded hops."""
        return snb_kuzu_text(no_to_integer(text)).replace("*0..]", "*0..30]")

    ic11_kuzu = kz(ic11).replace("WHERE not(person=friend)", "WHERE person.id <> friend.id")
    # The published CASE compares r with null by equality, which is never true (as in Neo4j), so the column
    # is true on every row; Kùzu's CASE takes a null operand as matching WHEN null, so it reads r another way.
    is7_kuzu = kz(is7).replace("CASE r WHEN null THEN false ELSE true END", "(r IS NULL OR r IS NOT NULL)")
    ic12_kuzu = kz(ic12)
    month = {"month": 5}

    def ic12_fix(row):
        """Neither database orders a collected list."""
        return row[:3] + (tuple(sorted(row[3])),) + row[4:]

    published = {
        "IS1": (is1, person, None, False),
        "IS3": (is3, person, kz(is3), True),
        "IS4": (is4, message, kz(is4), False),
        "IS5": (is5, message, kz(is5), False),
        "IS6": (is6, message, kz(is6), False),
        "IS7": (is7, {"messageId": k["replied"]}, is7_kuzu, True),
        "IC2": (ic2, {**person, **max_date}, kz(ic2), True),
        "IC5": (ic5, {**person, "minDate": k["start"]}, ic5_kuzu, True),
        "IC6": (ic6, {**person, "tagName": k["tag"]}, ic6_kuzu, True),
        "IC7": (ic7, person, ic7_kuzu, True),
        "IC8": (ic8, person, kz(ic8), True),
        "IC9": (ic9, {**person, **max_date}, ic9_kuzu, True),
        "IC10": (ic10, {**person, **month}, ic10_kuzu, True),
        "IC11": (ic11, {**person, "countryName": k["country"], "workFromYear": 2010}, ic11_kuzu, True),
        "IC12": (ic12, {**person, "tagClassName": "Artist"}, ic12_kuzu, True, ic12_fix),
        "IC13": (ic13, {"person1Id": k["person"], "person2Id": k["far"]}, ic13_kuzu, False),
    }
    more = {name: [Wording(f"{name} published", text, params, kuzu, ordered=ordered, fix=fix[0] if fix else None)]
            for name, (text, params, kuzu, ordered, *fix) in published.items()}

    families = {
        "IS2": [
            Wording("IS2 published", is2_head + "MATCH (message)-[:REPLY_OF*0..]->(post:Post), "
                    "(post)-[:HAS_CREATOR]->(person) " + is2_tail, is2, is2_kuzu, ordered=True),
            Wording("IS2 one path", is2_head + "MATCH (message)-[:REPLY_OF*0..]->(post:Post)-[:HAS_CREATOR]->(person) "
                    + is2_tail, is2, is2_kuzu, ordered=True),
        ],
        "IC1": [
            Wording("IC1 published", ic1_head + "WITH p, friend MATCH path = shortestPath((p)-[:KNOWS*1..3]-(friend)) "
                    + ic1_tail, ic1, ic1_kuzu, ordered=True, fix=ic1_fix),
            Wording("IC1 without the WITH", ic1_head + "MATCH path = shortestPath((p)-[:KNOWS*1..3]-(friend)) "
                    + ic1_tail, ic1, ic1_kuzu, ordered=True, fix=ic1_fix),
        ],
        "IC3": [
            Wording("IC3 published", ic3_published, ic3, ic3_kuzu, ordered=True),
            Wording("IC3 friends first", ic3_friends_first, ic3, ic3_kuzu, ordered=True),
        ],
        "IC4": [
            Wording("IC4 published",
                    "MATCH (person:Person {id: $personId})-[:KNOWS]-(friend:Person), "
                    "(friend)<-[:HAS_CREATOR]-(post:Post)-[:HAS_TAG]->(tag) " + ic4_tail, ic4,
                    "MATCH (person:Person {id: $personId})-[:KNOWS]-(friend:Person), "
                    "(friend)<-[:HAS_CREATOR]-(post:Post)-[:HAS_TAG]->(tag:Tag) " + ic4_kuzu_tail, ordered=True),
            Wording("IC4 WHERE, two MATCH",
                    "MATCH (person:Person) WHERE person.id = $personId MATCH (person)-[:KNOWS]-(friend:Person) "
                    "MATCH (friend)<-[:HAS_CREATOR]-(post:Post)-[:HAS_TAG]->(tag) " + ic4_tail, ic4,
                    "MATCH (person:Person) WHERE person.id = $personId MATCH (person)-[:KNOWS]-(friend:Person) "
                    "MATCH (friend)<-[:HAS_CREATOR]-(post:Post)-[:HAS_TAG]->(tag:Tag) " + ic4_kuzu_tail, ordered=True),
        ],
        "IC14": [
            Wording("IC14 published",
                    "MATCH path = allShortestPaths((person1:Person {id: $person1Id})-[:KNOWS*0..]-"
                    "(person2:Person {id: $person2Id})) " + ic14_tail, ic14, ic14_kuzu),
            Wording("IC14 ends bound before a WITH",
                    "MATCH (person1:Person {id: $person1Id}), (person2:Person {id: $person2Id}) WITH person1, person2 "
                    "MATCH path = allShortestPaths((person1)-[:KNOWS*0..]-(person2)) " + ic14_tail, ic14, ic14_kuzu),
        ],
    }
    order = ["IS1", "IS2", "IS3", "IS4", "IS5", "IS6", "IS7"] + [f"IC{i}" for i in range(1, 15)]
    return {name: (families.get(name) or more[name]) for name in order}


# ---------------------------------------------------------------------------------------------- running

def canon(value):
    """Rows compared as values: floats rounded, lists as tuples, a collected list as a sorted tuple
    without nulls (Kùzu keeps the nulls that collect() drops, and neither orders a collection)."""
    if isinstance(value, float):
        return round(value, 6)
    if isinstance(value, (list, tuple)):
        items = [canon(v) for v in value]
        if any(isinstance(v, tuple) for v in items):
            return tuple(sorted((v for v in items if v is not None), key=repr))
        return tuple(items)
    return value


def norm(rows, ordered, fix=lambda row: row):
    out = [fix(tuple(canon(v) for v in row)) for row in rows]
    return out if ordered else sorted(out, key=repr)


SLOW = 2.0  # seconds: a wording this slow is timed by its first run alone


def best_of(runs, f):
    """One untimed run, then the best of `runs`; a run past SLOW seconds is the figure itself."""
    start = time.perf_counter()
    out = f()
    best = time.perf_counter() - start
    if best > SLOW:
        return best, out
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        out = f()
        best = min(best, time.perf_counter() - start)
    return best, out


def run_family(name, wordings, t, k, args, table):
    def t_rows(w):
        result = t.query_readonly(w.text, params=w.params) if w.params else t.query_readonly(w.text)
        return [tuple(r) for r in result.records]

    def k_rows(w, text):
        res = k.execute(text, parameters=w.params) if w.params else k.execute(text)
        rows = []
        while res.has_next():
            rows.append(tuple(res.get_next()))
        return rows

    family_rows = None
    times = []
    for w in wordings:
        try:
            t_time, rows_t = best_of(args.runs, lambda: t_rows(w))
        except Exception as e:  # a time-out or an error is a row of the table
            t_time, rows_t = None, str(e).splitlines()[0][:80]
        k_time, rows_k = None, None
        if k is not None:
            text = w.kuzu or args.kuzu_text(w.text)
            try:
                k_time, rows_k = best_of(args.runs, lambda: k_rows(w, text))
            except Exception as e:
                rows_k = str(e).splitlines()[0][:80]
        notes = []
        if t_time is None:
            notes.append(f"tavrisk: {rows_t}")
        if k is not None and k_time is None:
            notes.append(f"Kùzu: {rows_k}")
        if t_time is not None and k_time is not None and norm(rows_t, w.ordered, w.fix) != norm(rows_k, w.ordered, w.fix):
            notes.append(f"ROWS DIFFER from Kùzu ({len(rows_t)} vs {len(rows_k)})")
            if args.verbose:
                print("   tavrisk:", norm(rows_t, w.ordered, w.fix)[:3], "\n   Kùzu:   ", norm(rows_k, w.ordered, w.fix)[:3])
        if t_time is not None:
            if family_rows is None:
                family_rows = norm(rows_t, w.ordered, w.fix)
            elif norm(rows_t, w.ordered, w.fix) != family_rows:
                notes.append("ROWS DIFFER within the family")
            times.append(t_time)
        table.append([name, w.name, t_time, k_time, "; ".join(notes), len(rows_t) if t_time is not None else None])
        print(f"  {name:13} {w.name:38} {fmt_ms(t_time):>10} {fmt_ms(k_time):>10} {' '.join(notes)}", flush=True)
    return times


def fmt_ms(s):
    if s is None:
        return "-"
    ms = s * 1000
    return f"{ms:.2f}" if ms < 10 else f"{ms:.1f}" if ms < 1000 else f"{ms:,.0f}"


def print_table(table, family_spread):
    print()
    print("| family | wording | tavrisk ms | Kùzu ms | ratio | family slowest/fastest | note |")
    print("|---|---|---|---|---|---|---|")
    for family, wording, t_time, k_time, note, _ in table:
        ratio = f"{t_time / k_time:.2f}" if t_time and k_time else "-"
        spread = family_spread.get(family)
        spread = f"{spread:.1f}x" if spread else "-"
        print(f"| {family} | {wording} | {fmt_ms(t_time)} | {fmt_ms(k_time)} | {ratio} | {spread} | {note} |")


def load_both(graph, data, args, table):
    """Loads tavrisk and (unless --tavrisk-only) Kùzu; prints the load rows. Returns (client, connection)."""
    import tavrisk
    nodes, rels, kuzu_nodes, kuzu_rels = data
    t = tavrisk.TavriskClient.embedded()
    detail = [] if args.load_detail else None
    node_s, index_s, rel_s = load_tavrisk(t, nodes, rels, detail)
    n_nodes = sum(len(r) for _, r in nodes)
    n_rels = sum(len(r[4]) for r in rels)
    print(f"{graph}: {n_nodes:,} nodes, {n_rels:,} relationships")
    print(f"  tavrisk UNWIND $rows: nodes {node_s:.2f} s, indexes {index_s:.2f} s, relationships {rel_s:.2f} s "
          f"({n_rels / rel_s / 1e6:.2f} M/s); whole load {node_s + index_s + rel_s:.2f} s", flush=True)
    for what, count, s in detail or []:
        print(f"    {what:40} {count:>10,} {s:7.2f} s {count / s / 1e6 if s else 0:6.2f} M/s")
    k = None
    if kuzu is not None and not args.tavrisk_only:
        args.tempdir = tempfile.TemporaryDirectory()
        ddl = SOCIAL_DDL if graph == "social" else SNB_DDL
        k, k_node_s, k_rel_s = load_kuzu(args.tempdir.name, args.kuzu_threads, ddl, kuzu_nodes, kuzu_rels)
        if args.timeout:
            k.set_query_timeout(int(args.timeout * 1000))
        print(f"  Kùzu COPY: nodes {k_node_s:.2f} s, relationships {k_rel_s:.2f} s ({n_rels / k_rel_s / 1e6:.2f} M/s); "
              f"whole load {k_node_s + k_rel_s:.2f} s; tavrisk/Kùzu {(node_s + index_s + rel_s) / (k_node_s + k_rel_s):.2f}",
              flush=True)
        table.append((graph, n_rels, node_s + index_s, rel_s, k_node_s, k_rel_s))
    else:
        table.append((graph, n_rels, node_s + index_s, rel_s, None, None))
    return t, k


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true", help="small graphs for a smoke run")
    ap.add_argument("--graph", choices=["social", "snb", "both"], default="both")
    ap.add_argument("--family", nargs="*", default=None, help="run only these families (names as printed)")
    ap.add_argument("--runs", type=int, default=5,
                    help="best of this many warm runs after one more (a first run past %g s is the figure)" % SLOW)
    ap.add_argument("--timeout", type=float, default=60, help="per-query time-out in seconds (0: none)")
    ap.add_argument("--kuzu-threads", type=int, default=0, help="0: Kùzu's default")
    ap.add_argument("--tavrisk-only", action="store_true")
    ap.add_argument("--load-only", action="store_true", help="load and print the load rates, run no query")
    ap.add_argument("--load-detail", action="store_true", help="the rate of every relationship list")
    ap.add_argument("--persons", type=int, default=None, help="persons of the study's graph")
    ap.add_argument("--snb-persons", type=int, default=None)
    ap.add_argument("--snb-messages", type=int, default=None)
    ap.add_argument("--verbose", action="store_true", help="print the first rows where rows differ")
    args = ap.parse_args()
    if kuzu is None and not args.tavrisk_only:
        ap.error("kuzu is not installed: pip install -r bench/requirements.txt, or pass --tavrisk-only")
    # tavrisk reads its time-out when a client is made; whole seconds.
    os.environ["TAVRISK_QUERY_TIMEOUT"] = str(max(1, math.ceil(args.timeout)) if args.timeout else 0)
    persons = args.persons or (2_000 if args.quick else 100_000)
    snb_persons = args.snb_persons or (500 if args.quick else 10_000)
    snb_messages = args.snb_messages or (20_000 if args.quick else 500_000)
    loads, table, spread = [], [], {}
    graphs = ["social", "snb"] if args.graph == "both" else [args.graph]
    for graph in graphs:
        start = time.perf_counter()
        if graph == "social":
            ds, *data = social_data(persons)
            families = social_families(ds)
            args.kuzu_text = lambda text: text.replace("toLower(", "lower(")
        else:
            g, *data = snb_data(snb_persons, snb_messages)
            families = snb_families(g)
            args.kuzu_text = snb_kuzu_text
        print(f"{graph}: generated in {time.perf_counter() - start:.1f} s", flush=True)
        t, k = load_both(graph, data, args, loads)
        del data
        if args.load_only:
            continue
        for name, wordings in families.items():
            if args.family is not None and name not in args.family:
                continue
            times = run_family(name, wordings, t, k, args, table)
            if len(times) > 1:
                spread[name] = max(times) / min(times)
        del t, k
    print()
    print("| graph | relationships | tavrisk nodes+indexes s | tavrisk relationships s (M/s) | Kùzu COPY nodes s | "
          "Kùzu COPY relationships s (M/s) | whole load tavrisk/Kùzu |")
    print("|---|---|---|---|---|---|---|")
    for graph, n, tn, tr, kn, kr in loads:
        kuzu_cols = (f"{kn:.2f} | {kr:.2f} ({n / kr / 1e6:.2f}) | {(tn + tr) / (kn + kr):.2f}" if kn is not None
                     else "- | - | -")
        print(f"| {graph} | {n:,} | {tn:.2f} | {tr:.2f} ({n / tr / 1e6:.2f}) | {kuzu_cols} |")
    if table:
        print_table(table, spread)


if __name__ == "__main__":
    main()
