"""A first look at tavrisk from Python: build a small graph and query it."""
import tavrisk

client = tavrisk.TavriskClient.embedded()

client.query(
    "CREATE (:Person {name: 'Ann', born: 1990}), (:Person {name: 'Bob', born: 1985}), "
    "(:Person {name: 'Cid', born: 2001}), (:City {name: 'Oslo'})"
)
client.query("MATCH (a:Person {name: 'Ann'}), (b:Person {name: 'Bob'}) CREATE (a)-[:KNOWS {since: 2015}]->(b)")
client.query("MATCH (p:Person), (c:City {name: 'Oslo'}) WHERE p.born < 2000 CREATE (p)-[:LIVES_IN]->(c)")
print(client.status())

older = client.query(
    "MATCH (p:Person) WHERE p.born < $year RETURN p.name AS name, p.born AS born ORDER BY born",
    params={"year": 2000},
)
print(older)
for name, born in older.records:
    print(f"  {name} (born {born})")

friends = client.query("MATCH (a:Person)-[k:KNOWS]->(b:Person) RETURN a, k, b")
for a, k, b in friends.records:
    print(f"{a['properties']['name']} has known {b['properties']['name']} since {k['properties']['since']}")

print("nodes mentioned:", sorted(n["properties"]["name"] for n in friends.nodes))
print(client.query("EXPLAIN MATCH (p:Person) WHERE p.name = 'Ann' RETURN p").records[0][0])
