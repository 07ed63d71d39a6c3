"""Random small multigraphs and random read queries of the compared subset.

Every expression the generator writes carries a static type, so it can keep to
what the dialect settles (see the evaluator's header): equality only between
values of one kind, ordering and min/max only over typed values, no operation
that can raise. Types: int, float, str, bool, list (of integers and strings),
mixed (any property kind), is (integer or string), num (integer or float),
node, rel, hop (a variable-length hop's list), bag:T (a collected list of T).
"""
from .query_ast import (Agg, Bin, Func, Graph, Group, Item, Lit, Match, NodePat, Path, Projection, Prop,
                        Quant, Query, RelPat, Section, Un, Unwind, Var, clause_variables, free_vars)

LABELS = ("A", "B", "C")
TYPES = ("R", "S", "T")
NODE_KEYS = {"a": "int", "f": "float", "s": "str", "l": "list", "b": "bool", "m": "mixed"}
REL_KEYS = {"w": "int", "q": "str"}
POOL = {
    "int": [-2, -1, 0, 1, 2, 3, 4, 5],
    "float": [0.0, -0.0, 0.5, -1.5, 1.0, 2.0, 2.25, -0.25],
    "str": ["", "a", "ab", "b", "ba", "abc", "c"],
    "bool": [True, False],
    "list": [[], [1], [1, 2], [2, "a"], ["a"], [1, 1], [3, "b", 1], ["ab", "a"]],
    "mixed": [1, 1.0, 0.0, -0.0, "a", "1", True, [1], 2, "b", False, 2.0],
}
SORTABLE = ("int", "float", "str", "bool")
SCALAR = ("int", "float", "str", "bool", "list", "mixed", "is", "num")
RANGES = [(1, 1), (1, 2), (0, 1), (2, 2), (1, 3), (0, 2), (2, 3), (0, 0), (1, None), (2, None), (0, None)]


def gen_graph(rng, max_nodes=8, max_rels=13):
    n = rng.randint(1, max_nodes) if rng.random() < 0.2 else rng.randint(3, max_nodes)
    labels, props = [], []
    for _ in range(n):
        labels.append(tuple(sorted(rng.sample(LABELS, rng.choice([1, 1, 1, 2, 2, 3])))))
        p = {}
        for key, t in NODE_KEYS.items():
            r = rng.random()
            if r < 0.04:
                p[key] = None
            elif r < 0.75:
                p[key] = rng.choice(POOL[t])
        props.append(p)
    rels, rel_props = [], []
    for _ in range(rng.randint(0, max_rels) if rng.random() < 0.3 else rng.randint(n, max_rels)):
        r = rng.random()
        if rels and r < 0.2:
            _, s, d = rng.choice(rels)  # a parallel relationship
            if rng.random() < 0.3:
                s, d = d, s
        elif r < 0.35:
            s = d = rng.randrange(n)  # a self-loop
        else:
            s, d = rng.randrange(n), rng.randrange(n)
        rels.append((rng.choice(TYPES), s, d))
        p = {}
        if rng.random() < 0.6:
            p["w"] = rng.choice(POOL["int"])
        if rng.random() < 0.4:
            p["q"] = rng.choice(POOL["str"][:5])
        rel_props.append(p)
    return Graph(labels, props, rels, rel_props)


def literal_kind(v):
    if isinstance(v, bool):
        return "bool"
    return {int: "int", float: "float", str: "str", list: "list"}[type(v)]


def literal_of(rng, t):
    if t == "is":
        t = rng.choice(["int", "str"])
    if t == "num":
        t = rng.choice(["int", "float"])
    v = rng.choice(POOL[t])
    return list(v) if isinstance(v, list) else v


class Scope(dict):
    """variable -> (type, nullable)."""

    def readable(self):
        return {k: v for k, v in self.items() if v[0] != "hop"}


class QueryGen:
    def __init__(self, rng, graph):
        self.rng = rng
        self.graph = graph
        self.fresh = 0
        self.small = len(graph.rels) <= 7
        self.seen = {}  # property key -> values the graph holds
        for props in graph.props + graph.rel_props:
            for k, v in props.items():
                if v is not None:
                    self.seen.setdefault(k, []).append(v)

    def lit_for(self, e, t):
        """A literal to compare e with: often a value the graph holds."""
        if isinstance(e, Prop) and self.rng.random() < 0.75:
            vals = [v for v in self.seen.get(e.key, []) if t in (None, "is") or literal_kind(v) == t]
            if vals:
                v = self.rng.choice(vals)
                return list(v) if isinstance(v, list) else v
        return literal_of(self.rng, t)

    def name(self, prefix):
        self.fresh += 1
        return f"{prefix}{self.fresh}"

    # ------------------------------------------------------------ query

    def query(self):
        rng = self.rng
        scope = Scope()
        sections = [self.section(scope, leading=True, with_=None)]
        for _ in range(rng.choices([0, 1, 2], [0.45, 0.4, 0.15])[0]):
            w, scope = self.with_(scope)
            unwind = None
            if rng.random() < 0.3:
                unwind = self.unwind(scope)
            sections.append(self.section(scope, leading=False, with_=w, unwind=unwind))
        ret, types = self.projection(scope, final=True)
        q = Query(sections, ret)
        q.ret_types = types
        return q

    # ------------------------------------------------------------ sections

    def section(self, scope, leading, with_, unwind=None):
        rng = self.rng
        groups = []
        if leading and rng.random() < 0.06:
            plain_n, opt_n = 0, 1
        elif leading:
            plain_n, opt_n = rng.choice([1, 1, 1, 2]), int(rng.random() < 0.35)
        else:
            plain_n, opt_n = rng.choices([0, 1, 2], [0.4, 0.5, 0.1])[0], int(rng.random() < 0.35)
        for _ in range(plain_n):
            clauses = []
            for _ in range(rng.choice([1, 1, 1, 1, 2])):
                clauses.append(self.clause(scope, optional=False, leading=leading))
            groups.append(Group(clauses, []))
            groups[-1].where = self.group_where(scope, groups[-1], optional=False)
        for _ in range(opt_n):
            before = Scope(scope)
            c = self.clause(scope, optional=True, leading=leading)
            if c is None:
                continue
            g = Group([c], [])
            g.where = self.group_where(scope, g, optional=True, before=before)
            groups.append(g)
        sec = Section(with_, unwind, groups)
        self.fix_plain_conjuncts(sec)
        return sec

    def fix_plain_conjuncts(self, sec):
        """Drops the plain conjuncts whose place the dialect leaves open (one
        wholly within a later OPTIONAL MATCH of the section, or one naming no
        variable)."""
        optional_vars = [set(clause_variables(c)) for g in sec.groups for c in g.clauses if c.optional]
        for g in sec.groups:
            if g.clauses[0].optional:
                continue
            g.where = [c for c in g.where
                       if free_vars(c) and not any(free_vars(c) <= ov for ov in optional_vars)]

    def clause(self, scope, optional, leading):
        rng = self.rng
        reusable = [v for v, (t, nullable) in scope.items() if t == "node" and not nullable]
        if optional and not leading and not reusable:
            return None
        must_share = optional and (not leading or rng.random() < 0.8) and reusable
        local = {}  # variables introduced in this clause: name -> type
        paths = []
        var_hops = 0
        for pi in range(rng.choices([1, 2, 3], [0.78, 0.18, 0.04])[0]):
            nodes, rels = [], []
            start = self.node_pat(reusable, local, force_reuse=bool(must_share and pi == 0))
            nodes.append(start)
            nhops = rng.choices([0, 1, 2], [0.15 if pi else 0.1, 0.55, 0.3])[0]
            for _ in range(nhops):
                var_len = var_hops < 2 and rng.random() < 0.3
                var_hops += var_len
                rels.append(self.rel_pat(local, var_len))
                nodes.append(self.node_pat(reusable, local))
            paths.append(Path(nodes, rels))
        c = Match(optional, paths)
        for v, t in local.items():
            scope[v] = (t, optional)
        return c

    def node_pat(self, reusable, local, force_reuse=False):
        rng = self.rng
        local_nodes = [v for v, t in local.items() if t == "node"]
        r = rng.random()
        if force_reuse or reusable and r < 0.3:
            return NodePat(rng.choice(reusable))
        if local_nodes and r < 0.35:
            return NodePat(rng.choice(local_nodes))
        labels = self.names(LABELS, (0.3, 0.12, 0.04))
        props = self.inline_map(["a", "s", "b", "f"], NODE_KEYS)
        var = None
        if rng.random() < 0.65:
            var = self.name("n")
            local[var] = "node"
        return NodePat(var, labels, props)

    def names(self, pool, chances):
        """No name, or one, two or three of the pool (labels or types), with
        the given chances of one, two and three."""
        r = self.rng.random()
        for k, chance in enumerate(chances, start=1):
            if r < chance:
                return tuple(self.rng.sample(pool, k))
            r -= chance
        return ()

    def inline_map(self, keys, kinds):
        if self.rng.random() >= 0.08:
            return ()
        key = self.rng.choice(keys)
        return ((key, self.lit_for(Prop("", key), kinds[key])),)

    def rel_pat(self, local, var_len):
        rng = self.rng
        types = self.names(TYPES, (0.3, 0.15, 0.0))
        props = self.inline_map(list(REL_KEYS), REL_KEYS)
        direction = rng.choice(["->", "<-", "-"])
        length = None
        var = None
        if var_len:
            length = rng.choice(RANGES)
            if length[1] is None and not self.small:
                length = (length[0], 3)
            if rng.random() < 0.55:
                var = self.name("h")
                local[var] = "hop"
        elif rng.random() < 0.4:
            var = self.name("r")
            local[var] = "rel"
        return RelPat(var, types, direction, props, length)

    def group_where(self, scope, group, optional, before=None):
        rng = self.rng
        n = rng.choices([0, 1, 2], [0.5, 0.42, 0.08])[0]
        if not n:
            return []
        # Lists, not sets: the choices must not depend on string hashing.
        clause_vars = clause_variables(group.clauses[0]) if len(group.clauses) == 1 else []
        hops = [v for v in clause_vars if scope[v][0] == "hop"]
        if optional:
            new = [v for v in clause_vars if v not in before]
            pool = {v: scope[v] for v in clause_vars if scope[v][0] != "hop"}
        else:
            new = None
            pool = {v: tv for v, tv in scope.items() if tv[0] != "hop"}
        out = []
        for _ in range(n):
            for _attempt in range(6):
                use_hops = hops and rng.random() < 0.6
                if use_hops:
                    hpool = {v: tv for v, tv in pool.items() if v in (new if optional else clause_vars)}
                    c = self.pred(hpool, hops if not optional else [h for h in hops if h in new], 2)
                else:
                    c = self.pred(pool, [], 2)
                if c is None:
                    continue
                fv = free_vars(c)
                reads_hop = bool(fv & set(hops))
                if optional and not fv & set(new):
                    continue
                if optional and reads_hop and not fv <= set(new):
                    continue
                if reads_hop and not fv <= set(clause_vars):
                    continue
                out.append(c)
                break
        return out

    # ------------------------------------------------------------ projections

    def with_(self, scope):
        pr, types = self.projection(scope, final=False)
        new = Scope()
        for it, t in zip(pr.items, types):
            nullable = True
            if isinstance(it.expr, Var):
                nullable = scope[it.expr.name][1]
            elif isinstance(it.expr, Agg) and (it.expr.name in ("count", "collect") or it.expr.name == "sum"):
                nullable = False
            new[it.alias] = (t, nullable)
        if self.rng.random() < 0.25 and not (pr.skip is not None or pr.limit is not None):
            c = self.pred(new.readable(), [], 2, with_nullable=True)
            if c is not None:
                pr.where = [c]
        return pr, new

    def unwind(self, scope):
        rng = self.rng
        var = self.name("x")
        options = ["lit", "lit"]
        nodes = [v for v, (t, _) in scope.items() if t == "node"]
        bags = [v for v, (t, _) in scope.items() if t.startswith("bag:")]
        if nodes:
            options.append("prop")
        if bags:
            options += ["bag", "bag"]
        how = rng.choice(options)
        if how == "lit":
            t = rng.choice(["int", "str", "is"])
            items = [literal_of(rng, t) for _ in range(rng.choice([0, 1, 2, 2, 3, 3]))]
            nullable = rng.random() < 0.2
            if nullable:
                items.insert(rng.randint(0, len(items)), None)
            expr = Lit(items)
        elif how == "prop":
            expr, t, nullable = Prop(rng.choice(nodes), "l"), "is", False
        else:
            b = rng.choice(bags)
            expr, t, nullable = Var(b), scope[b][0][4:], False
        scope[var] = (t, nullable)
        return Unwind(expr, var)

    def projection(self, scope, final):
        """A WITH (final False) or RETURN: (Projection, item types)."""
        rng = self.rng
        readable = scope.readable()
        items, types = [], []
        groupable = {v: tv for v, tv in readable.items() if not tv[0].startswith("bag:")}
        aggregate = rng.random() < (0.45 if final else 0.35)
        if aggregate:
            for _ in range(rng.choice([0, 1, 1, 2])):
                e, t = self.item_expr(groupable)
                if e is not None:
                    self.add_item(items, types, e, t)
            for _ in range(rng.choice([1, 1, 2, 3])):
                e, t = self.agg(readable)
                self.add_item(items, types, e, t)
        else:
            names = list(readable)
            rng.shuffle(names)
            for v in names[:rng.choice([1, 1, 2, 3])]:
                self.add_item(items, types, Var(v), readable[v][0])
            if rng.random() < 0.4 or not items:
                e, t = self.item_expr(readable)
                if e is not None:
                    self.add_item(items, types, e, t)
            if not items:
                self.add_item(items, types, Lit(1), "int")
        pr = Projection(items)
        has_bag = any(t.startswith("bag:") for t in types)
        if not has_bag and not aggregate and rng.random() < 0.2:
            pr.distinct = True
        sortable = [it.alias for it, t in zip(items, types) if t in SORTABLE]
        if final:
            if sortable and rng.random() < 0.35:
                keys = rng.sample(sortable, rng.randint(1, len(sortable)))
                pr.order = [(k, rng.random() < 0.6) for k in keys]
                if rng.random() < 0.5:
                    self.paging(pr)
            elif rng.random() < 0.05:
                pr.limit = rng.randint(0, 3)
        elif len(sortable) == len(items) and rng.random() < 0.15:
            keys = list(sortable)
            rng.shuffle(keys)
            pr.order = [(k, rng.random() < 0.6) for k in keys]
            self.paging(pr)
        return pr, types

    def paging(self, pr):
        rng = self.rng
        if rng.random() < 0.4:
            pr.skip = rng.randint(0, 3)
        if pr.skip is None or rng.random() < 0.6:
            pr.limit = rng.randint(0, 4)

    def add_item(self, items, types, e, t):
        if isinstance(e, Var) and all(not (isinstance(i.expr, Var) and i.expr.name == e.name) for i in items):
            alias = e.name
        else:
            alias = self.name("c")
        items.append(Item(e, alias))
        types.append(t)

    def item_expr(self, pool):
        rng = self.rng
        if not pool:
            return None, None
        if rng.random() < 0.35:
            v = rng.choice(list(pool))
            return Var(v), pool[v][0]
        return self.value(pool, None, depth=1)

    def agg(self, pool):
        rng = self.rng
        choice = rng.choice(["count*", "count", "countd", "sum", "minmax", "collect", "collectd", "collectd"])
        if choice == "count*" or not pool:
            return Agg("count", None), "int"
        collectable = {v: tv for v, tv in pool.items() if not tv[0].startswith("bag:")}
        if choice in ("count", "countd", "collect", "collectd"):
            if not collectable:
                return Agg("count", None), "int"
            e, t = self.item_expr(collectable)
            if e is None or t.startswith("bag:"):
                return Agg("count", None), "int"
            if choice.startswith("count"):
                return Agg("count", e, choice == "countd"), "int"
            return Agg("collect", e, choice == "collectd"), "bag:" + t
        if choice == "sum":
            e, t = self.value(pool, rng.choice(["int", "float", "mixed"]), depth=0)
            if e is None:
                return Agg("count", None), "int"
            return Agg("sum", e), "int" if t == "int" else "num"
        want = rng.choice(list(SORTABLE))
        e, t = self.value(pool, want, depth=0)
        if e is None or t not in SORTABLE:
            return Agg("count", None), "int"
        return Agg(rng.choice(["min", "max"]), e), t

    # ------------------------------------------------------------ expressions

    def value(self, pool, want, depth):
        """(expression, type) of a scalar value read from the pool's
        variables; want: a type to produce, or None for any scalar."""
        rng = self.rng
        sources = []
        for v, (t, _) in pool.items():
            if t == "node":
                for key, kt in NODE_KEYS.items():
                    if want in (None, kt):
                        sources.append((Prop(v, key), kt))
                if want in (None, "int"):
                    sources.append((Func("size", (Prop(v, "l"),)), "int"))
                    sources.append((Func("size", (Prop(v, "s"),)), "int"))
            elif t == "rel":
                for key, kt in REL_KEYS.items():
                    if want in (None, kt):
                        sources.append((Prop(v, key), kt))
                if want in (None, "str"):
                    sources.append((Func("type", (Var(v),)), "str"))
            elif t.startswith("bag:"):
                if want in (None, "int"):
                    sources.append((Func("size", (Var(v),)), "int"))
            elif t in SCALAR and (want is None or t == want):
                sources.append((Var(v), t))
        if not sources:
            return None, None
        e, t = rng.choice(sources)
        if depth > 0 and rng.random() < 0.3:
            if t == "int":
                op = rng.choice(["+", "-", "*", "/", "%"])
                lit = rng.choice([1, 2, 3, -2]) if op in ("/", "%") else rng.choice(POOL["int"])
                e = Bin(op, e, Lit(lit))
            elif t == "float":
                op = rng.choice(["+", "-", "*"])
                e = Bin(op, e, Lit(rng.choice(POOL["float"] + [1, 2])))
            elif t == "str":
                e = Bin("+", e, Lit(rng.choice(POOL["str"])))
            elif t in ("int", "float") and rng.random() < 0.2:
                e = Un("NEG", e)
        return e, t

    def pred(self, pool, hops, depth, with_nullable=False):
        rng = self.rng
        if depth > 0 and rng.random() < 0.3:
            op = rng.choice(["AND", "OR", "OR", "XOR", "NOT"])
            a = self.pred(pool, hops, depth - 1, with_nullable)
            if a is None:
                return None
            if op == "NOT":
                return Un("NOT", a)
            b = self.pred(pool, hops, depth - 1, with_nullable)
            return None if b is None else Bin(op, a, b)
        kinds = ["cmp", "cmp", "cmp", "isnull", "in", "str", "bool", "quant_list", "size_list", "node_eq"]
        if hops:
            kinds += ["quant_hop"] * 4 + ["size_hop"] * 2
        for _ in range(4):
            k = rng.choice(kinds)
            e = self.atom(k, pool, hops)
            if e is not None:
                return e
        return None

    def atom(self, k, pool, hops):
        rng = self.rng
        nodes = [v for v, (t, _) in pool.items() if t == "node"]
        if k == "cmp":
            e, t = self.value(pool, None, depth=1)
            if e is None or t in ("list", "mixed", "num"):
                return None
            op = rng.choice(["=", "=", "<>", "<>", "<", "<=", ">", ">="])
            if rng.random() < 0.25:
                other, t2 = self.value(pool, None, depth=0)
                if other is not None and self.comparable(op, t, t2):
                    return Bin(op, e, other)
            rt = t
            if op not in ("=", "<>") and t in ("int", "float") and rng.random() < 0.3:
                rt = "float" if t == "int" else "int"
            return Bin(op, e, Lit(self.lit_for(e, rt)))
        if k == "isnull":
            cands = list(pool)
            if not cands:
                return None
            v = rng.choice(cands)
            t = pool[v][0]
            if t == "node" and rng.random() < 0.6:
                e = Prop(v, rng.choice(list(NODE_KEYS)))
            elif t == "rel" and rng.random() < 0.6:
                e = Prop(v, rng.choice(list(REL_KEYS)))
            else:
                e = Var(v)
            return Un(rng.choice(["IS NULL", "IS NOT NULL", "IS NOT NULL"]), e)
        if k == "in":
            e, t = self.value(pool, None, depth=0)
            if e is None or t in ("list", "bool"):
                return None
            lt = t if t not in ("mixed", "num") else rng.choice(["int", "float", "str"])
            items = [self.lit_for(e, lt) for _ in range(rng.randint(0, 3))]
            if lt in ("int", "float") and rng.random() < 0.3:
                items.append(literal_of(rng, "float" if lt == "int" else "int"))
            if rng.random() < 0.2:
                items.insert(rng.randint(0, len(items)), None)
            return Bin("IN", e, Lit(items))
        if k == "str":
            e, t = self.value(pool, rng.choice(["str", "str", "mixed"]), depth=0)
            if e is None:
                return None
            return Bin(rng.choice(["STARTS WITH", "ENDS WITH", "CONTAINS"]), e, Lit(rng.choice(POOL["str"])))
        if k == "bool":
            e, t = self.value(pool, "bool", depth=0)
            return e
        if k == "quant_list":
            if not nodes:
                return None
            x = self.name("x")
            pred = rng.choice([
                Bin("=", Var(x), Lit(literal_of(rng, "is"))),
                Bin(">", Var(x), Lit(literal_of(rng, "int"))),
                Bin("STARTS WITH", Var(x), Lit(rng.choice(POOL["str"]))),
            ])
            return Quant(rng.choice(["all", "any", "none", "single"]), x, Prop(rng.choice(nodes), "l"), pred)
        if k == "size_list":
            if not nodes:
                return None
            return Bin(rng.choice(["=", "<", ">", ">="]), Func("size", (Prop(rng.choice(nodes), "l"),)),
                       Lit(rng.randint(0, 3)))
        if k == "node_eq":
            if len(nodes) < 2:
                return None
            a, b = rng.sample(nodes, 2)
            return Bin(rng.choice(["=", "<>"]), Var(a), Var(b))
        if k == "quant_hop":
            x = self.name("x")
            pred = rng.choice([
                Bin(rng.choice([">", "<", "=", ">="]), Prop(x, "w"), Lit(literal_of(rng, "int"))),
                Bin("=", Prop(x, "q"), Lit(rng.choice(POOL["str"][:5]))),
                Bin("=", Func("type", (Var(x),)), Lit(rng.choice(TYPES))),
                Un("IS NULL", Prop(x, "w")),
                Bin("STARTS WITH", Prop(x, "q"), Lit("a")),
            ])
            return Quant(rng.choice(["all", "any", "none", "single"]), x, Var(rng.choice(hops)), pred)
        if k == "size_hop":
            return Bin(rng.choice(["=", "<", ">", ">=", "<>"]), Func("size", (Var(rng.choice(hops)),)),
                       Lit(rng.randint(0, 3)))
        return None

    @staticmethod
    def comparable(op, t1, t2):
        if t2 is None or t2 in ("list", "mixed", "num"):
            return False
        if op in ("=", "<>"):
            kinds = {t1, t2}
            if "is" in kinds:
                return kinds <= {"is", "int", "str"}
            return t1 == t2
        return True


def validate(q):
    """None when the query keeps to the shapes whose meaning is settled (the
    generator's rules, see the evaluator's header), else why not."""
    scope = {}  # variable -> (kind, nullable); kind node, rel, hop or value
    hops_all = set()
    if not q.sections or not q.sections[0].groups:
        return "the query must open with MATCH"
    for si, s in enumerate(q.sections):
        if (si == 0) != (s.with_ is None):
            return "a WITH must open every section but the first"
        if s.with_ is not None:
            pr = s.with_
            if pr.where and (pr.skip is not None or pr.limit is not None):
                return "WITH WHERE with SKIP/LIMIT"
            if pr.star:
                if not any(k != "hop" for k, _ in scope.values()):
                    return "WITH * without a variable"
            else:
                new = {}
                for it in pr.items:
                    if free_vars(it.expr) & hops_all:
                        return "a hop list read after its clause"
                    if isinstance(it.expr, Var) and it.expr.name in scope:
                        new[it.alias] = scope[it.expr.name]
                    elif (isinstance(it.expr, Agg) and it.expr.name == "collect" and isinstance(it.expr.arg, Var)
                          and scope.get(it.expr.arg.name, ("",))[0] == "node"):
                        new[it.alias] = ("bagnode", False)
                    else:
                        new[it.alias] = ("value", True)
                for c in pr.where:
                    if free_vars(c) & hops_all:
                        return "a hop list read after its clause"
                scope = new
        elif s.unwind is not None:
            return "UNWIND only after a WITH"
        if s.unwind is not None:
            if free_vars(s.unwind.expr) & hops_all:
                return "a hop list read after its clause"
            scope[s.unwind.var] = ("node" if isinstance(s.unwind.expr, Var)
                                   and scope.get(s.unwind.expr.name, ("",))[0] == "bagnode" else "value", False)
        seen_optional = False
        optional_vars = []
        for g in s.groups:
            if any(c.optional for c in g.clauses):
                if len(g.clauses) != 1:
                    return "an OPTIONAL MATCH in a group of several clauses"
                seen_optional = True
            elif seen_optional:
                return "a plain MATCH after an OPTIONAL MATCH in one section"
        for g in s.groups:
            before = dict(scope)
            for c in g.clauses:
                cvars = clause_variables(c)
                if c.optional and si > 0 and not any(v in before and before[v][0] == "node" for v in cvars):
                    return "an OPTIONAL MATCH after WITH sharing no variable"
                written = set()
                nhop = 0
                for p in c.paths:
                    for n in p.nodes:
                        if n.var:
                            if n.var in scope and n.var not in written:
                                if scope[n.var][0] != "node" or scope[n.var][1]:
                                    return f"{n.var} re-used but not a non-null node"
                                if n.labels or n.props:
                                    return f"labels or a map on the bound {n.var}"
                            written.add(n.var)
                    for r in p.rels:
                        nhop += r.length is not None
                        if r.var:
                            if r.var in scope or r.var in written:
                                return f"relationship variable {r.var} re-used"
                            written.add(r.var)
                for p in c.paths:
                    for n in p.nodes:
                        if n.var and n.var not in scope:
                            scope[n.var] = ("node", c.optional)
                    for r in p.rels:
                        if r.var:
                            scope[r.var] = ("hop" if r.length is not None else "rel", c.optional)
                            if r.length is not None:
                                hops_all.add(r.var)
                if c.optional:
                    optional_vars.append(set(cvars))
            clause = g.clauses[0]
            cvars = set(clause_variables(clause))
            chops = {r.var for p in clause.paths for r in p.rels if r.var and r.length is not None}
            for conj in g.where:
                fv = free_vars(conj)
                if not fv:
                    return "a conjunct naming no variable"
                if fv - set(scope):
                    return "a conjunct naming an unbound variable"
                reads = fv & hops_all
                if reads and (len(g.clauses) != 1 or not reads <= chops or not fv <= cvars):
                    return "a hop list read outside its own clause's WHERE"
                if clause.optional:
                    new = cvars - set(before)
                    if not fv & new or not fv <= cvars:
                        return "an OPTIONAL MATCH conjunct not about its own new variables"
                    if reads and not fv <= new:
                        return "an OPTIONAL MATCH conjunct reading a hop with older variables"
        for g in s.groups:
            if not g.clauses[0].optional:
                for conj in g.where:
                    if any(free_vars(conj) <= ov for ov in optional_vars):
                        return "a plain conjunct wholly within an OPTIONAL MATCH"
    pr = q.ret
    if pr.star:
        return "RETURN *"
    for it in pr.items:
        if free_vars(it.expr) & hops_all:
            return "a hop list read after its clause"
        if free_vars(it.expr) - set(scope):
            return "RETURN names an unbound variable"
    aliases = [it.alias for it in pr.items]
    if len(set(aliases)) != len(aliases):
        return "duplicate column"
    if any(a not in aliases for a, _ in pr.order):
        return "ORDER BY of an unknown column"
    return None


def generate(rng, graph):
    return QueryGen(rng, graph).query()

