"""Random small multigraphs and random queries of the compared subset.

Every expression the generator writes carries a static type, so it can keep to
what the dialect settles (see the evaluator's header): equality only between
values of one kind, ordering and min/max only over typed values, no operation
that can raise. Types: int, float, str, bool, list (of integers and strings),
mixed (any property kind), is (integer or string), num (integer or float),
node, rel, hop (a variable-length hop's list), path (a named path), bag:T (a
collected list of T), rlist and rmap (a list or map built per row), wnode (a
node the query wrote).

Literals, inline maps and unwound lists are mostly drawn from the values the
graph holds, and a query that answers no row is mostly drawn again
(generate_answered), so that few answers are empty. About one query in twenty
reads a name out of scope on purpose (a typo, a name a WITH dropped, a name
a later clause binds); its answer is the error. Some names are spelled like
the planner's own or like keywords and functions (SPECIAL_NAMES). With
writes on, a part may end in a CREATE, SET or MERGE (see the evaluator's
header for what they may and may not be seen by), often between a hop and a
later condition on its list; MERGE often meets the same number of the other
kind.
"""
from .query_ast import (Agg, Bin, Create, Exists, Func, Graph, Group, Item, ListExpr, Lit, MapExpr, Match, Merge,
                        NodePat, Path, Projection, Prop, Quant, Query, RelPat, Section, SetProp, Un, Unwind, Var,
                        clause_variables, free_vars, trail_vars, walk, write_exprs)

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
# Lists and maps built per row ([a, b], tail(), reverse(), {k: a}): each
# position (or key) holds values of one kind, so that ORDER BY's order and
# the index-key order agree on them.
BUILT = ("rlist", "rmap")
# A node the statement wrote (created or merged): its properties are read
# only as written, and it is never returned or collected whole (the store's
# identifiers of new nodes are not the reference's).
WRITTEN = "wnode"
# The label of created nodes and the key SET writes: no read observes them.
CREATED_LABEL = "W"
SET_KEY = "x"
# Names a user may write that meet names the planner makes, or keywords and
# function names the grammar takes as names ("{}": a small number, so that
# they meet). DISTINCT, NOT, NULL, TRUE and FALSE are not names there.
SPECIAL_NAMES = ("__trail_keep_{}", "__trail_rel_{}", "__trail_node_{}", "__trail_{}", "_anon_{}", "__node_{}",
                 "__agg_{}", "__rel_0_{}", "__rel_{}_0", "__rel_{}", "_walked_{}", "__reach_{}", "__self_{}",
                 "__edge_props_{}", "__created_node_{}", "__created_edge_{}", "__anon_create_{}",
                 "__anon_mcreate_{}", "__anon_pipe_{}", "_edge", "_", "__",
                 "count", "size", "type", "length", "min", "max", "sum", "collect", "id", "labels", "nodes",
                 "relationships", "keys", "exists", "head", "tail", "reverse", "range", "coalesce",
                 "match", "where", "return", "with", "order", "by", "skip", "limit", "as", "optional", "unwind",
                 "create", "merge", "set", "asc", "desc", "on", "all", "any", "none", "single", "contains",
                 "starts", "ends", "is", "in", "and", "or", "xor", "case", "when", "then", "else", "end", "union",
                 "call", "yield", "delete", "detach", "remove", "foreach", "reduce", "Match", "RETURN", "Count")
SPECIAL_NAME_CHANCE = 0.07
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


def literal_kind_or_none(v):
    return None if v is None else literal_kind(v)


def numeric_twin(v):
    """The same number of the other kind, where there is one."""
    if isinstance(v, float):
        return int(v) if v.is_integer() else v
    return float(v)


def literal_of(rng, t):
    if t == "is":
        t = rng.choice(["int", "str"])
    if t == "num":
        t = rng.choice(["int", "float"])
    v = rng.choice(POOL[t])
    return list(v) if isinstance(v, list) else v


TRAIL_TYPES = ("hop", "path")


class Scope(dict):
    """variable -> (type, nullable)."""

    def readable(self):
        return {k: v for k, v in self.items() if v[0] not in TRAIL_TYPES}


def whole(pool):
    """The names a projection may return or collect whole."""
    return {k: v for k, v in pool.items() if v[0] != WRITTEN}


class QueryGen:
    def __init__(self, rng, graph, writes=False):
        self.rng = rng
        self.graph = graph
        self.writes = writes  # whether the query may write (CREATE, SET, MERGE)
        self.fresh = 0
        self.used = set()
        self.paths = set()  # the names of named paths
        self.wkeys = {}  # written node -> {property key: type} as written
        self.created = False  # a write made nodes: no later pattern may meet them
        self.merged = False
        self.small = len(graph.rels) <= 7
        self.seen = {}  # property key -> values the graph holds
        for props in graph.props + graph.rel_props:
            for k, v in props.items():
                if v is not None:
                    self.seen.setdefault(k, []).append(v)
        # Clauses with variable-length hops or named paths: id -> their
        # trail names, whether they hold one hop, whether a condition has
        # read them, whether they may be null.
        self.trails = {}
        self.trail_of = {}
        # Nodes a WITH dropped: no later clause binds them again, so a
        # pattern in an expression may name one, and must bind it afresh.
        self.dropped = set()

    def lit_for(self, e, t):
        """A literal to compare e with: often a value the graph holds."""
        if isinstance(e, Prop) and self.rng.random() < 0.9:
            vals = [v for v in self.seen.get(e.key, []) if t in (None, "is") or literal_kind(v) == t]
            if vals:
                v = self.rng.choice(vals)
                return list(v) if isinstance(v, list) else v
        return literal_of(self.rng, t)

    def name(self, prefix):
        self.fresh += 1
        if self.rng.random() < SPECIAL_NAME_CHANCE:
            for _ in range(3):
                n = self.rng.choice(SPECIAL_NAMES).format(self.rng.randrange(2))
                if n not in self.used:
                    self.used.add(n)
                    return n
        n = f"{prefix}{self.fresh}"
        self.used.add(n)
        return n

    # ------------------------------------------------------------ query

    def query(self):
        rng = self.rng
        scope = Scope()
        if rng.random() < 0.2:
            # UNWIND opens the query; MATCH clauses, a WITH or the RETURN follow.
            unwind = self.unwind(scope)
            sections = [self.section(scope, leading=True, with_=None, unwind=unwind, may_be_empty=True)]
        else:
            sections = [self.section(scope, leading=True, with_=None)]
        if rng.random() < 0.15:
            # An UNWIND between clauses, before any WITH.
            unwind = self.unwind(scope)
            sections.append(self.section(scope, leading=False, with_=None, unwind=unwind))
        for _ in range(rng.choices([0, 1, 2], [0.4, 0.42, 0.18])[0]):
            w = None
            last = sections[-1]
            if last.groups and last.groups[-1].clauses[0].optional and not last.writes and rng.random() < 0.4:
                w, new = self.anti_with(scope, last.groups[-1].clauses[0])
                if w is not None:
                    scope = new
            collected = None
            if w is None and rng.random() < 0.12:
                w, new, collected = self.collected_set(scope)
                if w is not None:
                    scope = new
            if w is None:
                w, scope = self.with_(scope)
            unwind = None
            if rng.random() < 0.3:
                unwind = self.unwind(scope)
            before = set(scope)
            sections.append(self.section(scope, leading=False, with_=w, unwind=unwind))
            if collected is not None:
                self.test_membership(sections[-1], scope, before, collected)
        ret, types = self.projection(scope, final=True)
        q = Query(sections, ret)
        q.ret_types = types
        if rng.random() < 0.05:
            self.read_unbound(q)
        return q

    def read_unbound(self, q):
        """Makes q read a name that is not in scope: a typo, a name a WITH
        dropped, or a name a later clause of the same part binds. The answer
        expected is the error."""
        from .evaluator import unbound_name
        rng = self.rng
        dropped = []
        later = []  # (the WITH or the group that reads, a name a later clause of its part binds)
        scope = set()
        for si, s in enumerate(q.sections):
            if s.with_ is not None and not s.with_.star:
                aliases = {it.alias for it in s.with_.items}
                gone = sorted(scope - aliases)
                if gone:
                    dropped.append((si, gone))
                scope = set(aliases)
            readers = [s.with_] if s.with_ is not None else []
            if s.unwind is not None:
                scope.add(s.unwind.var)
            for g in s.groups:
                fresh = [v for c in g.clauses for v in clause_variables(c) if v not in scope]
                later += [(r, v) for r in readers for v in fresh if v not in scope]
                for c in g.clauses:
                    scope |= set(clause_variables(c))
                readers.append(g)
            for w in s.writes:
                if not isinstance(w, SetProp) and w.var not in scope:
                    later += [(r, w.var) for r in readers]
                    scope.add(w.var)
        if later and rng.random() < 0.4:
            reader, name = rng.choice(later)
            reader.where = reader.where + [rng.choice([Un("IS NULL", Prop(name, rng.choice(list(NODE_KEYS)))),
                                                       Un("IS NOT NULL", Var(name))])]
            if unbound_name(q) != name:
                raise RuntimeError("read_unbound made no unbound read")
            return
        typo = "zz" + str(rng.randint(1, 9))
        name = typo
        where = rng.choice(["return", "with", "group"])
        if dropped and rng.random() < 0.7:
            si, gone = rng.choice(dropped)
            name = rng.choice(gone)
            if where != "return" or rng.random() < 0.5:
                q.sections[si].with_.where = q.sections[si].with_.where + [Un("IS NULL", Var(name))]
                where = None
        if where == "with":
            withs = [s.with_ for s in q.sections if s.with_ is not None]
            if withs:
                w = rng.choice(withs)
                w.where = w.where + [Un("IS NOT NULL", Var(name))]
                where = None
            else:
                where = "group"
        if where == "group":
            groups = [g for s in q.sections for g in s.groups]
            if groups:
                g = rng.choice(groups)
                g.where = g.where + [Un("IS NULL", Var(name))]
                where = None
            else:
                where = "return"
        if where == "return":
            q.ret.items.append(Item(Prop(name, "a"), self.name("c")))
            q.ret_types.append("int")
        if unbound_name(q) != name:
            raise RuntimeError("read_unbound made no unbound read")

    # ------------------------------------------------------------ sections

    def section(self, scope, leading, with_, unwind=None, may_be_empty=False):
        rng = self.rng
        groups = []
        if self.created:
            plain_n, opt_n = 0, 0
        elif may_be_empty and rng.random() < 0.25:
            plain_n, opt_n = 0, 0
        elif unwind is not None and rng.random() < 0.45:
            # The unwound name beside an OPTIONAL MATCH whose condition reads it.
            plain_n, opt_n = rng.choice([0, 0, 1]), 1
        elif leading and rng.random() < 0.06:
            plain_n, opt_n = 0, 1
        elif leading:
            plain_n, opt_n = rng.choice([1, 1, 1, 2]), int(rng.random() < 0.35)
        else:
            plain_n, opt_n = rng.choices([0, 1, 2], [0.4, 0.5, 0.1])[0], int(rng.random() < 0.35)
        for _ in range(plain_n):
            clauses = []
            before = Scope(scope)
            for _ in range(rng.choice([1, 1, 1, 1, 2])):
                clauses.append(self.clause(scope, optional=False, leading=leading))
            groups.append(Group(clauses, []))
            groups[-1].where = self.group_where(scope, groups[-1], optional=False, before=before)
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
        if self.writes:
            # Often between a hop and a later condition on its list.
            if rng.random() < (0.3 if self.later_trails(scope) else 0.1):
                w = self.write(scope)
                if w is not None:
                    sec.writes.append(w)
        return sec

    # ------------------------------------------------------------ writes

    def write_value(self, scope):
        """(expression, type) of a value to write that is never null: a
        literal, or a name that holds a scalar and is never null."""
        rng = self.rng
        names = [v for v, (t, nl) in scope.items() if t in SCALAR and not nl]
        if names and rng.random() < 0.5:
            v = rng.choice(names)
            return Var(v), scope[v][0]
        t = rng.choice(["int", "float", "str", "bool", "list"])
        return Lit(literal_of(rng, t)), t

    def write(self, scope):
        """CREATE of a node no read meets, SET of a key no read reads, or
        MERGE of a node whose number may be an integer or a float."""
        rng = self.rng
        kinds = ["create", "set", "set"] + ([] if self.merged else ["merge", "merge", "merge"])
        how = rng.choice(kinds)
        if how == "set":
            targets = [v for v, (t, _) in scope.items() if t in ("node", "rel", WRITTEN)]
            if not targets:
                return None
            e, _ = self.write_value(scope) if rng.random() < 0.5 else self.value(scope.readable(), None, 0)
            if e is None:
                return None
            return SetProp(rng.choice(targets), SET_KEY, e)
        var = self.name("z" if how == "create" else "m")
        if how == "create":
            props = []
            for key in rng.sample(["k", "v"], rng.choice([0, 1, 1, 2])):
                e, t = self.write_value(scope)
                props.append((key, e, t))
            self.wkeys[var] = {k: t for k, _, t in props}
            scope[var] = (WRITTEN, False)
            self.created = True
            return Create(var, (CREATED_LABEL,), tuple((k, e) for k, e, _ in props))
        label = rng.choice(sorted({l for ls in self.graph.labels for l in ls}) or list(LABELS))
        key = rng.choice(["a", "f", "m"])
        nums = [v for v, (t, nl) in scope.items() if t in ("int", "float", "num") and not nl]
        if nums and rng.random() < 0.5:
            e = Var(rng.choice(nums))
        else:
            held = [p[key] for ls, p in zip(self.graph.labels, self.graph.props)
                    if label in ls and literal_kind_or_none(p.get(key)) in ("int", "float")]
            v = rng.choice(held) if held and rng.random() < 0.8 else literal_of(rng, "num")
            if rng.random() < 0.6:
                v = numeric_twin(v)
            e = Lit(v)
        on_create = ((("c", Lit(1)),) if rng.random() < 0.6 else ())
        self.wkeys[var] = {key: "num", **({"c": "int"} if on_create else {})}
        scope[var] = (WRITTEN, False)
        self.created = self.merged = True
        return Merge(var, label, ((key, e),), on_create)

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
        values = [v for v, (t, _) in scope.items() if t in SCALAR]
        must_share = optional and reusable and rng.random() < (0.5 if values else 0.85)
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
            pvar = None
            if any(r.length is not None for r in rels) and rng.random() < 0.2:
                pvar = self.name("p")
                local[pvar] = "path"
                self.paths.add(pvar)
            paths.append(Path(nodes, rels, pvar))
        c = Match(optional, paths)
        for v, t in local.items():
            scope[v] = (t, optional)
        tv = trail_vars(c)
        if tv:
            cid = len(self.trails)
            self.trails[cid] = {"vars": tv, "single": var_hops == 1, "read": False, "nullable": optional}
            for v in tv:
                self.trail_of[v] = cid
        return c

    def node_pat(self, reusable, local, force_reuse=False):
        rng = self.rng
        local_nodes = [v for v, t in local.items() if t == "node"]
        r = rng.random()
        if force_reuse or reusable and r < 0.3:
            return NodePat(rng.choice(reusable))
        if local_nodes and r < 0.33:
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

    def later_trails(self, scope):
        """Clauses before whose trails a condition may still read (one hop,
        not read yet; an OPTIONAL MATCH's may be null), each with its names
        in scope."""
        out = {}
        for v, (t, _) in scope.items():
            if t in TRAIL_TYPES:
                cid = self.trail_of[v]
                info = self.trails[cid]
                if info["single"] and not info["read"]:
                    out.setdefault(cid, []).append(v)
        return out

    def group_where(self, scope, group, optional, before):
        rng = self.rng
        n = rng.choices([0, 1, 2], [0.45, 0.45, 0.1])[0]
        if not n:
            return []
        # Lists, not sets: the choices must not depend on string hashing.
        new = [v for c in group.clauses for v in clause_variables(c) if v not in before]
        pool = scope.readable()
        # The trails this WHERE may read: its own clause's (when it is alone),
        # or those of one clause before that no condition has read.
        own = [v for v in trail_vars(group.clauses[0])] if len(group.clauses) == 1 else []
        choices = []
        if own:
            choices += [own, own]
        if not optional:
            for cid, names in self.later_trails(scope).items():
                if not set(names) & set(own):
                    choices.append(names)
        trails = rng.choice(choices) if choices and rng.random() < 0.65 else []
        out = []
        for _ in range(n):
            for _attempt in range(6):
                if optional and new and rng.random() < 0.4:
                    c = self.join_atom(pool, new)
                else:
                    c = self.pred(pool, trails, 2)
                if c is None:
                    continue
                if not optional and not free_vars(c):
                    continue
                out.append(c)
                break
        for c in out:
            for v in free_vars(c):
                if v in self.trail_of:
                    self.trails[self.trail_of[v]]["read"] = True
        return out

    def join_atom(self, pool, new):
        """A condition tying a name the clause binds to a name from before
        (unwound, matched, or projected by a WITH)."""
        rng = self.rng
        outer = {v: tv for v, tv in pool.items() if v not in new}
        inner = {v: tv for v, tv in pool.items() if v in new}
        a, ta = self.value(inner, None, depth=0)
        if a is None or ta in ("list", "mixed", "num"):
            return None
        want = {"is": None}.get(ta, ta)
        b, tb = self.value(outer, want, depth=0)
        if b is None or not self.comparable("=", ta, tb):
            if rng.random() < 0.5:
                return None
            return Bin(rng.choice(["=", "<>", "<"]), a, Lit(self.lit_for(a, ta)))
        return Bin(rng.choice(["=", "=", "=", "<>", "<", ">="]), a, b)

    # ------------------------------------------------------------ projections

    def pass_through(self, scope):
        """WITH * or a WITH of names only, maybe with a WHERE that reads a
        hop's list or a named path."""
        rng = self.rng
        if rng.random() < 0.4:
            pr, new = Projection([], star=True), Scope(scope)
        else:
            names = list(scope)
            rng.shuffle(names)
            keep = [v for v in names if rng.random() < 0.75]
            later = [v for vs in self.later_trails(scope).values() for v in vs]
            if later and not set(keep) & set(later):
                keep.append(rng.choice(later))
            if not any(scope[v][0] not in TRAIL_TYPES for v in keep):
                plain = [v for v in names if scope[v][0] not in TRAIL_TYPES]
                if not plain:
                    return None, None
                keep.append(rng.choice(plain))
            keep = [v for v in scope if v in keep]
            pr = Projection([Item(Var(v), v) for v in keep])
            new = Scope({v: scope[v] for v in keep})
            if not self.later_trails(new) and rng.random() < 0.3:
                # A literal beside the names (a bound written once, say),
                # which later conditions may read. Not where a condition
                # could read a hop's list: a WITH of names alone lends its
                # condition to the hop, one with a literal does not.
                t = rng.choice(SORTABLE)
                held = [k for k, kt in NODE_KEYS.items() if kt == t and self.seen.get(k)]
                v = rng.choice(self.seen[rng.choice(held)]) if held and rng.random() < 0.75 else literal_of(rng, t)
                if rng.random() < 0.1:
                    v = None
                alias = self.name("c")
                pr.items.append(Item(Lit(v), alias))
                new[alias] = (t, v is None)
        self.drop(scope, new)
        trails = self.later_trails(new)
        if trails and rng.random() < 0.7:
            names = rng.choice(list(trails.values()))
            c = self.pred(new.readable(), names, 2)
            if c is not None and free_vars(c) & set(names):
                pr.where = [c]
                self.trails[self.trail_of[names[0]]]["read"] = True
        elif rng.random() < 0.3:
            c = self.pred(new.readable(), [], 2, with_nullable=True)
            if c is not None:
                pr.where = [c]
        return pr, new

    def anti_with(self, scope, clause):
        """A WITH right after an OPTIONAL MATCH that keeps only the rows it
        found nothing for: `WITH k, v WHERE v IS NULL`, or `WITH k, count(v)
        AS c WHERE c = 0` (v a node or relationship of the clause)."""
        rng = self.rng
        if any(t in TRAIL_TYPES for t, _ in scope.values()):
            return None, None
        names = [v for v in clause_variables(clause) if v in scope and scope[v][0] in ("node", "rel")]
        if not names:
            return None, None
        v = rng.choice(names)
        plain = [k for k, (t, _) in scope.readable().items() if k != v and not t.startswith("bag:")]
        keep = [k for k in plain if rng.random() < 0.6]
        if rng.random() < 0.5:
            items = [Item(Var(k), k) for k in keep + [v]]
            pr = Projection(items, where=[Un("IS NULL", Var(v))])
            new = Scope({k: scope[k] for k in keep + [v]})
        else:
            c = self.name("c")
            items = [Item(Var(k), k) for k in keep] + [Item(Agg("count", Var(v)), c)]
            pr = Projection(items, where=[Bin("=", Var(c), Lit(0)) if rng.random() < 0.7 else Bin("=", Lit(0), Var(c))])
            new = Scope({k: scope[k] for k in keep})
            new[c] = ("int", False)
        self.drop(scope, new)
        return pr, new

    def collected_set(self, scope):
        """`WITH k.., collect([DISTINCT] x) AS s`: the nodes x of each group of
        nodes and relationships k, which the next part tests its own nodes
        against (test_membership)."""
        rng = self.rng
        nodes = [v for v, (t, _) in scope.items() if t == "node"]
        if not nodes or any(t in TRAIL_TYPES for t, _ in scope.values()):
            return None, None, None
        x = rng.choice(nodes)
        entities = [v for v, (t, _) in scope.readable().items() if t in ("node", "rel")]
        keys = rng.sample(entities, min(len(entities), rng.choice([0, 1, 1, 2, 2, 3])))
        s = self.name("s")
        # The nodes themselves, or one property of theirs (a set of values).
        key = rng.choice(list(NODE_KEYS)) if rng.random() < 0.5 else None
        collected = Var(x) if key is None else Prop(x, key)
        items = [Item(Var(k), k) for k in keys] + [Item(Agg("collect", collected, rng.random() < 0.5), s)]
        new = Scope({k: scope[k] for k in keys})
        new[s] = ("bag:node" if key is None else "bag:" + NODE_KEYS[key], False)
        self.drop(scope, new)
        return Projection(items), new, (s, key)

    def test_membership(self, sec, scope, before, collected):
        """`y IN s` (or, for a set of values, `y.key IN s`, mostly the key
        collected) in the WHERE of a MATCH of `sec` that binds y afresh,
        when one does."""
        rng = self.rng
        s, key = collected
        for g in sec.groups:
            if g.clauses[0].optional:
                continue
            fresh = [v for c in g.clauses for v in clause_variables(c)
                     if v not in before and v in scope and scope[v][0] == "node"]
            if fresh:
                y = rng.choice(fresh)
                if key is not None:
                    other = key if rng.random() < 0.7 else rng.choice(list(NODE_KEYS))
                    g.where = g.where + [Bin("IN", Prop(y, other), Var(s))]
                else:
                    g.where = g.where + [Bin("IN", Var(y), Var(s))]
                return

    def drop(self, scope, new):
        self.dropped |= {v for v, (t, _) in scope.items() if t == "node" and v not in new}

    def with_(self, scope):
        if any(t in TRAIL_TYPES for t, _ in scope.values()) and self.rng.random() < 0.5 or self.rng.random() < 0.1:
            pr, new = self.pass_through(scope)
            if pr is not None:
                return pr, new
        pr, types = self.projection(scope, final=False)
        new = Scope()
        for it, t in zip(pr.items, types):
            nullable = True
            if isinstance(it.expr, Var):
                nullable = scope[it.expr.name][1]
            elif isinstance(it.expr, Agg) and (it.expr.name in ("count", "collect") or it.expr.name == "sum"):
                nullable = False
            new[it.alias] = (t, nullable)
        self.drop(scope, new)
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
        if self.writes and not self.merged:
            options += ["twins"]
        how = rng.choice(options)
        if how == "twins":
            # Numbers beside their twins of the other kind, for a MERGE.
            held = [v for v in self.seen.get("a", []) + self.seen.get("f", []) + self.seen.get("m", [])
                    if literal_kind(v) in ("int", "float")] or [1, 2.0]
            items = []
            for _ in range(rng.choice([1, 2, 2, 3])):
                v = rng.choice(held)
                items += [v, numeric_twin(v)] if rng.random() < 0.6 else [v]
            rng.shuffle(items)
            expr, t, nullable = Lit(items), "num", False
        elif how == "lit":
            t = rng.choice(["int", "str", "is"])
            held = [k for k, kt in list(NODE_KEYS.items()) + list(REL_KEYS.items()) if kt == t and self.seen.get(k)]
            if held and rng.random() < 0.75:
                k = rng.choice(held)
                items = [rng.choice(self.seen[k]) for _ in range(rng.choice([1, 2, 2, 3, 3, 4]))]
            else:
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
        trails = [v for v, (t, _) in scope.items() if t in TRAIL_TYPES and self.trails[self.trail_of[v]]["single"]]
        nullable_nodes = [v for v, (t, nl) in readable.items() if t in ("node", "rel") and nl]
        aggregate = rng.random() < (0.45 if final else (0.6 if nullable_nodes else 0.35))
        if aggregate:
            for _ in range(rng.choice([0, 1, 1, 2])):
                e, t = self.item_expr(groupable, trails)
                if e is not None:
                    self.add_item(items, types, e, t)
            for _ in range(rng.choice([1, 1, 2, 3])):
                e, t = self.agg(readable)
                self.add_item(items, types, e, t)
        else:
            names = list(whole(readable))
            rng.shuffle(names)
            for v in names[:rng.choice([1, 1, 2, 3])]:
                self.add_item(items, types, Var(v), readable[v][0])
            if rng.random() < 0.4 or not items:
                e, t = self.item_expr(readable, trails)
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

    def item_expr(self, pool, trails=()):
        rng = self.rng
        if trails and rng.random() < 0.3:
            # A projection does not read the trail: the shortest one's length.
            v = rng.choice(trails)
            return Func("length" if self.trail_type(v) == "path" else "size", (Var(v),)), "int"
        if not pool:
            return None, None
        if rng.random() < 0.12:
            # A test whose null shows: IN over a list that holds null.
            e = self.atom("in", pool, [], null_item=True)
            if e is not None:
                return e, "bool"
        if rng.random() < 0.1:
            e, t = self.built(pool)
            if e is not None:
                return e, t
        if rng.random() < 0.35 and whole(pool):
            v = rng.choice(list(whole(pool)))
            return Var(v), pool[v][0]
        return self.value(pool, None, depth=1)

    def built(self, pool):
        """A list or a map built per row, of values of one kind per position
        (see BUILT), or a name that holds one."""
        rng = self.rng
        held = [v for v, (t, _) in pool.items() if t in BUILT]
        if held and rng.random() < 0.4:
            v = rng.choice(held)
            return Var(v), pool[v][0]
        items = []
        for _ in range(rng.choice([1, 2, 2, 3])):
            e = None
            if rng.random() < 0.7:
                e, _ = self.value(pool, rng.choice(SORTABLE), depth=rng.choice([0, 1]))
            items.append(e if e is not None else Lit(literal_of(rng, rng.choice(SORTABLE))))
        if rng.random() < 0.25:
            return MapExpr(tuple(zip(("k", "j", "i"), items))), "rmap"
        e = ListExpr(tuple(items))
        r = rng.random()
        if r < 0.15:
            e = Func("tail", (e,))
        elif r < 0.3:
            e = Func("reverse", (e,))
        return e, "rlist"

    def agg(self, pool):
        rng = self.rng
        choice = rng.choice(["count*", "count", "countd", "sum", "minmax", "collect", "collectd", "collectd"])
        if choice == "count*" or not pool:
            return Agg("count", None), "int"
        collectable = {v: tv for v, tv in pool.items() if not tv[0].startswith("bag:")}
        maybe_null = [v for v, (t, nl) in collectable.items() if t in ("node", "rel") and nl]
        if maybe_null and rng.random() < 0.5:
            # What an OPTIONAL MATCH bound, collected: some groups are empty.
            v = rng.choice(maybe_null)
            return Agg("collect", Var(v), rng.random() < 0.3), "bag:" + collectable[v][0]
        if choice in ("count", "countd", "collect", "collectd"):
            if not collectable:
                return Agg("count", None), "int"
            e, t = None, None
            if choice.endswith("d") and rng.random() < 0.25:
                e, t = self.built(collectable)
            if e is None:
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
        if rng.random() < 0.3:
            e, t = self.built(pool)
            if e is not None:
                return Agg(rng.choice(["min", "max"]), e), t
        want = rng.choice(list(SORTABLE))
        e, t = self.value(pool, want, depth=0)
        if e is None or t not in SORTABLE:
            return Agg("count", None), "int"
        return Agg(rng.choice(["min", "max"]), e), t

    # ------------------------------------------------------------ expressions

    def trail_type(self, v):
        return "path" if v in self.paths else "hop"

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
            elif t == WRITTEN:
                for key, kt in self.wkeys[v].items():
                    if want in (None, kt):
                        sources.append((Prop(v, key), kt))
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
        kinds = ["cmp", "cmp", "cmp", "isnull", "in", "str", "bool", "quant_list", "size_list", "node_eq",
                 "exists", "entity_in", "entity_in"]
        if hops:
            kinds += ["quant_hop"] * 4 + ["size_hop"] * 2 + ["hop_or_pattern"] * 3
        for _ in range(4):
            k = rng.choice(kinds)
            e = self.atom(k, pool, hops)
            if e is not None:
                return e
        return None

    def trail_list(self, v):
        """The relationships of a hop or a named path."""
        return Var(v) if self.trail_type(v) == "hop" else Func("relationships", (Var(v),))

    def trail_size(self, v):
        return Func("size", (Var(v),)) if self.trail_type(v) == "hop" else Func("length", (Var(v),))

    def pattern_atom(self, pool):
        """EXISTS { MATCH ... } or size([pattern | x]) > 0, from a node the
        row binds, through a node the pattern names."""
        rng = self.rng
        nodes = [v for v, (t, nl) in pool.items() if t == "node" and not nl]
        if not nodes:
            return None
        anchor = NodePat(rng.choice(nodes))
        gone = sorted(self.dropped - set(pool))
        far_var = rng.choice(gone) if gone and rng.random() < 0.3 else self.name("e")
        far = NodePat(far_var, self.names(LABELS, (0.5, 0.0, 0.0)))
        rels = [RelPat(None, self.names(TYPES, (0.5, 0.1, 0.0)), rng.choice(["->", "<-", "-"]))]
        ends = [anchor, far] if rng.random() < 0.5 else [far, anchor]
        if rng.random() < 0.2:
            mid = NodePat(self.name("e"))
            ends = [ends[0], mid, ends[1]]
            rels.append(RelPat(None, self.names(TYPES, (0.4, 0.0, 0.0)), rng.choice(["->", "<-", "-"])))
        local = tuple(n.var for n in ends if n.var != anchor.var)
        pattern = Path(ends, rels)
        if rng.random() < 0.5:
            return Exists(pattern, local)
        return Bin(">", Func("size", (Exists(pattern, local, Var(far.var)),)), Lit(0))

    def atom(self, k, pool, hops, null_item=False):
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
            if null_item or rng.random() < 0.35:
                items.insert(rng.randint(0, len(items)), None)
            e = Bin("IN", e, Lit(items))
            return Un("NOT", e) if rng.random() < 0.3 else e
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
        if k == "exists":
            return self.pattern_atom(pool)
        if k == "entity_in":
            ents = [v for v, (t, _) in pool.items() if t in ("node", "rel")]
            if not ents:
                return None
            v = rng.choice(ents)
            bags = [b for b, (t, _) in pool.items() if t == "bag:" + pool[v][0]]
            if bags and rng.random() < 0.6:
                e = Bin("IN", Var(v), Var(rng.choice(bags)))
            else:
                e = Bin("IN", Var(v), Lit(rng.choice([[], [None], [None, None]])))
            return Un("NOT", e) if rng.random() < 0.4 else e
        if k == "hop_or_pattern":
            a = self.atom(rng.choice(["quant_hop", "size_hop"]), pool, hops)
            b = self.pattern_atom(pool) or self.atom("entity_in", pool, hops) or self.atom("cmp", pool, hops)
            if a is None or b is None:
                return None
            return Bin("OR", a, b) if rng.random() < 0.5 else Bin("OR", b, a)
        if k == "quant_hop":
            x = self.name("x")
            pred = rng.choice([
                Bin(rng.choice([">", "<", "=", ">="]), Prop(x, "w"), Lit(literal_of(rng, "int"))),
                Bin("=", Prop(x, "q"), Lit(rng.choice(POOL["str"][:5]))),
                Bin("=", Func("type", (Var(x),)), Lit(rng.choice(TYPES))),
                Un("IS NULL", Prop(x, "w")),
                Bin("STARTS WITH", Prop(x, "q"), Lit("a")),
            ])
            return Quant(rng.choice(["all", "any", "none", "single"]), x, self.trail_list(rng.choice(hops)), pred)
        if k == "size_hop":
            return Bin(rng.choice(["=", "<", ">", ">=", "<>"]), self.trail_size(rng.choice(hops)),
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
    generator's rules, see the evaluator's header), else why not. A query
    that reads a name out of scope is settled: its answer is the error."""
    from .evaluator import unbound_name
    if unbound_name(q) is not None:
        return None
    if not q.sections or q.sections[0].with_ is not None:
        return "the query must open with MATCH or UNWIND"
    if not q.sections[0].groups and q.sections[0].unwind is None:
        return "the query must open with MATCH or UNWIND"
    scope = {}  # variable -> (kind, nullable); kind node, rel, hop, path, value, bagnode, bagrel
    trails = {}  # trail name -> its clause's {single, read, nullable}

    def trail_reads(e, sc):
        return {v for v in free_vars(e) if sc.get(v, ("",))[0] in ("hop", "path")}

    def projected_trail_ok(e, sc):
        """A projection reads a trail only as its length."""
        if not trail_reads(e, sc):
            return True
        if isinstance(e, Var):
            return False
        if (isinstance(e, Func) and e.name in ("size", "length") and len(e.args) == 1
                and isinstance(e.args[0], Var) and trails[e.args[0].name]["single"]):
            return True
        if isinstance(e, (Agg, Func, Bin, Un, ListExpr, MapExpr)):
            from .query_ast import children
            return all(projected_trail_ok(c, sc) for c in children(e))
        return False

    def stage_reads(conjuncts, sc, own=()):
        """Why the trails a WHERE reads are not settled, or None; marks them read."""
        read = set()
        for c in conjuncts:
            read |= trail_reads(c, sc)
        if not read:
            return None
        infos = {id(trails[v]): trails[v] for v in read}
        if len(infos) > 1:
            return "a condition over the trails of two clauses"
        info = next(iter(infos.values()))
        if not read <= set(own):
            if not info["single"] or info["read"]:
                return "a trail read after its clause where it is not settled"
        info["read"] = True
        return None

    created = merged = False
    for si, s in enumerate(q.sections):
        if si and s.with_ is None and s.unwind is None:
            return "a section must open with WITH or UNWIND"
        if created and s.groups:
            return "a pattern after a write that made nodes"
        if s.with_ is not None:
            pr = s.with_
            if pr.where and (pr.skip is not None or pr.limit is not None):
                return "WITH WHERE with SKIP/LIMIT"
            passing = pr.star or (all(isinstance(it.expr, Var) and it.expr.name == it.alias for it in pr.items)
                                  and not (pr.distinct or pr.order or pr.skip is not None or pr.limit is not None))
            if pr.star:
                if not any(k not in ("hop", "path") for k, _ in scope.values()):
                    return "WITH * without a variable"
                new = dict(scope)
            else:
                new = {}
                for it in pr.items:
                    if not (passing and isinstance(it.expr, Var)) and not projected_trail_ok(it.expr, scope):
                        return "a trail read in a projection"
                    if isinstance(it.expr, Var) and it.expr.name in scope:
                        new[it.alias] = scope[it.expr.name]
                    elif (isinstance(it.expr, Agg) and it.expr.name == "collect" and isinstance(it.expr.arg, Var)
                          and scope.get(it.expr.arg.name, ("",))[0] in ("node", "rel")):
                        new[it.alias] = ("bag" + scope[it.expr.arg.name][0], False)
                    else:
                        new[it.alias] = ("value", True)
                if not any(k not in ("hop", "path") for k, _ in new.values()):
                    return "a WITH of trails only"
            why = stage_reads(pr.where, new)
            if why:
                return why
            scope = new
        if s.unwind is not None:
            if trail_reads(s.unwind.expr, scope):
                return "a trail unwound"
            src = scope.get(s.unwind.expr.name, ("",))[0] if isinstance(s.unwind.expr, Var) else ""
            scope[s.unwind.var] = (src[3:] if src in ("bagnode", "bagrel") else "value", False)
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
            for c in g.clauses:
                written = set()
                nhop = 0
                for p in c.paths:
                    if p.var:
                        if p.var in scope or p.var in written:
                            return f"path variable {p.var} re-used"
                        written.add(p.var)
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
                info = {"single": nhop == 1, "read": False, "nullable": c.optional}
                for p in c.paths:
                    if p.var:
                        scope[p.var] = ("path", c.optional)
                        trails[p.var] = info
                    for n in p.nodes:
                        if n.var and n.var not in scope:
                            scope[n.var] = ("node", c.optional)
                    for r in p.rels:
                        if r.var:
                            scope[r.var] = ("hop" if r.length is not None else "rel", c.optional)
                            if r.length is not None:
                                trails[r.var] = info
                if c.optional:
                    optional_vars.append(set(clause_variables(c)))
            clause = g.clauses[0]
            own = trail_vars(clause) if len(g.clauses) == 1 else []
            for conj in g.where:
                if not clause.optional and not free_vars(conj):
                    return "a conjunct naming no variable"
            if clause.optional and any(trail_reads(c, scope) - set(own) for c in g.where):
                return "an OPTIONAL MATCH condition reading a trail from before"
            why = stage_reads(g.where, scope, own)
            if why:
                return why
        for g in s.groups:
            if not g.clauses[0].optional:
                for conj in g.where:
                    if any(free_vars(conj) <= ov for ov in optional_vars):
                        return "a plain conjunct wholly within an OPTIONAL MATCH"
        for w in s.writes:
            if any(trail_reads(e, scope) for e, _ in write_exprs(w)):
                return "a trail written"
            if isinstance(w, SetProp):
                if w.var not in scope:
                    return "SET of a name not bound"
                continue
            if w.var in scope:
                return f"{w.var} bound again by a write"
            if isinstance(w, Merge) and merged:
                return "two MERGE clauses"
            merged = merged or isinstance(w, Merge)
            scope[w.var] = ("wnode", False)
            created = True
    pr = q.ret
    if pr.star:
        return "RETURN *"
    for it in pr.items:
        if not projected_trail_ok(it.expr, scope):
            return "a trail read in a projection"
        if any(isinstance(e, Var) and scope.get(e.name, ("",))[0] == "wnode" for e in walk(it.expr)):
            return "a written node returned whole"
    aliases = [it.alias for it in pr.items]
    if len(set(aliases)) != len(aliases):
        return "duplicate column"
    if any(a not in aliases for a, _ in pr.order):
        return "ORDER BY of an unknown column"
    return None


def generate(rng, graph, writes=False):
    return QueryGen(rng, graph, writes).query()


def generate_answered(rng, graph, answer, tries=4, keep_empty=0.15, writes=True):
    """A query and its answer (answer(graph, q): None when dropped, else
    with .rows and .error), drawn again while it answers no row, up to
    `tries` times, unless chance keeps it: an empty answer shows little."""
    for _ in range(tries):
        q = generate(rng, graph, writes)
        ref = answer(graph, q)
        if ref is None or ref.error or ref.rows or rng.random() < keep_empty:
            break
    return q, ref

