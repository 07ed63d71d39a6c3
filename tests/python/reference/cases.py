"""Small cases counted by hand: the rows the reference must give, and the
engine with it. Each names the known fault it shows, if any (compare.py's
KNOWN_FAULTS), so it doubles as that fault's smallest repro."""
from .query_ast import (Agg, Bin, Func, Graph, Group, Item, Lit, Match, NodePat, Path, Projection, Prop,
                        Quant, Query, RelPat, Section, Var)
from .values import Bag, Node, canonical


def node(var=None, *labels, **props):
    return NodePat(var, tuple(labels), tuple(props.items()))


def rel(var=None, types=(), d="->", length=None, **props):
    types = (types,) if isinstance(types, str) else tuple(types)
    return RelPat(var, types, d, tuple(props.items()), length)


def path(*elements):
    return Path(list(elements[0::2]), list(elements[1::2]))


def match(*paths, optional=False, where=()):
    return Group([Match(optional, list(paths))], list(where))


def graph(nodes, rels=()):
    """nodes: (labels, props) pairs; rels: (type, source, target, props)."""
    return Graph([tuple(sorted(l)) for l, _ in nodes], [dict(p) for _, p in nodes],
                 [(t, s, d) for t, s, d, _ in rels], [dict(p) for _, _, _, p in rels])


def query(*sections, ret, types):
    secs = []
    for s in sections:
        secs.append(s if isinstance(s, Section) else Section(None, None, s))
    q = Query(secs, ret)
    q.ret_types = types
    return q


def ret(*items, distinct=False):
    return Projection([Item(e, a) for e, a in items], distinct=distinct)


def count_star():
    return (Agg("count", None), "c")


class HandCase:
    def __init__(self, name, fault, g, q, rows):
        self.name, self.fault, self.graph, self.query = name, fault, g, q
        self.rows = sorted((tuple(canonical(v) for v in row) for row in rows), key=repr)


P2 = graph([(("P",), {}), (("P",), {})], [("R", 0, 1, {}), ("R", 0, 1, {})])
HOP_WHERE = [(("A",), {}), (("B",), {}), (("C",), {})]
W_OVER_2 = Quant("all", "x", Var("rs"), Bin(">", Prop("x", "w"), Lit(2)))

CASES = [
    # The faults.
    HandCase("collect(DISTINCT node)", "collect-distinct-entity", P2,
             query([match(path(node("n", "P")))],
                   ret=ret((Agg("collect", Var("n"), True), "l"), (Agg("count", Var("n"), True), "c")),
                   types=["bag:node", "int"]),
             [(Bag([Node(0), Node(1)]), 2)]),
    HandCase("collect(DISTINCT node) through WITH", "collect-distinct-entity", P2,
             query([match(path(node("n", "P")))],
                   Section(Projection([Item(Agg("collect", Var("n"), True), "l")]), None, []),
                   ret=ret((Func("size", (Var("l"),)), "s")), types=["int"]),
             [(2,)]),
    HandCase("collect(DISTINCT relationship)", "collect-distinct-entity", P2,
             query([match(path(node(), rel("r"), node()))],
                   ret=ret((Agg("count", Var("r"), True), "c"),
                           (Func("size", (Agg("collect", Var("r"), True),)), "s")), types=["int", "int"]),
             [(2, 2)]),
    HandCase("collect(DISTINCT) of 0.0 and -0.0", "collect-distinct-zero",
             graph([(("P",), {"v": 0.0}), (("P",), {"v": -0.0})]),
             query([match(path(node("n", "P")))],
                   ret=ret((Func("size", (Agg("collect", Prop("n", "v"), True),)), "s"),
                           (Agg("count", Prop("n", "v"), True), "c")), types=["int", "int"]),
             [(1, 1)]),
    HandCase("WHERE over a hop's list, S first", "hop-list-where",
             graph(HOP_WHERE, [("S", 0, 1, {"w": 5}), ("T", 0, 1, {}), ("R", 2, 1, {})]),
             query([match(path(node("a", "A"), rel("rs", length=(1, 1)), node("b")), where=[W_OVER_2])],
                   ret=ret(count_star()), types=["int"]),
             [(1,)]),
    HandCase("WHERE over a hop's list, T first", "hop-list-where",
             graph(HOP_WHERE, [("T", 0, 1, {}), ("S", 0, 1, {"w": 5}), ("R", 2, 1, {})]),
             query([match(path(node("a", "A"), rel("rs", length=(1, 1)), node("b")), where=[W_OVER_2])],
                   ret=ret(count_star()), types=["int"]),
             [(1,)]),
    HandCase("size of a hop's list in WHERE", "hop-list-where",
             graph([(("S",), {}), (("A",), {"n": "a"}), (("A",), {"n": "b"})],
                   [("R", 0, 1, {}), ("R", 1, 2, {}), ("R", 0, 2, {})]),
             query([match(path(node("s", "S"), rel("rs", length=(1, 2)), node("x")),
                          where=[Bin(">", Func("size", (Var("rs"),)), Lit(1))])],
                   ret=ret((Prop("x", "n"), "n")), types=["str"]),
             [("b",)]),
    HandCase("two var-length hops in one path", "two-var-hops",
             graph([(("A",), {}), (("M",), {}), (("C",), {})],
                   [("R", 0, 1, {}), ("S", 1, 2, {}), ("R", 1, 2, {})]),
             query([match(path(node("a", "A"), rel(d="-", length=(2, 2)), node("c", "C"),
                               rel(types="R", d="<-", length=(1, 1)), node("x")))],
                   ret=ret((Var("x"), "x")), types=["node"]),
             [(Node(1),)]),
    HandCase("two var-length hops in two paths", "two-var-hops",
             graph([(("A",), {}), (("B",), {}), (("C",), {})], [("S", 0, 1, {"k": 1}), ("S", 0, 1, {"k": 2})]),
             query([match(path(node("x"), rel(d="-", length=(1, 1)), node("b", "B"), rel("r", d="-"), node("y")),
                          path(node("c", "C"), rel(d="-", length=(0, 1)), node("d")))],
                   ret=ret((Prop("r", "k"), "k"), distinct=True), types=["int"]),
             [(1,), (2,)]),
    HandCase("uniqueness beside a labelled comma path", "comma-path-uniqueness",
             graph([(("A",), {}), (("C",), {})], [("T", 0, 1, {})]),
             query([match(path(node("y"), rel("r", d="<-"), node("a"), rel(types="T", d="-", length=(1, 2)),
                               node("c", "C")), path(node("x", "C")))],
                   ret=ret(count_star()), types=["int"]),
             [(0,)]),
    HandCase("a node compared with null", "node-equals-null",
             graph([(("A",), {"k": 1}), (("B",), {}), (("A",), {"k": 2})], [("R", 0, 1, {})]),
             query([match(path(node("a", "A"))),
                    match(path(node("a"), rel(types="R"), node("b")), optional=True)],
                   Section(Projection([Item(Var("a"), "a"), Item(Var("b"), "b")],
                                      where=[Bin("=", Var("b"), Var("a"))]), None, []),
                   ret=ret(count_star()), types=["int"]),
             [(0,)]),
    # Found by this instrument; not among the items.
    HandCase("comma paths from a node bound by WITH", None,
             graph([(("C",), {})], [("T", 0, 0, {})]),
             query([match(path(node("n1")))],
                   Section(Projection([Item(Var("n1"), "n1")]), None,
                           [match(path(node("n1"), rel(d="<-"), node()), path(node("n1"), rel(d="<-"), node()))]),
                   ret=ret(count_star()), types=["int"]),
             [(0,)]),
    # A hop walked from the rows beside an unnamed node of another path: the
    # two made-up names must not meet.
    HandCase("a hop from a node bound by WITH beside a path of unnamed nodes", None,
             graph([(("B",), {}), (("A",), {}), (("A",), {}), (("A",), {})],
                   [("S", 0, 1, {}), ("R", 0, 1, {}), ("T", 2, 0, {}), ("S", 3, 3, {}), ("T", 3, 2, {})]),
             query([match(path(node("n1")))],
                   Section(Projection([Item(Var("n1"), "n1")]), None,
                           [match(path(node(), rel("r4", d="-"), node("n5")),
                                  path(node("n1"), rel(d="-", length=(0, 3)), node()))]),
                   ret=ret(count_star()), types=["int"]),
             [(116,)]),
    HandCase("comma paths beside an indexed WHERE", None,
             graph([(("A",), {"b": False}), (("A",), {})], [("R", 0, 1, {"w": 2})]),
             query([match(path(node("n1"))),
                    match(path(node("n3", "A"), rel(d="-"), node("n4")), path(node("n1"), rel(d="<-"), node("n6")),
                          where=[Bin("=", Prop("n3", "b"), Lit(False))])],
                   ret=ret(count_star()), types=["int"]),
             [(0,)]),
    # The dialect itself.
    HandCase("several labels match any of them", None,
             graph([(("A",), {}), (("B",), {}), (("C",), {})]),
             query([match(path(node("n", "A", "B")))], ret=ret(count_star()), types=["int"]),
             [(2,)]),
    HandCase("an undirected self-loop matches once", None,
             graph([(("A",), {})], [("R", 0, 0, {})]),
             query([match(path(node("x"), rel("r", d="-"), node("y")))], ret=ret(count_star()), types=["int"]),
             [(1,)]),
    HandCase("a directed cycle of two gives trails of two", None,
             graph([(("N",), {"n": "a"}), (("N",), {"n": "b"})], [("R", 0, 1, {}), ("R", 1, 0, {})]),
             query([match(path(node("x", "N"), rel(length=(2, 2)), node("y")))],
                   ret=ret((Prop("x", "n"), "x"), (Prop("y", "n"), "y")), types=["str", "str"]),
             [("a", "a"), ("b", "b")]),
    HandCase("a node reached by two trails is reported once", None,
             graph([(("L",), {"n": "s"}), (("M",), {"n": "t"})], [("SELF", 0, 0, {}), ("GO", 0, 1, {})]),
             query([match(path(node("x", "L"), rel(length=(1, None)), node("y")))],
                   ret=ret((Prop("y", "n"), "y")), types=["str"]),
             [("s",), ("t",)]),
    HandCase("a hop's trail does not re-use the path's other relationship", None,
             graph([(("S",), {"n": "s"}), (("E",), {"n": "e"})], [("R", 0, 1, {})]),
             query([match(path(node("a"), rel("r"), node("b"), rel(d="-", length=(1, 2)), node("c")))],
                   ret=ret(count_star()), types=["int"]),
             [(0,)]),
    HandCase("OPTIONAL MATCH without a match keeps the row with null", None,
             graph([(("A",), {"a": 1})]),
             query([match(path(node("n", "A"))), match(path(node("n"), rel(), node("m")), optional=True)],
                   ret=ret((Prop("n", "a"), "a"), (Var("m"), "m")), types=["int", "node"]),
             [(1, None)]),
    HandCase("a WHERE after OPTIONAL MATCH belongs to it", None,
             graph([(("A",), {"a": 1}), (("B",), {"a": 2})], [("R", 0, 1, {})]),
             query([match(path(node("n", "A"))),
                    match(path(node("n"), rel(), node("m")), optional=True,
                          where=[Bin("=", Prop("m", "a"), Lit(5))])],
                   ret=ret((Prop("n", "a"), "a"), (Var("m"), "m")), types=["int", "node"]),
             [(1, None)]),
    HandCase("1 = 1.0 is false after WITH", None,
             graph([(("A",), {"a": 1})]),
             query([match(path(node("n", "A")))],
                   Section(Projection([Item(Prop("n", "a"), "a")], where=[Bin("=", Var("a"), Lit(1.0))]), None, []),
                   ret=ret(count_star()), types=["int"]),
             [(0,)]),
    HandCase("aggregates over no row", None,
             graph([(("A",), {"a": 1})]),
             query([match(path(node("n", "B")))],
                   ret=ret(count_star(), (Agg("sum", Prop("n", "a")), "s"), (Agg("min", Prop("n", "a")), "m"),
                           (Agg("collect", Prop("n", "a")), "l")), types=["int", "int", "int", "bag:int"]),
             [(0, 0, None, Bag())]),
    HandCase("grouping joins 0.0 and -0.0, keeps 1 and 1.0 apart", None,
             graph([(("A",), {"m": 0.0}), (("A",), {"m": -0.0}), (("A",), {"m": 1}), (("A",), {"m": 1.0})]),
             query([match(path(node("n", "A")))], ret=ret((Prop("n", "m"), "m"), count_star()),
                   types=["mixed", "int"]),
             [(0.0, 2), (1, 1), (1.0, 1)]),
    HandCase("quantifiers are two-valued", None,
             graph([(("A",), {"l": [1, "a"]}), (("A",), {})]),
             query([match(path(node("n", "A")),
                          where=[Quant("none", "x", Prop("n", "l"), Bin(">", Var("x"), Lit(5)))])],
                   ret=ret(count_star()), types=["int"]),
             [(1,)]),
]
