"""Two embedded databases in one process share nothing a statement can see.

Their statements run interleaved on one thread, so that whatever one
database's statements leave behind on the thread (relationship type names by
code, label and property lookups) meets the other's next statement. Every
answer here is counted by hand from the statements before it.
"""
import tavrisk


def rows(client, text, **params):
    return client.query(text, params=params or None).records


def test_relationship_type_names_stay_with_their_database():
    one = tavrisk.TavriskClient.embedded()
    two = tavrisk.TavriskClient.embedded()
    one.query("CREATE (a)-[:R]->(b), (b)-[:T]->(a)")
    assert rows(one, "MATCH (x) WHERE EXISTS { MATCH (x)-[r:R]->(y) } RETURN count(*)") == [[1]]
    two.query("CREATE (b)-[:T]->(a)")
    comprehension = "MATCH (x) RETURN [(x)-[r]->(y) | type(r)] AS t ORDER BY size(t) DESC"
    assert rows(two, comprehension) == [[["T"]], [[]]]
    for text, params in [
        ("MATCH (x) RETURN EXISTS { MATCH (x)-[r]->(y) WHERE type(r) = 'R' } AS e", {}),
        ("MATCH (x) RETURN EXISTS { MATCH (x)-[r]->(y) WHERE type(r) = $t } AS e", {"t": "R"}),
        ("MATCH (x) WITH x, [(x)-[r]->() WHERE type(r) = $t | 1] AS l RETURN size(l) > 0 AS e", {"t": "R"}),
    ]:
        assert rows(two, text, **params) == [[False], [False]], text
    assert rows(one, comprehension) == [[["R"]], [["T"]]]
    assert rows(two, "MATCH ()-[r]->() RETURN type(r)") == [["T"]]


def test_labels_and_property_keys_stay_with_their_database():
    one = tavrisk.TavriskClient.embedded()
    two = tavrisk.TavriskClient.embedded()
    one.query("CREATE (:A {x: 1})-[:R]->(:B {y: 2})")
    two.query("CREATE (:B {x: 10})-[:T]->(:A {z: 20})")
    cases = [
        (one, "MATCH (n:A) RETURN [(n)-->(m:B) | [labels(m), m.y, keys(m)]] AS l", {},
         [[[[["B"], 2, ["y"]]]]]),
        (two, "MATCH (n:A) RETURN [(n)<--(m:B) | [labels(m), m.x, m.y, keys(m)]] AS l", {},
         [[[[["B"], 10, None, ["x"]]]]]),
        (one, "MATCH (n) WHERE EXISTS { MATCH (n)-->(:B {y: 2}) } RETURN n.x", {}, [[1]]),
        (two, "MATCH (n) WHERE EXISTS { MATCH (n)-->(:B {y: 2}) } RETURN n.x", {}, []),
        (two, "MATCH (n) WHERE EXISTS { MATCH (n)-->(m:A) WHERE m.z = $z } RETURN n.x", {"z": 20}, [[10]]),
        (one, "MATCH (n) WHERE EXISTS { MATCH (n)-->(m:A) WHERE m.z = $z } RETURN n.x", {"z": 20}, []),
        (one, "MATCH (n) RETURN n:A AS a, n.x AS x, n.z AS z ORDER BY x", {}, [[True, 1, None], [False, None, None]]),
        (two, "MATCH (n) RETURN n:A AS a, n.x AS x, n.z AS z ORDER BY x", {}, [[False, 10, None], [True, None, 20]]),
    ]
    # Twice over, so that each statement also follows the other database's.
    for _ in range(2):
        for client, text, params, expected in cases:
            assert rows(client, text, **params) == expected, text


def test_an_emptied_or_rolled_back_database_forgets_its_type_names():
    one = tavrisk.TavriskClient.embedded()
    one.query("CREATE (a)-[:R]->(b), (b)-[:T]->(a)")
    assert rows(one, "MATCH (x) RETURN [(x)-[r]->() | type(r)] AS t ORDER BY t") == [[["R"]], [["T"]]]
    one.delete_graph("default")
    one.query("CREATE ()-[:S]->()")
    assert rows(one, "MATCH (x) RETURN [(x)-[r]->() | type(r)] AS t ORDER BY size(t) DESC") == [[["S"]], [[]]]
    # The failing statement reads its new type's name, then takes the type back.
    try:
        one.query("MATCH (a) CREATE (a)-[:NEW]->(a) WITH a RETURN [(a)-[r]->() | type(r)] AS t, 1 / 0")
    except RuntimeError as e:
        assert "Division by zero" in str(e)
    else:
        raise AssertionError("the statement should fail")
    one.query("MATCH (a) WHERE NOT (a)-->() CREATE (a)-[:OTHER]->(a)")
    assert rows(one, "MATCH (x) RETURN [(x)-[r]->() | type(r)] AS t ORDER BY t") == [[["OTHER"]], [["S"]]]

