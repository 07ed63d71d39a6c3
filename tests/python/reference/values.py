"""Values of the reference evaluator and the rules that compare them.

A value is None (null), a bool, an int, a float, a str, a list (a property
array of scalars), a Node or Rel (identified by its position in the graph), a
HopList (the relationships of one variable-length trail, in order) or a Bag
(what collect() gives: its order is not part of its meaning).

`canonical` turns a value into a hashable form in which two values are one
exactly when the dialect calls them equal for DISTINCT, grouping and result
comparison: kinds must agree (1 and 1.0 stay two), 0.0 and -0.0 are one, a Bag
is its sorted items. The result comparison canonicalises the engine's cells the
same way.
"""
import functools
import math


class Entity:
    """A node or relationship of the graph, by its position there."""
    __slots__ = ("i",)
    tag = ""

    def __init__(self, i):
        self.i = i

    def __eq__(self, other):
        return type(other) is type(self) and other.i == self.i

    def __hash__(self):
        return hash((self.tag, self.i))

    def __repr__(self):
        return f"{self.tag}{self.i}"


class Node(Entity):
    __slots__ = ()
    tag = "n"


class Rel(Entity):
    __slots__ = ()
    tag = "r"


class HopList(tuple):
    """The relationships of one trail of a variable-length hop."""


class Bag(tuple):
    """A collect() result: a list whose order the query does not fix."""


class PathVal(tuple):
    """A named path: its nodes and relationships, alternating, node first."""

    def rels(self):
        return HopList(self[1::2])


class RList(list):
    """A list an expression built for the row ([a, b], tail(), reverse()),
    as against a property array: the same value, noted apart so that the
    evaluation can tell what a known fault hinges on."""


class RefTypeError(Exception):
    """The reference met an operation the dialect rejects or leaves open; the
    generator must not produce it, so the query is dropped, not compared."""


# Order matters: a bool is an int, a Bag and a HopList are tuples.
_KINDS = ((bool, "bool"), (int, "int"), (float, "float"), (str, "str"), (Bag, "bag"), (HopList, "hop"),
          (PathVal, "path"), (list, "list"), (dict, "map"), (Node, "node"), (Rel, "rel"))


def kind(v):
    k = _KIND_OF.get(type(v))
    if k is not None:
        return k
    if v is None:
        return "null"
    for t, name in _KINDS:
        if isinstance(v, t):
            return name
    raise RefTypeError(f"unknown value {v!r}")


# The kind of a value by its exact type: kind() is the evaluation's most
# frequent call.
_KIND_OF = {type(None): "null", bool: "bool", int: "int", float: "float", str: "str", list: "list", dict: "map",
            Node: "node", Rel: "rel", HopList: "hop", Bag: "bag", PathVal: "path", RList: "list"}

PROPERTY_KINDS = ("bool", "int", "float", "str", "list")
NUMERIC = ("int", "float")


def wrap64(x):
    x &= (1 << 64) - 1
    return x - (1 << 64) if x >= (1 << 63) else x


# ---------------------------------------------------------------- equality

def prop_eq(a, b):
    """Property-value equality: kinds agree, floats by IEEE, nulls equal."""
    ka, kb = kind(a), kind(b)
    if ka != kb:
        return False
    if ka == "list":
        return len(a) == len(b) and all(prop_eq(x, y) for x, y in zip(a, b))
    return a == b


def eq3(a, b):
    """`=`: two nodes by identity; null on either side gives null; otherwise
    property-value equality. Relationships, lists of entities and bags are
    not compared by `=` in the subset."""
    ka, kb = kind(a), kind(b)
    if ka == kb and ka in ("node", "rel"):
        return a == b
    if ka == "null" or kb == "null":
        return None
    if ka not in PROPERTY_KINDS or kb not in PROPERTY_KINDS:
        raise RefTypeError("= between non-property values")
    return prop_eq(a, b)


def ordering(a, b):
    """The order of <, <=, >, >=: -1, 0, 1, or None when the pair has none."""
    ka, kb = kind(a), kind(b)
    if ka in NUMERIC and kb in NUMERIC:
        if isinstance(a, float) and math.isnan(a) or isinstance(b, float) and math.isnan(b):
            return None
        fa, fb = (float(a), float(b)) if "float" in (ka, kb) else (a, b)
        return (fa > fb) - (fa < fb)
    if ka == kb and ka in ("str", "bool"):
        return (a > b) - (a < b)
    return None


def in_eq3(a, b):
    """The three-valued equality IN uses between the searched value and an item."""
    if a is None:
        return None
    if isinstance(a, Entity) or isinstance(b, Entity):
        # As `=` on entities: by identity, null beside one gives null.
        if b is None:
            return None
        if not (isinstance(a, Entity) and isinstance(b, Entity)):
            raise RefTypeError("IN between an entity and a property value")
        return a == b
    if isinstance(b, list) and not isinstance(b, (Bag, HopList)):
        if not (isinstance(a, list) and not isinstance(a, (Bag, HopList))):
            return _in_plain(a, b)
        if len(a) != len(b):
            return False
        return _fold3((in_eq3(x, y) for x, y in zip(a, b)), False)
    if b is None:
        return None
    return _in_plain(a, b)


def _in_plain(a, b):
    if prop_eq(a, b):
        return True
    if kind(a) in NUMERIC and kind(b) in NUMERIC:
        return float(a) == float(b)
    return False


def in_list(a, lst):
    if kind(lst) not in ("list", "bag", "hop"):
        raise RefTypeError("IN needs a list on the right")
    return _fold3((in_eq3(a, item) for item in lst), True)


def _fold3(results, decisive):
    """Three-valued fold: the first decisive result ends it; otherwise null
    when some result was null, else the other truth value."""
    saw_null = False
    for r in results:
        if r is decisive:
            return decisive
        if r is None:
            saw_null = True
    return None if saw_null else not decisive


# ---------------------------------------------------------------- orders

def _rank_cmp(a):
    # Index-key order ranks (booleans, numbers, strings, ..., arrays, null).
    return {"bool": 0, "int": 1, "float": 1, "str": 2, "list": 4, "map": 5, "null": 8}[kind(a)]


def _float_total_key(x):
    import struct
    bits = struct.unpack("<q", struct.pack("<d", x))[0]
    return bits ^ 0x7FFFFFFFFFFFFFFF if bits < 0 else bits


def key_cmp(a, b):
    """The index-key order min() and max() use: a total order in which an
    integer and a float of equal value are two values, the integer first."""
    ra, rb = _rank_cmp(a), _rank_cmp(b)
    if ra != rb:
        return -1 if ra < rb else 1
    ka, kb = kind(a), kind(b)
    if ka == "bool" or ka == "str":
        return (a > b) - (a < b)
    if ka == "int" and kb == "int":
        return (a > b) - (a < b)
    if ka == "float" and kb == "float":
        x, y = _float_total_key(a), _float_total_key(b)
        return (x > y) - (x < y)
    if ka == "int":  # int against float
        fa = float(a)
        return 1 if fa > b else -1
    if ka == "float":
        return -key_cmp(b, a)
    if ka == "list":
        for x, y in zip(a, b):
            c = key_cmp(x, y)
            if c:
                return c
        return (len(a) > len(b)) - (len(a) < len(b))
    if ka == "map":
        return _map_cmp(a, b)
    return 0  # null with null


def _map_cmp(a, b):
    """Maps: their sorted keys first, fewer keys first on a prefix, then the
    values in sorted-key order by the index-key order."""
    ka, kb = sorted(a), sorted(b)
    if ka != kb:
        for x, y in zip(ka, kb):
            if x != y:
                x, y = x.encode(), y.encode()
                return -1 if x < y else 1
        return (len(ka) > len(kb)) - (len(ka) < len(kb))
    for k in ka:
        c = key_cmp(a[k], b[k])
        if c:
            return c
    return 0


def _rank_sort(a, nulls_first=False):
    # ORDER BY ranks: maps, arrays, strings, booleans, numbers, null last.
    return {"map": 0, "list": 1, "str": 2, "bool": 3, "int": 4, "float": 4,
            "null": -1 if nulls_first else 5}.get(kind(a), 5)


def sort_cmp(a, b, nulls_first=False):
    """ORDER BY order over one key; values that are no property value
    (nodes, relationships, bags) sort as null. nulls_first: a change made
    on purpose (power.py)."""
    if kind(a) not in PROPERTY_KINDS + ("map",):
        a = None
    if kind(b) not in PROPERTY_KINDS + ("map",):
        b = None
    ra, rb = _rank_sort(a, nulls_first), _rank_sort(b, nulls_first)
    if ra != rb:
        return -1 if ra < rb else 1
    if kind(a) == "list" and kind(b) == "list":
        for x, y in zip(a, b):
            c = sort_cmp(x, y)
            if c:
                return c
        return (len(a) > len(b)) - (len(a) < len(b))
    return key_cmp(a, b)


def rows_cmp(keys_a, keys_b, ascending, nulls_first=False):
    for x, y, asc in zip(keys_a, keys_b, ascending):
        c = sort_cmp(x, y, nulls_first)
        if c:
            return c if asc else -c
    return 0


def sort_rows(rows, key_of, ascending, nulls_first=False):
    """Stable sort of rows by their key lists."""
    return sorted(rows, key=functools.cmp_to_key(
        lambda r, s: rows_cmp(key_of(r), key_of(s), ascending, nulls_first)))


# ---------------------------------------------------------------- canonical

def canonical(v):
    k = kind(v)
    if k == "null":
        return ("z",)
    if k == "bool":
        return ("b", v)
    if k == "int":
        return ("i", v)
    if k == "float":
        return ("f", 0.0 if v == 0 else v)
    if k == "str":
        return ("s", v)
    if k == "list":
        return ("l", tuple(canonical(x) for x in v))
    if k == "node":
        return ("n", v.i)
    if k == "rel":
        return ("r", v.i)
    if k == "hop":
        return ("h", tuple(canonical(x) for x in v))
    if k == "path":
        return ("p", tuple(canonical(x) for x in v))
    if k == "bag":
        return ("bag", tuple(sorted((canonical(x) for x in v), key=repr)))
    if k == "map":
        return ("map", tuple(sorted((key, canonical(x)) for key, x in v.items())))
    raise RefTypeError(k)


def show(c):
    """Readable text of a canonical value."""
    tag = c[0]
    if tag == "z":
        return "null"
    if tag == "b":
        return "true" if c[1] else "false"
    if tag in ("i",):
        return str(c[1])
    if tag == "f":
        return repr(c[1])
    if tag == "s":
        return "'" + c[1].replace("\\", "\\\\").replace("'", "\\'") + "'"
    if tag == "l":
        return "[" + ", ".join(show(x) for x in c[1]) + "]"
    if tag == "bag":
        return "bag[" + ", ".join(show(x) for x in c[1]) + "]"
    if tag == "map":
        return "{" + ", ".join(f"{k}: {show(x)}" for k, x in c[1]) + "}"
    if tag == "n":
        return f"(n{c[1]})"
    if tag == "r":
        return f"[r{c[1]}]"
    if tag == "h":
        return "hops[" + ", ".join(show(x) for x in c[1]) + "]"
    return repr(c)
