"""Small cases counted by hand: the rows the reference must give, and the
engine with it. Each names the known fault it shows, if any (compare.py's
KNOWN_FAULTS), so it doubles as that fault's smallest repro."""
from .query_ast import (Agg, Bin, Create, Exists, Func, Graph, Group, Item, ListExpr, Lit, MapExpr, Match, Merge,
                        NodePat, Path, Projection, Prop, Quant, Query, RelPat, Section, SetProp, Un, Unwind, Var)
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
    """rows: the rows counted by hand, or the error text expected instead."""

    def __init__(self, name, fault, g, q, rows):
        self.name, self.fault, self.graph, self.query = name, fault, g, q
        self.error = rows if isinstance(rows, str) else None
        self.rows = [] if self.error else sorted((tuple(canonical(v) for v in row) for row in rows), key=repr)


def with_(*names, star=False, distinct=False, limit=None, where=(), order=()):
    return Projection([Item(Var(n), n) for n in names], distinct=distinct, limit=limit, where=list(where),
                      order=list(order), star=star)


def unwind_first(values, var, *rest):
    """UNWIND values AS var, then the sections given."""
    return [Section(None, Unwind(Lit(values), var), [])] + list(rest)


def sec(w, *groups):
    return Section(w, None, list(groups))


# The issue's graphs.
ONE_B = graph([(("B",), {"k": "b"})])
TRAILS = graph([(("C",), {"k": "c"}), ((), {"k": "b"}), ((), {"k": "a"})],
               [("T", 2, 0, {}), ("S", 1, 0, {}), ("S", 2, 1, {})])
Z_T_FIRST = graph([(("M",), {}), ((), {}), (("Z",), {"k": "z"}), (("B",), {})],
                  [("T", 0, 1, {}), ("S", 0, 1, {}), ("T", 1, 2, {})])
Z_S_FIRST = graph([(("M",), {}), ((), {}), (("Z",), {"k": "z"}), (("B",), {})],
                  [("S", 0, 1, {}), ("T", 0, 1, {}), ("T", 1, 2, {})])
TWO_P = graph([(("P",), {"id": 1, "name": "a"}), (("P",), {"id": 2})])
A_A_C = graph([(("A",), {"k": 1}), (("A",), {"k": 2}), (("C",), {"k": 4})])
A_B_C = graph([(("A",), {"k": 1}), (("B",), {"k": 2}), (("C",), {"k": 4})])
GROUPS = graph([(("A",), {"k": 1}), (("A",), {"k": 2}), (("B",), {"k": "x"}), (("B",), {"k": "y"})],
               [("R", 0, 2, {})])

Z_V_IS_I = Bin("=", Prop("z", "v"), Var("i"))
I_AND_ZK = ret((Var("i"), "i"), (Prop("z", "k"), "k"))
LONG_RS = Bin(">", Func("size", (Var("rs"),)), Lit(1))
RS_TO_C = path(node("a"), rel("rs", length=(1, 2)), node("c", "C"))
C_S_TO_A = path(node("x", "C"), rel(types="S"), node("a"))


def after_unwind(name, w, *between, where=Z_V_IS_I, hop=None):
    """UNWIND [0] AS i, the clauses between, a WITH, and an OPTIONAL MATCH
    whose condition reads i: the row stays, with z null."""
    opt = (match(path(node("y"), rel(length=hop), node("z")), optional=True, where=[where]) if hop or between
           else match(path(node("z", "B")), optional=True, where=[where]))
    first = Section(None, Unwind(Lit([0]), "i"), list(between))
    return HandCase(name, None, ONE_B,
                    query(first, sec(w, opt), ret=I_AND_ZK, types=["int", "str"]), [(0, None)])


ISSUE_CASES = [
    # 1. An OPTIONAL MATCH after UNWIND and a WITH keeps the rows it does not match.
    after_unwind("OPTIONAL MATCH after UNWIND and WITH i", with_("i")),
    after_unwind("OPTIONAL MATCH after UNWIND and WITH *", with_(star=True)),
    after_unwind("OPTIONAL MATCH after UNWIND and WITH DISTINCT i", with_("i", distinct=True)),
    after_unwind("OPTIONAL MATCH after UNWIND and WITH i LIMIT 5", with_("i", limit=5)),
    after_unwind("OPTIONAL MATCH after UNWIND and WITH * WHERE true", with_(star=True, where=[Lit(True)])),
    after_unwind("OPTIONAL MATCH after UNWIND, MATCH and WITH *", with_(star=True),
                 match(path(node("y", "B")))),
    after_unwind("OPTIONAL MATCH of a hop after UNWIND, MATCH and WITH *", with_(star=True),
                 match(path(node("y", "B"))), hop=(1, 2)),
    after_unwind("OPTIONAL MATCH WHERE i = 1 after UNWIND and WITH", with_("i"), where=Bin("=", Var("i"), Lit(1))),
    HandCase("OPTIONAL MATCH after UNWIND, no WITH", None, ONE_B,
             query(Section(None, Unwind(Lit([0]), "i"), [match(path(node("z", "B")), optional=True,
                                                               where=[Z_V_IS_I])]),
                   ret=I_AND_ZK, types=["int", "str"]), [(0, None)]),
    # 2. A WHERE that reads a hop's list is tested on every trail.
    HandCase("hop list beside EXISTS with a named variable", None, TRAILS,
             query([match(RS_TO_C, where=[Bin("OR", LONG_RS, Exists(C_S_TO_A, ("x",)))])],
                   ret=ret((Prop("a", "k"), "k")), types=["str"]), [("a",)]),
    HandCase("hop list beside a pattern comprehension with a named variable", None, TRAILS,
             query([match(RS_TO_C, where=[Bin("OR", LONG_RS, Bin(">", Func("size", (Exists(C_S_TO_A, ("x",),
                                                                                           Var("x")),)), Lit(0)))])],
                   ret=ret((Prop("a", "k"), "k")), types=["str"]), [("a",)]),
    HandCase("hop list read after WITH *", None, TRAILS,
             query([match(RS_TO_C)], sec(with_(star=True, where=[LONG_RS])),
                   ret=ret((Prop("a", "k"), "k")), types=["str"]), [("a",)]),
    HandCase("hop list read after WITH a, rs", None, TRAILS,
             query([match(RS_TO_C)], sec(with_("a", "rs", where=[LONG_RS])),
                   ret=ret((Prop("a", "k"), "k")), types=["str"]), [("a",)]),
    HandCase("hop list in an OPTIONAL MATCH, in an OR with an outer name, T first", None, Z_T_FIRST,
             query([match(path(node("m", "M")), path(node("b", "B"))),
                    match(path(node("m"), rel("rs", length=(2, 2)), node("z")), optional=True,
                          where=[Bin("OR", Bin("<", Prop("b", "w"), Lit(0)),
                                     Quant("all", "x", Var("rs"), Bin("=", Func("type", (Var("x"),)), Lit("T"))))])],
                   ret=ret((Prop("z", "k"), "k")), types=["str"]), [("z",)]),
    HandCase("hop list in an OPTIONAL MATCH, in an OR with an outer name, S first", None, Z_S_FIRST,
             query([match(path(node("m", "M")), path(node("b", "B"))),
                    match(path(node("m"), rel("rs", length=(2, 2)), node("z")), optional=True,
                          where=[Bin("OR", Bin("<", Prop("b", "w"), Lit(0)),
                                     Quant("all", "x", Var("rs"), Bin("=", Func("type", (Var("x"),)), Lit("T"))))])],
                   ret=ret((Prop("z", "k"), "k")), types=["str"]), [("z",)]),
    HandCase("a projection of a hop's list keeps the shortest trail", None, TRAILS,
             query([match(RS_TO_C)], ret=ret((Prop("a", "k"), "k"), (Func("size", (Var("rs"),)), "n")),
                   types=["str", "int"]), [("a", 1), ("b", 1)]),
    # 3. A node or relationship tested against a list.
    HandCase("a node IN []", None, graph([(("A",), {})]),
             query([match(path(node("n", "A")))], ret=ret((Bin("IN", Var("n"), Lit([])), "x")), types=["bool"]),
             [(False,)]),
    HandCase("a node IN [null]", None, graph([(("A",), {})]),
             query([match(path(node("n", "A")))], ret=ret((Bin("IN", Var("n"), Lit([None])), "x")),
                   types=["bool"]), [(None,)]),
    HandCase("a relationship IN [null]", None, graph([(("A",), {})], [("R", 0, 0, {})]),
             query([match(path(node(), rel("r"), node()))], ret=ret((Bin("IN", Var("r"), Lit([None])), "x")),
                   types=["bool"]), [(None,)]),
    HandCase("NOT m IN a collected list, one group empty", None, GROUPS,
             query([match(path(node("n", "A"))), match(path(node("n"), rel(types="R"), node("b")), optional=True)],
                   Section(Projection([Item(Var("n"), "n"), Item(Agg("collect", Var("b")), "bs")]), None,
                           [match(path(node("m", "B")), where=[Un("NOT", Bin("IN", Var("m"), Var("bs")))])]),
                   ret=ret((Prop("n", "k"), "n"), (Prop("m", "k"), "m")), types=["int", "str"]),
             [(1, "y"), (2, "x"), (2, "y")]),
    # 4. A name the WITH did not carry is not in scope.
    HandCase("a WITH's WHERE reads the name it dropped", None, TWO_P,
             query([match(path(node("a", "P")))],
                   sec(Projection([Item(Prop("a", "id"), "x")], where=[Un("IS NULL", Prop("a", "name"))])),
                   ret=ret((Var("x"), "x")), types=["int"]), "Variable not found: a"),
    HandCase("a WITH's WHERE reads a name bound nowhere", None, TWO_P,
             query([match(path(node("a", "P")))],
                   sec(Projection([Item(Prop("a", "id"), "x")], where=[Un("IS NULL", Var("zz"))])),
                   ret=ret((Var("x"), "x")), types=["int"]), "Variable not found: zz"),
    HandCase("a WITH's WHERE compares the name it dropped", None, TWO_P,
             query([match(path(node("a", "P")))],
                   sec(Projection([Item(Prop("a", "id"), "x")], where=[Bin("=", Prop("a", "id"), Lit(1))])),
                   ret=ret((Var("x"), "x")), types=["int"]), "Variable not found: a"),
    HandCase("RETURN reads a name a pass-through WITH dropped", None, A_A_C,
             query([match(path(node("a", "A")), path(node("c", "C")))], sec(with_("a")),
                   ret=ret((Prop("c", "k"), "k")), types=["int"]), "Variable not found: c"),
    HandCase("ORDER BY reads a name an earlier WITH dropped", None, A_B_C,
             query([match(path(node("a", "A")), path(node("b", "B")), path(node("c", "C")))], sec(with_("a", "b")),
                   sec(with_("a", order=[("c", True)])), ret=ret((Prop("a", "k"), "k")), types=["int"]),
             "Variable not found: c"),
    HandCase("a later MATCH binds a dropped name afresh", None, A_A_C,
             query([match(path(node("a", "A")), path(node("c", "C")))], sec(with_("a"), match(path(node("c", "C")))),
                   ret=ret((Prop("c", "k"), "k")), types=["int"]), [(4,), (4,)]),
]



# A weighted graph: s -1-> m -2-> t -3-> u, and s -5-> t.
SMTU = graph([(("S",), {"name": "s"}), (("M",), {"name": "m"}), (("T",), {"name": "t"}), (("U",), {"name": "u"})],
             [("R", 0, 1, {"w": 1}), ("R", 1, 2, {"w": 2}), ("R", 0, 2, {"w": 5}), ("R", 2, 3, {"w": 3})])
A_A_B = graph([(("A",), {"k": 1}), (("A",), {"k": 2}), (("B",), {"k": 3})], [("R", 0, 2, {})])
SOME_W_2 = Quant("any", "r", Var("h"), Bin("=", Prop("r", "w"), Lit(2)))


def hop_then_write(name, write):
    """A hop, a write, then a WITH whose condition reads the hop's list: the
    write does not narrow the trails the condition may choose among."""
    p = path(node("s", "S"), rel("h", "R", length=(1, 2)), node(), rel(types="R"), node("e"))
    return HandCase(name, None, SMTU,
                    query(Section(None, None, [match(p)], [write]), sec(with_("s", "h", where=[SOME_W_2])),
                          ret=ret((Prop("s", "name"), "s")), types=["str"]), [("s",)])


def unwound(values, var, *rest):
    return [Section(None, Unwind(Lit(values), var), [])] + list(rest)


def merge(var, label, key, value, on_create=True):
    return Merge(var, label, ((key, value),), (("c", Lit(1)),) if on_create else ())


MERGED = ret((Prop("m", "k"), "k"), (Prop("m", "c"), "c"))

SCOPE_WRITE_CASES = [
    # A name is in scope from the clause that binds it on, in text order.
    HandCase("a WHERE reads a name a later OPTIONAL MATCH binds", None, A_A_B,
             query([match(path(node("n", "A")), where=[Bin("=", Prop("m", "k"), Lit(3))]),
                    match(path(node("n"), rel(types="R"), node("m")), optional=True)],
                   ret=ret((Prop("n", "k"), "n"), (Prop("m", "k"), "m")), types=["int", "int"]),
             "Variable not found: m"),
    HandCase("a WHERE reads a name a later MATCH binds", None, TWO_P,
             query([match(path(node("a", "P")), where=[Bin("=", Prop("b", "id"), Lit(2))]),
                    match(path(node("b", "P")))],
                   ret=ret((Prop("a", "id"), "a"), (Prop("b", "id"), "b")), types=["int", "int"]),
             "Variable not found: b"),
    HandCase("a WHERE after a WITH reads a name a later MATCH binds", None, TWO_P,
             query([match(path(node("a", "P")))],
                   sec(with_("a"), match(path(node("c", "P")), where=[Un("IS NULL", Prop("b", "id"))]),
                       match(path(node("b", "P")))),
                   ret=ret((Prop("a", "id"), "a")), types=["int"]),
             "Variable not found: b"),
    HandCase("a WITH's WHERE reads a name the MATCH after it binds", None, TWO_P,
             query([match(path(node("a", "P")))],
                   sec(with_("a", where=[Un("IS NULL", Prop("b", "id"))]), match(path(node("b", "P")))),
                   ret=ret((Prop("a", "id"), "a")), types=["int"]),
             "Variable not found: b"),
    # A condition on a hop's list chooses among all its trails.
    HandCase("an OPTIONAL MATCH's hop list read by a later WITH's WHERE", None, SMTU,
             query([match(path(node("s", "S"))),
                    match(path(node("s"), rel("h", "R", length=(1, 2)), node("e", "T")), optional=True)],
                   sec(with_("s", "e", "h", where=[SOME_W_2])),
                   ret=ret((Prop("e", "name"), "e")), types=["str"]), [("t",)]),
    HandCase("an OPTIONAL MATCH that finds no trail, its list read later", None, SMTU,
             query([match(path(node("s", "U"))),
                    match(path(node("s"), rel("h", "R", length=(1, 2)), node("e")), optional=True)],
                   sec(with_("s", "h", where=[Un("NOT", SOME_W_2)])),
                   ret=ret((Prop("s", "name"), "s"), (Func("size", (Var("h"),)), "n")), types=["str", "int"]),
             [("u", None)]),
    HandCase("an OPTIONAL MATCH's own WHERE holds where a later condition reads its hop list", None,
             graph([(("A",), {"k": "a"})], [("T", 0, 0, {})]),
             query([match(path(node("a"), rel("r"), node("a"))),
                    match(path(node("a"), rel("h", length=(1, 2)), node("a")), optional=True, where=[Lit(False)])],
                   sec(with_("a", "h", where=[Quant("none", "x", Var("h"), Bin("=", Prop("x", "w"), Lit(9)))])),
                   ret=ret((Prop("a", "k"), "k"), (Func("size", (Var("h"),)), "n")), types=["str", "int"]),
             []),
    hop_then_write("a hop's list read after a CREATE", Create("z", ("Z",), ())),
    hop_then_write("a hop's list read after a SET", SetProp("s", "x", Lit(1))),
    hop_then_write("a hop's list read after a MERGE", merge("z", "Z", "k", Lit(1))),
    HandCase("a hop's list read after a MERGE beside the merged node", None, SMTU,
             query(Section(None, None, [match(path(node("s", "S"), rel("h", "R", length=(1, 2)), node("e")))],
                           [merge("m", "Z", "k", Lit(1))]),
                   sec(with_("s", "h", "m", where=[Bin("OR", SOME_W_2, Bin("=", Prop("m", "c"), Lit(5)))])),
                   ret=ret((Prop("s", "name"), "s")), types=["str"]), [("s",)]),
    # Any name a user may write behaves as any other.
    HandCase("a user's name spelled like the planner's trail keeper", None, SMTU,
             query([match(path(node("e", "U")))],
                   sec(Projection([Item(Var("e"), "__trail_keep_0")]),
                       match(path(node("__trail_keep_0"), rel(d="<-"), node("y")))),
                   ret=ret((Prop("y", "name"), "y")), types=["str"]), [("t",)]),
    HandCase("an unwound name spelled like the planner's trail relationship", None, SMTU,
             query(*unwound([5], "__trail_rel_0",
                            Section(None, None, [match(path(node("s", "S"), rel("h", "R", length=(1, 2)), node("e"),
                                                            rel(), node("x")))])),
                   sec(with_("s", "h", "e", "__trail_rel_0", where=[SOME_W_2])),
                   ret=ret((Prop("e", "name"), "e"), (Var("__trail_rel_0"), "__trail_rel_0")),
                   types=["str", "int"]), [("t", 5)]),
    HandCase("a node named like the planner's, bound afresh after a WITH", None, SMTU,
             query([match(path(node("__trail_a", "S"), rel("h", "R", length=(1, 2)), node("e")))],
                   sec(with_("h", "e", where=[Bin(">=", Func("size", (Var("h"),)), Lit(1))]),
                       match(path(node("__trail_a", "U")))),
                   ret=ret((Prop("e", "name"), "e"), (Prop("__trail_a", "name"), "a")), types=["str", "str"]),
             [("m", "u"), ("t", "u"), ("u", "u")]),
    HandCase("keywords and function names as names", None, SMTU,
             query([match(path(node("order", "S"), rel("count", "R"), node("return")))],
                   sec(Projection([Item(Var("return"), "return"), Item(Prop("count", "w"), "where")])),
                   ret=Projection([Item(Prop("return", "name"), "size"), Item(Var("where"), "where")],
                                  order=[("where", True)]), types=["str", "int"]),
             [("m", 1), ("t", 5)]),
    # MERGE matches strictly: 1 and 1.0 are two values.
    HandCase("MERGE of a float beside a node of the integer", None, graph([(("A",), {"k": 1})]),
             query(Section(None, None, [], [merge("m", "A", "k", Lit(1.0))]), ret=MERGED, types=["num", "int"]),
             [(1.0, 1)]),
    HandCase("MERGE of an integer and a float of one number, row by row", None, graph([]),
             query(*unwound([2, 2.0], "x", Section(None, None, [], [merge("m", "M", "k", Var("x"))])),
                   ret=MERGED, types=["num", "int"]), [(2, 1), (2.0, 1)]),
    HandCase("MERGE of one value twice creates once", None, graph([(("M",), {"k": 3})]),
             query(*unwound([2, 2, 3], "x", Section(None, None, [], [merge("m", "M", "k", Var("x"))])),
                   ret=MERGED, types=["num", "int"]), [(2, 1), (2, 1), (3, None)]),
    # Lists and maps built per row are values like any other.
    HandCase("max and min of lists built per row", None, graph([]),
             query(*unwound([1, 2], "x"), ret=ret((Agg("max", ListExpr((Var("x"), Lit(0)))), "a"),
                                                  (Agg("min", ListExpr((Var("x"), Lit(0)))), "b")),
                   types=["rlist", "rlist"]), [([2, 0], [1, 0])]),
    HandCase("max and min of reverse() and tail() after a WITH", None, graph([]),
             query(*unwound([1, 2], "x", sec(Projection([Item(ListExpr((Var("x"), Lit(0))), "l")]))),
                   ret=ret((Agg("max", Func("reverse", (Var("l"),))), "a"), (Agg("min", Func("tail", (Var("l"),))), "b")),
                   types=["rlist", "rlist"]), [([0, 2], [0])]),
    HandCase("max and min order null items last", None, graph([]),
             query(*unwound([1, None], "x"), ret=ret((Agg("max", ListExpr((Var("x"),))), "a"),
                                                     (Agg("min", ListExpr((Var("x"),))), "b")),
                   types=["rlist", "rlist"]), [([None], [1])]),
    HandCase("max of maps built per row", None, graph([]),
             query(*unwound([1, 2], "x"), ret=ret((Agg("max", MapExpr((("k", Var("x")),))), "a")), types=["rmap"]),
             [({"k": 2},)]),
    HandCase("DISTINCT over lists and maps built per row", None, graph([]),
             query(*unwound([1, 1, 2, 1.0], "x"),
                   ret=ret((Agg("collect", ListExpr((Var("x"), Lit(0))), True), "a"),
                           (Agg("count", MapExpr((("k", Var("x")),)), True), "b")),
                   types=["bag:rlist", "int"]), [(Bag([[1, 0], [2, 0], [1.0, 0]]), 3)]),
]

P2 = graph([(("P",), {}), (("P",), {})], [("R", 0, 1, {}), ("R", 0, 1, {})])
HOP_WHERE = [(("A",), {}), (("B",), {}), (("C",), {})]
W_OVER_2 = Quant("all", "x", Var("rs"), Bin(">", Prop("x", "w"), Lit(2)))

CASES = ISSUE_CASES + SCOPE_WRITE_CASES + [
    # Faults mended before.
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
    # Found by this instrument; not among the issue's items.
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
