"""A reference for the engine's queries that does not use the engine.

values.py     values, equality, the orders, canonical forms
query_ast.py  query and graph trees, and their Cypher text
evaluator.py  the brute-force evaluator; its header lists the dialect rules
generator.py  random multigraphs and queries of the compared subset
compare.py    running on the engine, comparing, known faults, shrinking
metamorphic.py checks that need no reference
cases.py      small cases counted by hand
power.py      what the comparison catches when the reference is changed on purpose

Used by tests/python/test_reference.py and scripts/reference_long_run.py.
"""
