"""CALL algo.or.solve with the real solvers: what holds whatever the random draws."""

import math

import pytest

SINGLE = ["Jaya", "Rao1", "Rao2", "Rao3", "TLBO", "Firefly", "Cuckoo", "GWO", "Bat", "ABC", "GSA", "FPA",
          "GA", "SA", "HS"]


def xs(client):
    return [x for [x] in client.query("MATCH (n:Item) RETURN n.x AS x ORDER BY id(n)").records]


def costs(client, key):
    return [c for [c] in client.query(f"MATCH (n:Item) RETURN n.{key} AS c ORDER BY id(n)").records]


def weighted(cs, values):
    return sum(c * x for c, x in zip(cs, values))


def test_jaya_on_five_items(client):
    client.query("UNWIND range(1, 5) AS i CREATE (:Item {c: 2.0})")
    result = client.query(
        "CALL algo.or.solve({label: 'Item', property: 'x', cost_property: 'c', min: 0.0, max: 10.0, "
        "population_size: 10, max_iterations: 20})")
    assert result.columns == ["fitness", "algorithm", "iterations", "history"]
    [[fitness, algorithm, iterations, history]] = result.records
    assert (algorithm, iterations, len(history)) == ("Jaya", 20, 20)
    values = xs(client)
    assert len(values) == 5
    assert all(isinstance(x, float) and 0.0 <= x <= 10.0 for x in values)
    assert fitness == pytest.approx(sum(2.0 * x for x in values), abs=1e-9)
    # The history holds the best fitness of each iteration: it never rises.
    assert all(b <= a for a, b in zip(history, history[1:]))


@pytest.mark.parametrize("name", SINGLE)
def test_every_single_objective_solver_runs_and_is_echoed(client, name):
    client.query("UNWIND range(1, 6) AS i CREATE (:Item {c: toFloat(i), x: 'old'})")
    [[fitness, algorithm, iterations, history]] = client.query(
        f"CALL algo.or.solve({{label: 'Item', property: 'x', cost_property: 'c', algorithm: '{name}', "
        "min: -1.0, max: 1.0, population_size: 6, max_iterations: 4})").records
    assert (algorithm, iterations) == (name, 4)
    assert all(isinstance(h, float) for h in history)
    values = xs(client)
    assert all(isinstance(x, float) and -1.0 <= x <= 1.0 for x in values)
    assert fitness == pytest.approx(weighted(costs(client, "c"), values), rel=1e-9, abs=1e-9)


@pytest.mark.parametrize("name", ["NSGA2", "MOTLBO", "Jaya"])
def test_two_cost_properties_give_a_front(client, name):
    client.query("UNWIND range(1, 4) AS i CREATE (:Item {c1: toFloat(i), c2: toFloat(5 - i)})")
    result = client.query(
        f"CALL algo.or.solve({{label: 'Item', property: 'x', cost_properties: ['c1', 'c2'], algorithm: '{name}', "
        "population_size: 6, max_iterations: 3})")
    assert result.columns == ["fitness", "algorithm", "front_size"]
    [[fitness, algorithm, front_size]] = result.records
    assert algorithm == name
    assert front_size >= 1
    values = xs(client)
    assert all(isinstance(x, float) and 0.0 <= x <= 100.0 for x in values)
    expected = [weighted(costs(client, "c1"), values), weighted(costs(client, "c2"), values)]
    assert fitness == pytest.approx(expected, rel=1e-9)


def test_integer_costs_weigh_as_their_value(client):
    # With every x pinned near 1 by the bounds, the fitness follows the
    # Integer costs (10 and 20), not 1.0 each.
    client.query("CREATE (:Item {c: 10}), (:Item {c: 20})")
    [[fitness]] = client.query(
        "CALL algo.or.solve({label: 'Item', property: 'x', cost_property: 'c', min: 1.0, max: 1.000001, "
        "population_size: 4, max_iterations: 2}) YIELD fitness RETURN fitness").records
    assert math.isclose(fitness, 30.0, rel_tol=1e-5)


def test_refused_configuration_and_read_only_change_nothing(client):
    client.query("CREATE (:Item {c: 1.0, x: 'a'})")
    with pytest.raises(RuntimeError, match="^Query error: Runtime error: algo.or.solve: max_iterations must be"):
        client.query("CALL algo.or.solve({label: 'Item', property: 'x', max_iterations: -1})")
    with pytest.raises(RuntimeError, match="a statement that writes cannot run read-only"):
        client.query_readonly("CALL algo.or.solve({label: 'Item', property: 'x'})")
    assert xs(client) == ["a"]
