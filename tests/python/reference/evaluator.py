"""A brute-force evaluator of tavrisk's queries, written without the engine.

It evaluates a query tree (query_ast) over a small graph (query_ast.Graph) by
enumerating every assignment of every pattern, and gives the rows the dialect
promises. The engine's rows are compared with these (compare.py). The queries
read, and some write (CREATE, SET, MERGE; see Writes below).

Rules of the dialect this evaluator encodes
-------------------------------------------
Patterns
- A node pattern with several labels matches a node carrying ANY of them.
- An inline property map matches when every listed property equals its value
  (value equality below).
- A relationship pattern with several types (`:A|B`) matches any of them; an
  undirected one matches either way, a self-loop once.
- Within one MATCH or OPTIONAL MATCH clause (all its comma-separated paths),
  no relationship is used twice in a row: fixed-length relationships and every
  relationship of every variable-length trail are pairwise distinct (trail
  semantics). Nodes may repeat. Separate clauses do not constrain each other.
- A variable-length hop `*lo..hi` (hi open when omitted) walks a trail of
  lo..hi relationships of its types, direction and inline map; `*0..` admits
  the empty trail (both ends the same node). The far end must pass its node
  pattern.
- A clause gives ONE row per distinct assignment of its node positions (named
  variables, and anonymous node patterns each as a position of its own) and
  of its fixed-length relationships (named or anonymous), for which SOME
  assignment of trails to the variable-length hops satisfies uniqueness and
  the clause's own WHERE.
- The trails stay open after the clause: a condition that reads a hop's list
  or a named path (`p = (...)`) later, in a WITH's WHERE or a later WHERE, up
  to the last clause that still carries it (a WITH of names only, or WITH *,
  carries it; any other WITH is a barrier; UNWIND and the write clauses pass
  it on), keeps the row when SOME of its trails makes the condition true,
  and the row goes on with those trails only. An OPTIONAL MATCH's trails
  stay open alike; where it found nothing, the list is null. Where no
  condition reads it, the row holds the shortest trail: a projection reads
  its length (size(rs), length(p)); which of several trails of one length
  is not fixed, so the items are not compared.
- OPTIONAL MATCH: when no row of the clause (with its own WHERE) exists for
  an input row, the input row goes on once with the clause's new variables
  null; an OPTIONAL MATCH never removes a row. A WHERE written directly
  after an OPTIONAL MATCH belongs to it, whatever names it reads (names
  unwound, matched or projected before, or none of the clause's).
- A WHERE after several plain MATCH clauses filters their joined rows.
- EXISTS { MATCH pattern } is true when the pattern has a match from the
  row's bound nodes (its own names are its own); the pattern comprehension
  [pattern | x] lists one item per match.

Names
- A name is in scope from the clause that binds it (MATCH, UNWIND, a
  WITH's item, CREATE or MERGE), in text order, to the next WITH that does
  not carry it; a later MATCH may bind it afresh. A WITH's WHERE sees only
  what the WITH carries; the WHERE of MATCH clauses sees what they and the
  clauses before them bind, not what a later clause of the same part binds.
  Reading a name out of scope (a typo, a name a WITH dropped, a name bound
  only later) fails with "Variable not found: <name>" before any row is
  produced, whatever the rows.
- Every name the grammar takes is a name like any other: names spelled like
  the ones the planner makes up (`__trail_keep_0`, `_anon_0`, `__agg_0`),
  keywords and function names (`order`, `count`). DISTINCT, NOT, NULL, TRUE
  and FALSE are not names.

Values and operators
- null is one value; a missing property reads as null, so does a property of
  a null variable.
- `=` / `<>`: two nodes compare by identity; null on either side gives null
  (a node against null too); otherwise kinds must agree: 1 = 1.0 is false,
  0.0 = -0.0 is true, lists equal item by item.
- `<`, `<=`, `>`, `>=`: numbers (integers and floats together) numerically,
  strings by bytes, booleans false first; any other pair, or null, gives null.
- AND, OR, XOR, NOT are three-valued (Kleene) over true, false and null.
- `x IN list`: true when some item equals x (here an integer and a float of
  equal value DO count as equal, item by item, lists recursively); otherwise
  null when x is null or some comparison was null, else false; an empty list
  gives false, also for a null x. A node or relationship follows `=` on
  entities: the same entity is true, a null item makes a miss null, an empty
  list is false (`n IN []` false, `n IN [null]` null, `m IN collect(b)`).
- STARTS WITH, ENDS WITH, CONTAINS: on two strings, by bytes; otherwise null.
- IS NULL / IS NOT NULL test for null only (a node is not null).
- Arithmetic: integer with integer stays integer (two's complement wrap,
  `/` truncates toward zero, `%` takes the dividend's sign); with a float the
  result is a float (`%` is C fmod); string + string joins; null gives null.
- Quantifiers all/any/none/single are two-valued: an element counts only when
  its predicate is true (null counts as not true); over a null or missing
  list every quantifier is false, `none` included. all over an empty list is
  true, any false, none true, single false.
- size() of a list, a hop's list or a collected list counts its items; of a
  string, its bytes; of null, null. type() of a relationship is its type name.
- `[a, b]` and `{k: a}` build a list and a map per row; tail() drops a
  list's first item, reverse() reverses it; of null, null. A built list is a
  value like a literal list: equal item by item, kinds agreeing.

Projection and aggregation
- WITH and RETURN group by their non-aggregate items when an item aggregates;
  with no grouping item and no input row, one row of empty aggregates comes
  out (count 0, sum 0, min/max null, collect []), with grouping items none.
- Grouping, DISTINCT (of RETURN, WITH, count and collect) and result
  comparison call two values one when `=` would call them equal, with null
  equal to null: 1 and 1.0 are two, 0.0 and -0.0 are one, two nodes are one
  when they are the same node.
- count(*) counts rows; count(x) counts non-null x; count(DISTINCT x) counts
  distinct non-null x (nodes and relationships by identity).
- sum: integers add as integers; once a float comes, the result is a float;
  values that are not numbers are skipped; the sum of nothing is the integer 0.
- min/max over property values take the least/greatest by the index-key
  order (booleans, then numbers, then strings, ...; on a numeric tie the
  integer is the lesser); null is skipped; nothing gives null. Lists and
  maps, built per row too, are ordered as ORDER BY orders them: lists item
  by item, null items last, a prefix first; maps by their sorted keys, then
  their values.
- collect(x) keeps every non-null x; collect(DISTINCT x) keeps one of each
  distinct non-null x, nodes and relationships included, equal lists and
  maps as one ([1] and [1.0] are two). The order inside a collected list is
  not compared.
- WITH: projection (or aggregation), then its WHERE, DISTINCT, ORDER BY,
  SKIP and LIMIT.
- ORDER BY: numbers and strings by their order, nulls last ascending and first
  descending; rows whose keys tie come in any order.
- UNWIND of a list gives one row per item; of null, or anything that is not a
  list, no row.

Writes
- A write clause stands after a part's MATCH clauses; it takes the rows one
  by one, in the order they come, and passes each on (trails still open).
- CREATE (z:L {k: v}) makes one node per row with those labels and
  properties and binds z to it.
- SET n.k = v writes the property of the row's node or relationship; a null
  n is skipped.
- MERGE (m:L {k: v}) ON CREATE SET m.c = e binds m, per row, to the first
  node (in creation order) that carries L and holds k equal to v strictly:
  the kinds must agree, so 1 and 1.0 are two values (0.0 and -0.0 one).
  Without one it makes a node with the label L and {k: v}, then applies the
  ON CREATE items to it. A later row sees the nodes earlier rows made.

What the generator keeps away from (the evaluator need not decide it)
- `=` / `<>` / IN-free comparisons between an integer and a float, or a string
  and a boolean (a WHERE of a MATCH coerces them, a WITH's WHERE and RETURN do
  not; the engine's filter and projection differ there).
- Ordering values of mixed kinds: ORDER BY keys and min/max arguments are
  typed (integers, floats, strings or booleans, with nulls).
- Integer overflow, division or modulo by zero, any operation that raises an
  error (string + number, IN over a non-list, size of a number, a
  non-boolean predicate, ...): the reference raises RefTypeError and the
  query is dropped.
- sum(DISTINCT x): where DISTINCT is ignored or honoured is unsettled.
- A WITH's WHERE together with its SKIP/LIMIT (WHERE is applied before the
  paging here, after it in openCypher); WITH ... SKIP/LIMIT unless ORDER BY
  fixes every projected value; LIMIT after ORDER BY ties is compared only as
  far as the order fixes it.
- A trail read after its clause by a condition when the clause has two
  variable-length hops, a condition read it before (its own WHERE
  included), or a barrier WITH came between; an OPTIONAL MATCH's condition
  reading a trail from before; one condition reading the trails of two
  clauses; a projection reading a trail otherwise than by its length, or the
  length where the clause has two hops.
- WHERE conjuncts whose place is left open: after plain clauses, a conjunct
  names no variable of a later OPTIONAL MATCH and is not wholly within one,
  and names at least one variable. Plain MATCH clauses come before OPTIONAL
  ones within a section.
- Re-using a variable an OPTIONAL MATCH introduced (it may be null) in a later
  pattern, or writing labels or a map on a variable bound earlier.
- Collected lists under DISTINCT, as grouping keys, in `=` or read by
  position; IN over a list of entities only beside an entity or null.
- min/max over built lists or maps whose items at one position (or key)
  are of different kinds: there ORDER BY's order and the index-key order
  part; the generator builds them of one kind per position.
- Writes whose effect a read could see but whose time is not settled: no
  pattern after a write that made nodes, no read of a key SET wrote (a
  node held whole keeps the values the row had), created nodes carry a
  label no pattern names. A written node is read only by the properties it
  was written with (which of several equal nodes MERGE takes is not
  compared), never returned or collected whole (the store numbers new nodes
  its own way). One MERGE per query, of one label and one key, never of
  null, no ON MATCH; no written value that a property cannot hold.
- Floats that make sums inexact (all floats are small binary fractions), NaN
  and infinities; strings beyond ASCII (size() counts bytes).
- null as an inline map value; `=~`; CASE, list comprehensions, reduce,
  pattern comprehensions but as size([...]) > 0, shortest paths, label tests
  in expressions, UNION, CALL: outside the compared subset.
- A query that opens with WITH, or whose clauses come in an order the fixed
  statement form does not take (the free clause order treats an OPTIONAL
  MATCH and its WHERE differently). UNWIND may open the query, follow a
  WITH, or stand between MATCH clauses.
"""
import math

from .query_ast import (Agg, Bin, Create, Exists, Func, ListExpr, Lit, MapExpr, Match, Merge, Prop, Quant, SetProp,
                        Un, Var, clause_variables, free_vars, trail_vars, walk, write_exprs)
from .values import (Bag, Entity, HopList, Node, PathVal, Rel, RefTypeError, RList, canonical, eq3, in_list, key_cmp,
                     kind, ordering, prop_eq, sort_cmp, sort_rows, wrap64)


class RefTooBig(Exception):
    """The enumeration would take too long; the query is dropped."""


STEP_BUDGET = 20_000

# A row's key holding the trails a condition may still choose among: a tuple
# of groups, one per clause with variable-length hops or named paths, each a
# list of {name: value} alternatives, shortest first.
ALTS = "\0alts"

# Changes made on purpose, to measure what the comparison catches (power.py).
MUTATIONS = (
    "optional-drops-null-row",  # an OPTIONAL MATCH that finds nothing drops the row
    "distinct-ignored",  # DISTINCT of a projection, count and collect does nothing
    "skip-off-by-one",  # SKIP n skips n + 1 rows
    "in-false-for-null",  # IN gives false where it gives null
    "unbound-read-as-null",  # a name not in scope reads as null
    "first-trail-only",  # a hop answers each end once, by the first trail found, where its list is read
    "labels-all",  # a node pattern with several labels matches a node carrying all of them
    "optional-where-as-filter",  # an OPTIONAL MATCH's WHERE filters the rows after it instead of belonging to it
    "nulls-first",  # ORDER BY puts nulls first ascending, last descending
)


def unbound_name(q):
    """The first name the query reads where it is not in scope, or None."""
    names = unbound_names(q)
    return names[0] if names else None


def unbound_names(q):
    """Every name the query reads where it is not in scope, in the order
    the text reads them."""
    found = []
    scope = set()

    def reads(exprs, sc):
        for e in exprs:
            for v in sorted(free_vars(e)):
                if v not in sc and v not in found:
                    found.append(v)

    def ordered_by(order, *scopes):
        for a, _ in order:
            if not any(a in sc for sc in scopes) and a not in found:
                found.append(a)

    for s in q.sections:
        if s.with_ is not None:
            pr = s.with_
            if not pr.star:
                reads([it.expr for it in pr.items], scope)
                old, scope = scope, {it.alias for it in pr.items}
                ordered_by(pr.order, scope, old)
            reads(pr.where, scope)
        if s.unwind is not None:
            reads([s.unwind.expr], scope)
            scope.add(s.unwind.var)
        for g in s.groups:
            for c in g.clauses:
                scope.update(clause_variables(c))
            reads(g.where, scope)
        for w in s.writes:
            for e, own in write_exprs(w):
                reads([e], scope | set(own))
            if isinstance(w, (Create, Merge)):
                scope.add(w.var)
    reads([it.expr for it in q.ret.items], scope)
    ordered_by(q.ret.order, {it.alias for it in q.ret.items}, scope)
    return found


class Evaluator:
    def __init__(self, graph, mutations=()):
        self.mut = frozenset(mutations)
        self.g = graph
        self.owned = False  # whether self.g is this evaluation's own copy, which writes change
        n = len(graph.labels)
        self.out = [[] for _ in range(n)]
        self.inc = [[] for _ in range(n)]
        for i, (_, s, d) in enumerate(graph.rels):
            self.out[s].append(i)
            self.inc[d].append(i)
        self.steps = 0
        # What the evaluation met that a known fault of the engine hinges on:
        # collect_distinct_entity, collect_distinct_zero, node_eq_null,
        # trail_read_later (and of an OPTIONAL MATCH, or across a write),
        # minmax_built, collect_distinct_built, merge_twin.
        self.features = set()
        self.optional_trails = set()  # trail names an OPTIONAL MATCH binds
        self.crossed = set()  # trail names a write clause has seen open

    def own_graph(self):
        if not self.owned:
            self.g = self.g.copy()
            self.owned = True

    def new_node(self, labels, props):
        self.own_graph()
        self.g.labels.append(tuple(labels))
        self.g.props.append(props)
        self.out.append([])
        self.inc.append([])
        return len(self.g.labels) - 1

    # ------------------------------------------------------------ expressions

    def prop(self, v, key):
        k = kind(v)
        if k == "null":
            return None
        if k == "node":
            return self.g.props[v.i].get(key)
        if k == "rel":
            return self.g.rel_props[v.i].get(key)
        raise RefTypeError(f"property of {k}")

    def ev(self, e, row):
        if isinstance(e, Lit):
            return e.value
        if isinstance(e, Var):
            if e.name not in row:
                if "unbound-read-as-null" in self.mut:
                    return None
                raise RefTypeError(f"unbound {e.name}")
            return row[e.name]
        if isinstance(e, Prop):
            if e.var not in row:
                if "unbound-read-as-null" in self.mut:
                    return None
                raise RefTypeError(f"unbound {e.var}")
            return self.prop(row[e.var], e.key)
        if isinstance(e, Exists):
            found = self.match_clause({k: v for k, v in row.items() if k != ALTS}, Match(False, [e.pattern]), [])
            if e.comp is None:
                return bool(found)
            return [self.ev(e.comp, r) for r in found]
        if isinstance(e, Un):
            return self.unary(e.op, self.ev(e.expr, row))
        if isinstance(e, Bin):
            return self.binary(e.op, self.ev(e.left, row), self.ev(e.right, row))
        if isinstance(e, Quant):
            lst = self.ev(e.lst, row)
            if kind(lst) not in ("list", "hop", "bag"):
                if lst is None:
                    return False
                raise RefTypeError("quantifier over a non-list")
            hits = 0
            for x in lst:
                inner = dict(row)
                inner[e.var] = x
                if self.ev(e.pred, inner) is True:
                    hits += 1
            n = len(lst)
            return {"all": hits == n, "any": hits > 0, "none": hits == 0, "single": hits == 1}[e.kind]
        if isinstance(e, Func):
            return self.func(e.name, [self.ev(a, row) for a in e.args])
        if isinstance(e, ListExpr):
            return RList(self.ev(x, row) for x in e.items)
        if isinstance(e, MapExpr):
            return {k: self.ev(x, row) for k, x in e.entries}
        if isinstance(e, Agg):
            raise RefTypeError("aggregate outside a projection")
        raise RefTypeError(repr(e))

    def func(self, name, args):
        if args and args[0] is None:
            return None
        if name == "size":
            k = kind(args[0])
            if k in ("list", "hop", "bag"):
                return len(args[0])
            if k == "str":
                return len(args[0].encode())
            raise RefTypeError("size of a non-list")
        if name == "type":
            if kind(args[0]) != "rel":
                raise RefTypeError("type of a non-relationship")
            return self.g.rels[args[0].i][0]
        if name in ("tail", "reverse"):
            if kind(args[0]) != "list":
                raise RefTypeError(f"{name} of a non-list")
            return RList(args[0][1:] if name == "tail" else reversed(args[0]))
        if name in ("length", "relationships", "nodes"):
            if kind(args[0]) != "path":
                raise RefTypeError(f"{name} of a non-path")
            if name == "length":
                return len(args[0]) // 2
            return args[0].rels() if name == "relationships" else list(args[0][0::2])
        raise RefTypeError(name)

    def unary(self, op, v):
        if op == "IS NULL":
            return v is None
        if op == "IS NOT NULL":
            return v is not None
        if v is None:
            return None
        if op == "NOT":
            if kind(v) != "bool":
                raise RefTypeError("NOT of a non-boolean")
            return not v
        if op == "NEG":
            k = kind(v)
            if k == "int":
                return wrap64(-v)
            if k == "float":
                return -v
            raise RefTypeError("negation of a non-number")
        raise RefTypeError(op)

    def binary(self, op, a, b):
        if op in ("AND", "OR", "XOR"):
            for v in (a, b):
                if v is not None and kind(v) != "bool":
                    raise RefTypeError(f"{op} of a non-boolean")
            if op == "AND":
                if a is False or b is False:
                    return False
                return None if a is None or b is None else True
            if op == "OR":
                if a is True or b is True:
                    return True
                return None if a is None or b is None else False
            return None if a is None or b is None else a != b
        if op in ("=", "<>"):
            if {kind(a), kind(b)} == {"node", "null"}:
                self.features.add("node_eq_null")
            r = eq3(a, b)
            return r if r is None or op == "=" else not r
        if op in ("<", "<=", ">", ">="):
            if a is None or b is None:
                return None
            for v in (a, b):
                if kind(v) not in ("int", "float", "str", "bool", "list"):
                    raise RefTypeError("ordering of a non-property value")
            o = ordering(a, b)
            if o is None:
                return None
            return {"<": o < 0, "<=": o <= 0, ">": o > 0, ">=": o >= 0}[op]
        if op in ("STARTS WITH", "ENDS WITH", "CONTAINS"):
            if kind(a) != "str" or kind(b) != "str":
                return None
            ab, bb = a.encode(), b.encode()
            if op == "STARTS WITH":
                return ab.startswith(bb)
            if op == "ENDS WITH":
                return ab.endswith(bb)
            return bb in ab
        if op == "IN":
            if b is None or kind(b) not in ("list", "bag"):
                raise RefTypeError("IN over a non-list")
            if isinstance(a, Entity) or any(isinstance(x, Entity) for x in b):
                self.features.add("entity_in")
            r = in_list(a, b)
            if r is None and "in-false-for-null" in self.mut:
                return False
            return r
        if op in ("+", "-", "*", "/", "%"):
            return self.arith(op, a, b)
        raise RefTypeError(op)

    def arith(self, op, a, b):
        ka, kb = kind(a), kind(b)
        if op == "+" and ka == "str" and kb == "str":
            return a + b
        if ka == "null" or kb == "null":
            if ka in ("null", "int", "float", "str") and kb in ("null", "int", "float", "str"):
                return None
            raise RefTypeError("arithmetic with a non-number")
        if ka not in ("int", "float") or kb not in ("int", "float"):
            raise RefTypeError("arithmetic with a non-number")
        if ka == "int" and kb == "int":
            if op == "+":
                return wrap64(a + b)
            if op == "-":
                return wrap64(a - b)
            if op == "*":
                return wrap64(a * b)
            if b == 0:
                raise RefTypeError("division by zero")
            q = abs(a) // abs(b)
            q = q if (a >= 0) == (b >= 0) else -q
            if op == "/":
                return wrap64(q)
            return a - b * q
        x, y = float(a), float(b)
        if op == "+":
            return x + y
        if op == "-":
            return x - y
        if op == "*":
            return x * y
        if y == 0:
            raise RefTypeError("float division by zero")
        if op == "/":
            return x / y
        return math.fmod(x, y)

    def truth(self, conjuncts, row):
        """WHERE: the row stays when the AND of the conjuncts is true."""
        result = True
        for c in conjuncts:
            v = self.ev(c, row)
            if v is not None and kind(v) != "bool":
                raise RefTypeError("non-boolean predicate")
            if v is False:
                result = False
            elif v is None and result is True:
                result = None
        return result is True

    def truth_alts(self, conjuncts, row):
        """WHERE over a row that may still choose its trails: (kept, row).
        The row stays when some trail of the clause whose trails the
        conditions read makes them true; it goes on with those trails only,
        the shortest bound."""
        groups = row.get(ALTS)
        if groups and conjuncts:
            fv = set().union(*(free_vars(c) for c in conjuncts))
            read = [i for i, g in enumerate(groups) if set(g[0]) & fv]
            if len(read) > 1:
                raise RefTypeError("a condition over the trails of two clauses")
            if read:
                i = read[0]
                self.features.add("trail_read_later")
                if set(groups[i][0]) & self.optional_trails:
                    self.features.add("optional_trail_read_later")
                if set(groups[i][0]) & self.crossed:
                    self.features.add("trail_read_across_write")
                alts = groups[i][:1] if "first-trail-only" in self.mut else groups[i]
                passing = [a for a in alts if self.truth(conjuncts, {**row, **a})]
                if not passing:
                    return False, row
                out = dict(row)
                out.update(passing[0])
                out[ALTS] = groups[:i] + (passing,) + groups[i + 1:]
                return True, out
        return self.truth(conjuncts, row), row

    # ------------------------------------------------------------ patterns

    @staticmethod
    def map_ok(pat, props):
        return not pat.props or all(eq3(props.get(k), v) is True for k, v in pat.props)

    def node_ok(self, pat, n):
        if pat.labels:
            has = self.g.labels[n]
            if not (all if "labels-all" in self.mut else any)(label in has for label in pat.labels):
                return False
        return self.map_ok(pat, self.g.props[n])

    def rel_ok(self, pat, r):
        if pat.types and self.g.rels[r][0] not in pat.types:
            return False
        return self.map_ok(pat, self.g.rel_props[r])

    def steps_from(self, cur, pat):
        """(relationship, far node) pairs one hop of `pat` can take from cur."""
        out = []
        if pat.direction in ("->", "-"):
            for r in self.out[cur]:
                if self.rel_ok(pat, r):
                    out.append((r, self.g.rels[r][2]))
        if pat.direction in ("<-", "-"):
            for r in self.inc[cur]:
                if pat.direction == "-" and self.g.rels[r][1] == cur:
                    continue  # a self-loop, already listed as outgoing
                if self.rel_ok(pat, r):
                    out.append((r, self.g.rels[r][1]))
        return out

    def tick(self):
        self.steps += 1
        if self.steps > STEP_BUDGET:
            raise RefTooBig()

    def match_clause(self, row, clause, where):
        """The rows of one clause for one input row (see the rules above)."""
        found = {}  # binding key -> (row, [trail alternatives])
        first_seen = set()
        used = set()
        nodes = {}  # position key -> node index
        fixed = {}  # position key -> rel index
        named = {}  # variable -> value
        seq = []  # the elements of the paths walked so far, for a named path
        starts = {}  # path index -> where its elements start in seq
        paths = clause.paths
        tvars = trail_vars(clause)

        def bind_node(pos, pat, n, cont):
            if not self.node_ok(pat, n):
                return
            if pat.var and pat.var in row:
                v = row[pat.var]
                if isinstance(v, Node) and v.i == n:
                    cont()
                return
            if pat.var and pat.var in named:
                if named[pat.var] == Node(n):
                    cont()
                return
            key = ("v", pat.var) if pat.var else ("p", pos)
            if pat.var:
                named[pat.var] = Node(n)
            nodes[key] = n
            try:
                cont()
            finally:
                del nodes[key]
                if pat.var:
                    del named[pat.var]

        def candidates(pat):
            if pat.var and pat.var in row:
                v = row[pat.var]
                if not isinstance(v, Node):
                    return []
                return [v.i]
            if pat.var and pat.var in named:
                return [named[pat.var].i]
            return range(len(self.g.labels))

        def do_path(pi):
            if pi == len(paths):
                finish()
                return
            p = paths[pi]
            starts[pi] = len(seq)
            for n in list(candidates(p.nodes[0])):
                self.tick()
                seq.append(Node(n))
                bind_node((pi, 0), p.nodes[0], n, lambda n=n: do_hop(pi, 0, n))
                seq.pop()

        def do_hop(pi, hi, cur):
            p = paths[pi]
            if hi == len(p.rels):
                if p.var:
                    named[p.var] = PathVal(seq[starts[pi]:])
                do_path(pi + 1)
                if p.var:
                    named.pop(p.var, None)
                return
            rp, np_ = p.rels[hi], p.nodes[hi + 1]
            if rp.length is None:
                for r, far in self.steps_from(cur, rp):
                    self.tick()
                    if r in used:
                        continue
                    used.add(r)
                    key = ("v", rp.var) if rp.var else ("p", (pi, hi))
                    fixed[key] = r
                    if rp.var:
                        named[rp.var] = Rel(r)
                    seq.extend((Rel(r), Node(far)))
                    bind_node((pi, hi + 1), np_, far, lambda far=far: do_hop(pi, hi + 1, far))
                    del seq[-2:]
                    used.discard(r)
                    fixed.pop(key, None)
                    if rp.var:
                        named.pop(rp.var, None)
                return
            lo, hi_len = rp.length
            trail = []

            def walk(at):
                self.tick()
                if len(trail) >= lo:
                    if rp.var:
                        named[rp.var] = HopList(Rel(r) for r in trail)
                    bind_node((pi, hi + 1), np_, at, lambda: do_hop(pi, hi + 1, at))
                    if rp.var:
                        named.pop(rp.var, None)
                if hi_len is not None and len(trail) >= hi_len:
                    return
                for r, far in self.steps_from(at, rp):
                    if r in used:
                        continue
                    used.add(r)
                    trail.append(r)
                    seq.extend((Rel(r), Node(far)))
                    walk(far)
                    del seq[-2:]
                    trail.pop()
                    used.discard(r)

            walk(cur)

        def finish():
            key = (frozenset(nodes.items()), frozenset(fixed.items()))
            if "first-trail-only" in self.mut and tvars:
                # The change measured: the first trail found stands for its
                # binding, whatever the WHERE says of it.
                if key in first_seen:
                    return
                first_seen.add(key)
            out = dict(row)
            out.update(named)
            if where:
                kept, out = self.truth_alts(where, out)
                if not kept:
                    return
            alt = {v: out[v] for v in tvars}
            if key not in found:
                found[key] = (out, [alt])
            else:
                found[key][1].append(alt)

        do_path(0)
        if clause.optional:
            self.optional_trails |= set(tvars)
        rows = []
        for out, alts in found.values():
            if tvars:
                alts.sort(key=lambda a: sum(len(v) for v in a.values()))
                out.update(alts[0])
                out[ALTS] = row.get(ALTS, ()) + (alts,)
            rows.append(out)
        return rows

    # ------------------------------------------------------------ clauses

    def run_group(self, rows, group):
        if len(group.clauses) == 1:
            clause = group.clauses[0]
            # The change measured: the condition filters the rows after the
            # clause, null rows included.
            late = clause.optional and group.where and "optional-where-as-filter" in self.mut
            out = []
            for row in rows:
                got = self.match_clause(row, clause, [] if late else group.where)
                if got:
                    out.extend(got)
                elif clause.optional and "optional-drops-null-row" not in self.mut:
                    out.append(self.null_row(row, clause))
            return self.filter(group.where, out) if late else out
        for clause in group.clauses:
            if clause.optional:
                raise RefTypeError("an OPTIONAL MATCH inside a group of several clauses")
            rows = [r for row in rows for r in self.match_clause(row, clause, [])]
        return self.filter(group.where, rows)

    def filter(self, conjuncts, rows):
        if not conjuncts:
            return rows
        kept = []
        for r in rows:
            ok, r = self.truth_alts(conjuncts, r)
            if ok:
                kept.append(r)
        return kept

    @staticmethod
    def null_row(row, clause):
        out = dict(row)
        for p in clause.paths:
            if p.var and p.var not in out:
                out[p.var] = None
            for n in p.nodes:
                if n.var and n.var not in out:
                    out[n.var] = None
            for r in p.rels:
                if r.var and r.var not in out:
                    out[r.var] = None
        return out

    def unwind(self, rows, uw):
        out = []
        for row in rows:
            lst = self.ev(uw.expr, row)
            if kind(lst) in ("list", "bag", "hop"):
                for x in lst:
                    r = dict(row)
                    r[uw.var] = x
                    out.append(r)
        return out

    # ------------------------------------------------------------ writes

    def write(self, rows, w):
        """One write clause, row by row in the order the rows come; each row
        goes on with the name the clause binds."""
        self.own_graph()
        out = []
        for row in rows:
            for grp in row.get(ALTS, ()):
                self.crossed |= set(grp[0])
            if isinstance(w, SetProp):
                target, v = row.get(w.var), self.ev(w.expr, row)
                if kind(v) not in PROPERTY_VALUE or isinstance(v, RList):
                    raise RefTypeError("SET of a value no property holds")
                if isinstance(target, Node):
                    self.g.props[target.i][w.key] = v
                elif isinstance(target, Rel):
                    self.g.rel_props[target.i][w.key] = v
                out.append(row)
                continue
            props = {k: self.ev(e, row) for k, e in w.props}
            if any(kind(v) not in PROPERTY_VALUE or isinstance(v, RList) for v in props.values()):
                raise RefTypeError("a written property of a value no property holds")
            if isinstance(w, Create):
                out.append({**row, w.var: Node(self.new_node(w.labels, props))})
                continue
            if any(v is None for v in props.values()):
                raise RefTypeError("MERGE of a null")
            found = None
            for i, labels in enumerate(self.g.labels):
                if w.label not in labels:
                    continue
                have = self.g.props[i]
                if all(k in have and prop_eq(have[k], v) for k, v in props.items()):
                    found = i
                    break
                if all(k in have and (prop_eq(have[k], v) or numeric_twins(have[k], v)) for k, v in props.items()):
                    # The same number of the other kind: MERGE matches strictly.
                    self.features.add("merge_twin")
            if found is None:
                found = self.new_node((w.label,), props)
                for k, e in w.on_create:
                    self.g.props[found][k] = self.ev(e, {**row, w.var: Node(found)})
            out.append({**row, w.var: Node(found)})
        return out

    # ------------------------------------------------------------ projection

    def aggregate(self, agg, rows):
        if agg.arg is None:
            return len(rows)
        vals = [self.ev(agg.arg, r) for r in rows]
        vals = [v for v in vals if v is not None]
        distinct = agg.distinct and "distinct-ignored" not in self.mut
        if agg.name == "count":
            if distinct:
                return len({canonical(v) for v in vals})
            return len(vals)
        if agg.name == "sum":
            if agg.distinct:
                raise RefTypeError("sum(DISTINCT)")
            total, is_int = 0, True
            for v in vals:
                k = kind(v)
                if k == "int":
                    total = wrap64(total + v) if is_int else total + v
                elif k == "float":
                    if is_int:
                        is_int, total = False, float(total)
                    total += v
            return total
        if agg.name in ("min", "max"):
            # Scalars by the index-key order; lists and maps as ORDER BY
            # orders them (the generator keeps the kinds of one aggregate's
            # items apart where the two orders differ).
            best = None
            for v in vals:
                k = kind(v)
                if k not in ("bool", "int", "float", "str", "list", "map"):
                    continue
                if isinstance(v, (RList, dict)):
                    self.features.add("minmax_built")
                if best is None:
                    best = v
                else:
                    c = sort_cmp(v, best) if k in ("list", "map") else key_cmp(v, best)
                    if (c < 0) if agg.name == "min" else (c > 0):
                        best = v
            return best
        if agg.name == "collect":
            if distinct:
                if any(kind(v) in ("node", "rel") for v in vals):
                    self.features.add("collect_distinct_entity")
                if any(isinstance(v, (RList, dict)) for v in vals):
                    self.features.add("collect_distinct_built")
                zeros = {math.copysign(1.0, v) for v in vals if kind(v) == "float" and v == 0}
                if len(zeros) == 2:
                    self.features.add("collect_distinct_zero")
                seen, out = set(), []
                for v in vals:
                    c = canonical(v)
                    if c not in seen:
                        seen.add(c)
                        out.append(v)
                return Bag(out)
            return Bag(vals)
        raise RefTypeError(agg.name)

    def ev_group(self, e, members):
        """An item holding aggregates, for one group: every aggregate over
        the group's rows, the operators around them as usual."""
        if isinstance(e, Agg):
            return self.aggregate(e, members)
        if isinstance(e, Lit):
            return e.value
        if isinstance(e, Func):
            return self.func(e.name, [self.ev_group(a, members) for a in e.args])
        if isinstance(e, Bin):
            return self.binary(e.op, self.ev_group(e.left, members), self.ev_group(e.right, members))
        if isinstance(e, Un):
            return self.unary(e.op, self.ev_group(e.expr, members))
        raise RefTypeError("a variable beside an aggregate in one item")

    def project_rows(self, rows, pr):
        """The projected rows of a WITH or RETURN before ORDER BY and paging."""
        if pr.star:
            return [dict(r) for r in rows]
        aggs = [any(isinstance(x, Agg) for x in walk(it.expr)) for it in pr.items]
        if not any(aggs):
            out = [{it.alias: self.ev(it.expr, r) for it in pr.items} for r in rows]
            if self.passes_names(pr):
                # A WITH that only passes names on leaves the trails open.
                kept = {it.alias for it in pr.items}
                for o, r in zip(out, rows):
                    groups = tuple(g for g in ([{k: v for k, v in a.items() if k in kept} for a in grp]
                                               for grp in r.get(ALTS, ())) if g[0])
                    if groups:
                        o[ALTS] = groups
            return out
        groups, order = {}, []
        for r in rows:
            keyvals = [self.ev(it.expr, r) for it, a in zip(pr.items, aggs) if not a]
            key = tuple(canonical(v) for v in keyvals)
            if key not in groups:
                groups[key] = (keyvals, [])
                order.append(key)
            groups[key][1].append(r)
        if not order and not any(not a for a in aggs):
            groups[()] = ([], [])
            order.append(())
        out = []
        for key in order:
            keyvals, members = groups[key]
            it_keys = iter(keyvals)
            row = {}
            for it, a in zip(pr.items, aggs):
                row[it.alias] = self.ev_group(it.expr, members) if a else next(it_keys)
            out.append(row)
        return out

    @staticmethod
    def passes_names(pr):
        return (all(isinstance(it.expr, Var) and it.expr.name == it.alias for it in pr.items)
                and not (pr.distinct or pr.order or pr.skip is not None or pr.limit is not None))

    def select(self, rows, pr):
        """WHERE and DISTINCT of a projection."""
        rows = self.filter(pr.where, rows)
        if pr.distinct and "distinct-ignored" not in self.mut:
            seen, kept = set(), []
            for r in rows:
                c = tuple(sorted((k, canonical(v)) for k, v in r.items() if k != ALTS))
                if c not in seen:
                    seen.add(c)
                    kept.append(r)
            rows = kept
        return rows

    def order(self, rows, pr):
        if not pr.order:
            return rows
        aliases = [a for a, _ in pr.order]
        asc = [d for _, d in pr.order]
        return sort_rows(rows, lambda r: [r[a] for a in aliases], asc, "nulls-first" in self.mut)

    def page(self, rows, pr):
        start = pr.skip or 0
        if pr.skip is not None and "skip-off-by-one" in self.mut:
            start += 1
        end = None if pr.limit is None else start + pr.limit
        return rows[start:end]

    def with_(self, rows, pr):
        rows = self.select(self.project_rows(rows, pr), pr)
        return self.page(self.order(rows, pr), pr)

    # ------------------------------------------------------------ query

    def run(self, q):
        """A Result: the RETURN's columns, its rows in order before paging,
        and what the comparison needs to know about order and paging."""
        bad = None if "unbound-read-as-null" in self.mut else unbound_name(q)
        if bad is not None:
            return Result([it.alias for it in q.ret.items], [], [], None, None, f"Variable not found: {bad}")
        rows = [{}]
        for s in q.sections:
            if s.with_ is not None:
                rows = self.with_(rows, s.with_)
            if s.unwind is not None:
                rows = self.unwind(rows, s.unwind)
            for grp in s.groups:
                rows = self.run_group(rows, grp)
            for w in s.writes:
                rows = self.write(rows, w)
        pr = q.ret
        rows = self.order(self.select(self.project_rows(rows, pr), pr), pr)
        columns = [it.alias for it in pr.items]
        skip = pr.skip
        if skip is not None and "skip-off-by-one" in self.mut:
            skip += 1
        return Result(columns, [[r[c] for c in columns] for r in rows],
                      [columns.index(a) for a, _ in pr.order], skip, pr.limit)


PROPERTY_VALUE = ("null", "bool", "int", "float", "str", "list")


def numeric_twins(a, b):
    """An integer and a float of one number."""
    return {kind(a), kind(b)} == {"int", "float"} and float(a) == float(b)


class Result:
    def __init__(self, columns, rows, order_cols, skip, limit, error=None):
        self.error = error  # the error the engine must give instead of rows
        self.columns = columns
        self.rows = rows  # all rows, in ORDER BY order when there is one, before SKIP/LIMIT
        self.order_cols = order_cols
        self.skip = skip
        self.limit = limit


def evaluate(graph, query):
    return Evaluator(graph).run(query)

