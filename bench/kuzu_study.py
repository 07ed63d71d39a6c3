"""The nine queries of the kuzudb-study social network on tavrisk and on Kùzu.

A script of ours generates a network of the study's shape (seeded): 100,000
persons, each following about 24 others (the most followed are few), living
in one of 7,000 cities (35 per state, 10 states per country, 20 countries)
and holding one to five of 41 interests. Both databases load the same data
(tavrisk through Cypher statements, Kùzu through COPY FROM CSV files) and run
the same nine queries; every query is timed as the best of `--runs` runs,
and the rows of both must be equal.

Two lookups follow the nine: the two-hop paths from 100 persons picked by id
(`WHERE a.id IN [...]`) and an OPTIONAL MATCH from one person; rows of these
are compared as multisets (they hold no ORDER BY). `--index` adds an index on
Person(id) to tavrisk after loading (Kùzu's primary key is its own index).

The nine run in two wordings (`--wording`): this script's own, and the
study's published one (PUBLISHED: parameters passed as a dict, count(x.id),
the grouped node beside its own id, case-blind text comparisons over the
mixed-case interests); the geometric mean of time(tavrisk)/time(Kùzu) over
the nine is printed for each.

Usage: python3 bench/kuzu_study.py [--persons N] [--runs R] [--kuzu-threads T] [--tavrisk-only] [--index]
                                   [--only NAME-PREFIX ...] [--wording present|published|both]
Needs `pip install kuzu` (bench/requirements.txt) unless `--tavrisk-only`.
"""
import argparse
import csv
import math
import os
import random
import tempfile
import time

import tavrisk

try:
    import kuzu
except ImportError:  # `--tavrisk-only` runs without it
    kuzu = None

COUNTRIES = ["United States", "United Kingdom", "Canada", "Germany", "France", "Spain", "Italy", "India",
             "Japan", "Brazil", "Mexico", "Australia", "China", "Nigeria", "Egypt", "Kenya", "Chile",
             "Norway", "Poland", "Turkey"]
# Interests are written in mixed case ("Fine Dining"), so that the published
# wording's case-blind comparisons have something to fold.
INTERESTS = [s.title() for s in [
             "fine dining", "tennis", "photography", "hiking", "chess", "cooking", "cycling", "dancing",
             "drawing", "fishing", "gardening", "golf", "guitar", "knitting", "movies", "painting", "piano",
             "poetry", "reading", "running", "sailing", "singing", "skiing", "soccer", "surfing", "swimming",
             "theatre", "travel", "video games", "volunteering", "writing", "yoga", "astronomy", "baking",
             "birding", "boxing", "camping", "climbing", "crafts", "diving", "archery"]]

QUERIES = [
    ("Q1 top 3 most-followed", True,
     "MATCH (follower:Person)-[:Follows]->(person:Person) RETURN person.id AS personID, person.name AS name, "
     "count(follower.id) AS numFollowers ORDER BY numFollowers DESC, personID LIMIT 3"),
    ("Q2 city of the most-followed", True,
     "MATCH (follower:Person)-[:Follows]->(person:Person) WITH person, count(follower.id) AS numFollowers "
     "ORDER BY numFollowers DESC, person.id LIMIT 1 MATCH (person)-[:LivesIn]->(city:City) "
     "RETURN person.name AS name, numFollowers, city.city AS city, city.state AS state, city.country AS country"),
    ("Q3 5 youngest cities of a country", True,
     "MATCH (p:Person)-[:LivesIn]->(c:City)-[:CityIn]->(:State)-[:StateIn]->(co:Country) "
     "WHERE co.country = 'United States' RETURN c.city AS city, avg(p.age) AS averageAge "
     "ORDER BY averageAge, city LIMIT 5"),
    ("Q4 persons aged 30-40 per country", True,
     "MATCH (p:Person)-[:LivesIn]->(ci:City)-[:CityIn]->(:State)-[:StateIn]->(country:Country) "
     "WHERE p.age >= 30 AND p.age <= 40 RETURN country.country AS countries, count(country) AS personCounts "
     "ORDER BY personCounts DESC, countries LIMIT 3"),
    ("Q5 men in London into fine dining", True,
     "MATCH (p:Person)-[:HasInterest]->(i:Interest) WHERE i.interest = 'Fine Dining' AND p.gender = 'male' "
     "WITH p, i MATCH (p)-[:LivesIn]->(c:City) WHERE c.city = 'London' AND c.country = 'United Kingdom' "
     "RETURN count(p) AS numPersons"),
    ("Q6 city with most women into tennis", True,
     "MATCH (p:Person)-[:HasInterest]->(i:Interest) WHERE i.interest = 'Tennis' AND p.gender = 'female' "
     "WITH p, i MATCH (p)-[:LivesIn]->(c:City) RETURN count(p) AS numPersons, c.city AS city, "
     "c.country AS country ORDER BY numPersons DESC, city LIMIT 5"),
    ("Q7 US state with most 23-30 photographers", True,
     "MATCH (p:Person)-[:LivesIn]->(:City)-[:CityIn]->(s:State) WHERE p.age >= 23 AND p.age <= 30 "
     "AND s.country = 'United States' WITH p, s MATCH (p)-[:HasInterest]->(i:Interest) "
     "WHERE i.interest = 'Photography' RETURN count(p) AS numPersons, s.state AS state, s.country AS country "
     "ORDER BY numPersons DESC, state LIMIT 1"),
    ("Q8 second-degree paths", True,
     "MATCH (a:Person)-[r1:Follows]->(b:Person)-[r2:Follows]->(c:Person) RETURN count(*) AS numPaths"),
    ("Q9 paths through the young to the old", True,
     "MATCH (a:Person)-[r1:Follows]->(b:Person)-[r2:Follows]->(c:Person) WHERE b.age < 50 AND c.age > 25 "
     "RETURN count(*) AS numPaths"),
]

# The same nine as the study's users write them: every value a parameter
# passed as a dict, count(x.id) where the text above counts x, the grouped
# node with its own id as a second key where the ORDER BY needs it, and
# `toLower` on both sides of a text comparison (Kùzu's `lower`, see
# kuzu_text). (name, ordered rows?, text, parameters)
PUBLISHED = [
    ("Q1 top 3 most-followed", True,
     "MATCH (follower:Person)-[:Follows]->(person:Person) RETURN person.id AS personID, person.name AS name, "
     "count(follower.id) AS numFollowers ORDER BY numFollowers DESC, personID LIMIT 3", {}),
    ("Q2 city of the most-followed", True,
     "MATCH (follower:Person)-[:Follows]->(person:Person) "
     "WITH person, person.id AS pid, count(follower.id) AS numFollowers "
     "ORDER BY numFollowers DESC, pid LIMIT 1 MATCH (person)-[:LivesIn]->(city:City) "
     "RETURN person.name AS name, numFollowers, city.city AS city, city.state AS state, city.country AS country",
     {}),
    ("Q3 5 youngest cities of a country", True,
     "MATCH (p:Person)-[:LivesIn]->(c:City)-[:CityIn]->(:State)-[:StateIn]->(co:Country) "
     "WHERE co.country = $country RETURN c.city AS city, avg(p.age) AS averageAge "
     "ORDER BY averageAge, city LIMIT 5", {"country": "United States"}),
    ("Q4 persons aged 30-40 per country", True,
     "MATCH (p:Person)-[:LivesIn]->(ci:City)-[:CityIn]->(:State)-[:StateIn]->(country:Country) "
     "WHERE p.age >= $age_lower AND p.age <= $age_upper "
     "RETURN country.country AS countries, count(country.id) AS personCounts "
     "ORDER BY personCounts DESC, countries LIMIT 3", {"age_lower": 30, "age_upper": 40}),
    ("Q5 men in London into fine dining", True,
     "MATCH (p:Person)-[:HasInterest]->(i:Interest) "
     "WHERE toLower(i.interest) = toLower($interest) AND toLower(p.gender) = toLower($gender) "
     "WITH p, i MATCH (p)-[:LivesIn]->(c:City) WHERE c.city = $city AND c.country = $country "
     "RETURN count(p.id) AS numPersons",
     {"interest": "fine dining", "gender": "male", "city": "London", "country": "United Kingdom"}),
    ("Q6 city with most women into tennis", True,
     "MATCH (p:Person)-[:HasInterest]->(i:Interest) "
     "WHERE toLower(i.interest) = toLower($interest) AND toLower(p.gender) = toLower($gender) "
     "WITH p, i MATCH (p)-[:LivesIn]->(c:City) RETURN count(p.id) AS numPersons, c.city AS city, "
     "c.country AS country ORDER BY numPersons DESC, city LIMIT 5", {"interest": "tennis", "gender": "female"}),
    ("Q7 US state with most 23-30 photographers", True,
     "MATCH (p:Person)-[:LivesIn]->(:City)-[:CityIn]->(s:State) "
     "WHERE p.age >= $age_lower AND p.age <= $age_upper AND s.country = $country "
     "WITH p, s MATCH (p)-[:HasInterest]->(i:Interest) WHERE toLower(i.interest) = toLower($interest) "
     "RETURN count(p.id) AS numPersons, s.state AS state, s.country AS country "
     "ORDER BY numPersons DESC, state LIMIT 1",
     {"age_lower": 23, "age_upper": 30, "country": "United States", "interest": "photography"}),
    ("Q8 second-degree paths", True,
     "MATCH (a:Person)-[r1:Follows]->(b:Person)-[r2:Follows]->(c:Person) RETURN count(*) AS numPaths", {}),
    ("Q9 paths through the young to the old", True,
     "MATCH (a:Person)-[r1:Follows]->(b:Person)-[r2:Follows]->(c:Person) WHERE b.age < $age_1 AND c.age > $age_2 "
     "RETURN count(*) AS numPaths", {"age_1": 50, "age_2": 25}),
]


def kuzu_text(text):
    """Kùzu names the case function `lower`."""
    return text.replace("toLower(", "lower(")


def lookup_queries(persons):
    """The queries that pick their start by id: (name, ordered rows?, text)."""
    step = max(persons // 100, 1)
    ids = ", ".join(str(i) for i in range(1, persons + 1, step)[:100])
    return [
        ("Q10 two hops from 100 ids (IN)", False,
         f"MATCH (a:Person)-[:Follows]->()-[:Follows]->(c) WHERE a.id IN [{ids}] "
         "RETURN a.id AS id, count(c) AS reached"),
        ("Q11 OPTIONAL MATCH from one person", False,
         "MATCH (a:Person) WHERE a.id = 5 OPTIONAL MATCH (a)-[:Follows]->(b:Person) WHERE b.age > 50 "
         "RETURN a.id, b.id"),
    ]


def generate(persons, seed=42):
    rng = random.Random(seed)
    states = []  # (state, country index)
    for ci, _ in enumerate(COUNTRIES):
        for s in range(10):
            states.append((f"{COUNTRIES[ci][:3]} State {s}", ci))
    cities = []  # (city, state index)
    for si in range(len(states)):
        for c in range(35):
            cities.append((f"City {si}-{c}", si))
    # London: the first city of the United Kingdom's first state.
    uk_state = next(i for i, s in enumerate(states) if s[1] == COUNTRIES.index("United Kingdom"))
    cities[uk_state * 35] = ("London", uk_state)
    people = []
    for p in range(persons):
        people.append((p + 1, f"Person {p + 1}", rng.choice(["male", "female"]), rng.randint(18, 80)))
    # Cities weighted: a few big ones.
    weights = [1.0 / (1 + (i % 97)) for i in range(len(cities))]
    lives = rng.choices(range(len(cities)), weights=weights, k=persons)
    interests = [rng.sample(range(len(INTERESTS)), rng.randint(1, 5)) for _ in range(persons)]
    follows = []
    for p in range(persons):
        targets = set()
        for _ in range(rng.randint(1, 48)):
            t = int(persons * rng.random() ** 3)
            if t != p:
                targets.add(t)
        follows.append(sorted(targets))
    return states, cities, people, lives, interests, follows


def load_tavrisk(data):
    states, cities, people, lives, interests, follows = data
    c = tavrisk.TavriskClient.embedded()

    def create(label, rows, fmt):
        for i in range(0, len(rows), 5000):
            c.query("UNWIND [%s] AS r CREATE (:%s %s)" % (", ".join(fmt(r) for r in rows[i:i + 5000]), label,
                                                            "{" + ", ".join(f"{k}: r.{k}" for k in fmt.keys) + "}"))

    def q(s):
        return "'" + s.replace("\\", "\\\\").replace("'", "\\'") + "'"

    class Fmt:
        def __init__(self, keys, f):
            self.keys, self.f = keys, f

        def __call__(self, r):
            return "{" + ", ".join(f"{k}: {v}" for k, v in zip(self.keys, self.f(r))) + "}"

    create("Person", people, Fmt(["id", "name", "gender", "age"], lambda r: (r[0], q(r[1]), q(r[2]), r[3])))
    base_city = len(people)
    create("City", list(range(len(cities))), Fmt(["id", "city", "state", "country"], lambda i: (
        i + 1, q(cities[i][0]), q(states[cities[i][1]][0]), q(COUNTRIES[states[cities[i][1]][1]]))))
    base_state = base_city + len(cities)
    create("State", list(range(len(states))), Fmt(["id", "state", "country"], lambda i: (
        i + 1, q(states[i][0]), q(COUNTRIES[states[i][1]]))))
    base_country = base_state + len(states)
    create("Country", list(range(len(COUNTRIES))), Fmt(["id", "country"], lambda i: (i + 1, q(COUNTRIES[i]))))
    base_interest = base_country + len(COUNTRIES)
    create("Interest", list(range(len(INTERESTS))), Fmt(["id", "interest"], lambda i: (i + 1, q(INTERESTS[i]))))

    def link(source_id, target_ids, rel, reverse=False):
        for i in range(0, len(target_ids), 5000):
            ids = ", ".join(str(t) for t in target_ids[i:i + 5000])
            pattern = f"(b)-[:{rel}]->(a)" if reverse else f"(a)-[:{rel}]->(b)"
            c.query(f"MATCH (a) WHERE id(a) = {source_id} MATCH (b) WHERE id(b) IN [{ids}] CREATE {pattern}")

    for p, targets in enumerate(follows):
        if targets:
            link(p + 1, [t + 1 for t in targets], "Follows")
    by_city = {}
    for p, city in enumerate(lives):
        by_city.setdefault(city, []).append(p + 1)
    for city, ps in by_city.items():
        link(base_city + city + 1, ps, "LivesIn", reverse=True)
    by_interest = {}
    for p, ints in enumerate(interests):
        for i in ints:
            by_interest.setdefault(i, []).append(p + 1)
    for i, ps in by_interest.items():
        link(base_interest + i + 1, ps, "HasInterest", reverse=True)
    for ci, (_, si) in enumerate(cities):
        link(base_city + ci + 1, [base_state + si + 1], "CityIn")
    for si, (_, co) in enumerate(states):
        link(base_state + si + 1, [base_country + co + 1], "StateIn")
    return c


def load_tavrisk_rows(data, batch=10_000):
    """The whole network through `UNWIND $rows` statements: the nodes of each
    label, an index on each label's id, then the relationships as id pairs
    looked up in those indexes. Returns the client and (node s, index s,
    relationship s, nodes, relationships)."""
    states, cities, people, lives, interests, follows = data
    c = tavrisk.TavriskClient.embedded()
    nodes = {
        "Person": [{"id": i, "name": n, "gender": g, "age": a} for i, n, g, a in people],
        "City": [{"id": i + 1, "city": n, "state": states[s][0], "country": COUNTRIES[states[s][1]]}
                 for i, (n, s) in enumerate(cities)],
        "State": [{"id": i + 1, "state": n, "country": COUNTRIES[co]} for i, (n, co) in enumerate(states)],
        "Country": [{"id": i + 1, "country": n} for i, n in enumerate(COUNTRIES)],
        "Interest": [{"id": i + 1, "interest": n} for i, n in enumerate(INTERESTS)],
    }
    rels = [
        ("Person", "Follows", "Person", [[p + 1, t + 1] for p, ts in enumerate(follows) for t in ts]),
        ("Person", "LivesIn", "City", [[p + 1, ci + 1] for p, ci in enumerate(lives)]),
        ("Person", "HasInterest", "Interest", [[p + 1, i + 1] for p, ints in enumerate(interests) for i in ints]),
        ("City", "CityIn", "State", [[i + 1, s + 1] for i, (_, s) in enumerate(cities)]),
        ("State", "StateIn", "Country", [[i + 1, co + 1] for i, (_, co) in enumerate(states)]),
    ]
    start = time.perf_counter()
    for label, rows in nodes.items():
        items = ", ".join(f"{k}: r.{k}" for k in rows[0])
        for i in range(0, len(rows), batch):
            c.query(f"UNWIND $rows AS r CREATE (:{label} {{{items}}})", params={"rows": rows[i:i + batch]})
    node_s = time.perf_counter() - start
    start = time.perf_counter()
    for label in nodes:
        c.query(f"CREATE INDEX ON :{label}(id)")
    index_s = time.perf_counter() - start
    start = time.perf_counter()
    for a, rel, b, pairs in rels:
        text = (f"UNWIND $rows AS e MATCH (a:{a}), (b:{b}) WHERE a.id = e[0] AND b.id = e[1] "
                f"CREATE (a)-[:{rel}]->(b)")
        for i in range(0, len(pairs), batch):
            c.query(text, params={"rows": pairs[i:i + batch]})
    rel_s = time.perf_counter() - start
    return c, (node_s, index_s, rel_s, sum(map(len, nodes.values())), sum(len(r[3]) for r in rels))


def load_kuzu(data, directory, threads):
    states, cities, people, lives, interests, follows = data
    db = kuzu.Database(os.path.join(directory, "db"))
    conn = kuzu.Connection(db, num_threads=threads) if threads else kuzu.Connection(db)
    for ddl in [
        "CREATE NODE TABLE Person(id INT64, name STRING, gender STRING, age INT64, PRIMARY KEY(id))",
        "CREATE NODE TABLE City(id INT64, city STRING, state STRING, country STRING, PRIMARY KEY(id))",
        "CREATE NODE TABLE State(id INT64, state STRING, country STRING, PRIMARY KEY(id))",
        "CREATE NODE TABLE Country(id INT64, country STRING, PRIMARY KEY(id))",
        "CREATE NODE TABLE Interest(id INT64, interest STRING, PRIMARY KEY(id))",
        "CREATE REL TABLE Follows(FROM Person TO Person)",
        "CREATE REL TABLE LivesIn(FROM Person TO City)",
        "CREATE REL TABLE HasInterest(FROM Person TO Interest)",
        "CREATE REL TABLE CityIn(FROM City TO State)",
        "CREATE REL TABLE StateIn(FROM State TO Country)",
    ]:
        conn.execute(ddl)

    def copy(table, rows):
        path = os.path.join(directory, table + ".csv")
        with open(path, "w", newline="") as f:
            csv.writer(f).writerows(rows)
        conn.execute(f"COPY {table} FROM '{path}' (HEADER=false)")

    copy("Person", people)
    copy("City", [(i + 1, c, states[s][0], COUNTRIES[states[s][1]]) for i, (c, s) in enumerate(cities)])
    copy("State", [(i + 1, s, COUNTRIES[co]) for i, (s, co) in enumerate(states)])
    copy("Country", [(i + 1, c) for i, c in enumerate(COUNTRIES)])
    copy("Interest", [(i + 1, n) for i, n in enumerate(INTERESTS)])
    copy("Follows", [(p + 1, t + 1) for p, ts in enumerate(follows) for t in ts])
    copy("LivesIn", [(p + 1, c + 1) for p, c in enumerate(lives)])
    copy("HasInterest", [(p + 1, i + 1) for p, ints in enumerate(interests) for i in ints])
    copy("CityIn", [(i + 1, s + 1) for i, (_, s) in enumerate(cities)])
    copy("StateIn", [(i + 1, co + 1) for i, (_, co) in enumerate(states)])
    return conn


def norm(rows, ordered=True):
    out = [tuple(round(v, 6) if isinstance(v, float) else v for v in row) for row in rows]
    return out if ordered else sorted(out, key=repr)


def best_of(runs, f):
    best, out = float("inf"), None
    for _ in range(runs):
        start = time.perf_counter()
        out = f()
        best = min(best, time.perf_counter() - start)
    return best, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--persons", type=int, default=100_000)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--kuzu-threads", type=int, default=0, help="0: Kùzu's default")
    ap.add_argument("--tavrisk-only", action="store_true", help="time tavrisk alone (no Kùzu needed)")
    ap.add_argument("--index", action="store_true", help="create an index on Person(id) in tavrisk")
    ap.add_argument("--load-rows", action="store_true",
                    help="load tavrisk through UNWIND $rows statements (indexes on every label's id) and "
                         "report the rates")
    ap.add_argument("--only", nargs="*", default=None, help="run the queries whose names start so (e.g. Q10)")
    ap.add_argument("--wording", choices=["present", "published", "both"], default="both",
                    help="the nine as this script words them, as the study publishes them, or both")
    args = ap.parse_args()
    if kuzu is None and not args.tavrisk_only:
        ap.error("kuzu is not installed: pip install kuzu, or pass --tavrisk-only")
    # (wording, name, ordered rows?, text, parameters)
    queries = []
    if args.wording in ("present", "both"):
        queries += [("present", n, o, text, {}) for n, o, text in QUERIES + lookup_queries(args.persons)]
    if args.wording in ("published", "both"):
        queries += [("published", n, o, text, params) for n, o, text, params in PUBLISHED]
    queries = [q for q in queries if args.only is None or any(q[1].startswith(p) for p in args.only)]
    data = generate(args.persons)
    print(f"{args.persons} persons, {sum(len(f) for f in data[5])} follows")
    start = time.perf_counter()
    if args.load_rows:
        t, (node_s, index_s, rel_s, n_nodes, n_rels) = load_tavrisk_rows(data)
        print(f"tavrisk UNWIND $rows load: {n_nodes} nodes in {node_s:.2f} s ({n_nodes / node_s / 1e6:.2f} M/s), "
              f"indexes {index_s:.2f} s, {n_rels} relationships in {rel_s:.2f} s ({n_rels / rel_s / 1e6:.2f} M/s)")
    else:
        t = load_tavrisk(data)
    if args.index:
        t.query("CREATE INDEX ON :Person(id)")
    print(f"tavrisk load: {time.perf_counter() - start:.1f} s" + (" (index on Person(id))" if args.index else ""))

    def tavrisk_rows(text, params):
        result = t.query_readonly(text, params=params) if params else t.query_readonly(text)
        return [tuple(r) for r in result.records]

    def timed_tavrisk(text, params):
        """(best time, rows, note); the time is None when the statement fails."""
        try:
            return (*best_of(args.runs, lambda: tavrisk_rows(text, params)), "")
        except Exception as e:
            return None, str(e), ""

    if args.tavrisk_only:
        print(f"{'wording':9} {'query':45} {'tavrisk ms':>11} {'rows':>8}")
        for wording, name, _, text, params in queries:
            t_time, t_rows, note = timed_tavrisk(text, params)
            if t_time is None:
                print(f"{wording:9} {name:45} failed: {t_rows}")
                continue
            print(f"{wording:9} {name:45} {t_time * 1000:11.2f} {len(t_rows):8}{note}")
        return
    with tempfile.TemporaryDirectory() as directory:
        start = time.perf_counter()
        k = load_kuzu(data, directory, args.kuzu_threads)
        print(f"Kùzu load: {time.perf_counter() - start:.1f} s")

        def kuzu_rows(text, params):
            res = k.execute(kuzu_text(text), parameters=params) if params else k.execute(kuzu_text(text))
            rows = []
            while res.has_next():
                rows.append(tuple(res.get_next()))
            return rows

        print(f"{'wording':9} {'query':45} {'tavrisk ms':>11} {'Kùzu ms':>9} {'t/K':>6}  rows equal")
        ratios = {}  # wording -> time(tavrisk) / time(Kùzu) of the nine
        for wording, name, ordered, text, params in queries:
            t_time, t_rows, note = timed_tavrisk(text, params)
            k_time, k_rows = best_of(args.runs, lambda: kuzu_rows(text, params))
            if t_time is None:
                print(f"{wording:9} {name:45} {'failed':>11} {k_time * 1000:9.1f}  {t_rows}")
                continue
            same = norm(t_rows, ordered) == norm(k_rows, ordered)
            print(f"{wording:9} {name:45} {t_time * 1000:11.1f} {k_time * 1000:9.1f} {t_time / k_time:6.2f}  {same}{note}")
            if not same:
                print("   tavrisk:", t_rows[:5], "\n   Kùzu:   ", k_rows[:5])
            if name[:2] in {f"Q{i}" for i in range(1, 10)} and name[2] == " ":
                ratios.setdefault(wording, []).append(t_time / k_time)
        for wording, r in ratios.items():
            mean = math.exp(sum(math.log(x) for x in r) / len(r))
            print(f"{wording}: geometric mean of time(tavrisk)/time(Kùzu) over {len(r)} queries {mean:.3f}")

if __name__ == "__main__":
    main()
