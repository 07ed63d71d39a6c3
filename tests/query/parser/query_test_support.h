// Test helpers for whole queries: a compact one-line rendering of a Query
// (only the slots that are set, in declaration order) so statement and query
// builder tests read as tables of (text, expected rendering or error text).
//
// Forms: expressions print compactly (n, n.x, Integer(1), (a Gt b),
// f(x)); other kinds use their debug text. Patterns print Cypher-like:
// p=(a:L {k: Integer(1)})-[r:T*1..2]->(b).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "query/parser/query_builder.h"

namespace tavrisk::query::parser::testing {

// Parses query text and turns the result into one string that a test can compare with an expected
// one. Tests enter through expect_parsed and expect_errors, which run each row through parsed or
// error_of; parsed hands the Query to its show overload, which calls the overloads for clauses,
// patterns and expressions and joins their strings. The declarations come first because the
// rendering is recursive: a Query can hold a subquery and union parts that are queries again, and
// show_list and the visitor for Clause need the overloads in view. The helpers share no state and
// return new strings.
inline std::string show(const Expression& e);
inline std::string show(const MatchClause& m);
inline std::string show(const WhereClause& w);
inline std::string show(const UnwindClause& u);
inline std::string show(const CreateClause& c);
inline std::string show(const WithClause& w);
inline std::string show(const ReturnClause& r);
inline std::string show(const SetItem& i);
inline std::string show(const SetLabelItem& i);
inline std::string show(const SetEntityItem& i);
inline std::string show(const SetClause& s);
inline std::string show(const RemoveClause& r);
inline std::string show(const DeleteClause& d);
inline std::string show(const MergeClause& m);
inline std::string show(const ForeachClause& f);
inline std::string show(const CallClause& c);
inline std::string show(const Clause& clause);
inline std::string show(const WithStage& s);
inline std::string show(const UnionPart& p);
inline std::string show(const Query& q);

// Overload resolution picks the show for T, so one template serves clauses, stages and union
// parts. The brackets are written even for an empty vector, giving "[]".
template <class T>
std::string show_list(const std::vector<T>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + show(items[i]);
  return out + "]";
}

// Unlike show_list this adds no brackets, because callers put the result inside their own
// parentheses or after a keyword. An empty list gives an empty string, so a call without arguments
// prints as f().
inline std::string show_exprs(const std::vector<Expression>& list) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    out += show(list[i]);
  }
  return out;
}

// Asks for one kind after another; as yields a null pointer when the expression is of another
// kind, and what matches none of them falls through to debug_text. Each binary node adds its own
// parentheses, so the expected text also fixes how operands were grouped, not just their order.
inline std::string show(const Expression& e) {
  using X = Expression;
  if (const auto* v = e.as<X::Variable>()) return v->name;
  if (const auto* p = e.as<X::Property>()) return p->variable + "." + p->property;
  if (const auto* l = e.as<X::Literal>()) return l->value.debug();
  if (const auto* p = e.as<X::Parameter>()) return "$" + p->name;
  if (const auto* b = e.as<X::Binary>()) {
    return "(" + show(*b->left) + " " + std::string(debug_name(b->op)) + " " + show(*b->right) + ")";
  }
  if (const auto* f = e.as<X::Function>()) return f->name + "(" + (f->distinct ? "DISTINCT " : "") + show_exprs(f->args) + ")";
  return debug_text(e);
}

template <class Map>
std::string show_literal_map(const Map& map) {
  std::vector<std::string> entries;
  for (const auto& [k, v] : map) entries.push_back(k + ": " + v.debug());
  std::sort(entries.begin(), entries.end());
  std::string out = "{";
  for (std::size_t i = 0; i < entries.size(); ++i) out += (i ? ", " : "") + entries[i];
  return out + "}";
}

// Merges literal and computed properties into one brace block. With neither map set the result is
// empty, but a map that is set and empty still gives " {}". The leading space belongs to the
// result, so callers append it directly.
inline std::string show_props(const std::optional<PropertyValue::Map>& lits, const std::optional<ExpressionMap>& exprs) {
  if (!lits && !exprs) return "";
  std::vector<std::string> entries;
  if (lits) {
    for (const auto& [k, v] : *lits) entries.push_back(k.str() + ": " + v.debug());
  }
  if (exprs) {
    for (const auto& [k, v] : *exprs) entries.push_back(k + ": " + show(v));
  }
  // Sorting the finished entries makes the text independent of how the maps iterate and mixes both
  // sources: a literal k of 1 and a computed a of b.x give " {a: b.x, k: Integer(1)}".
  std::sort(entries.begin(), entries.end());
  std::string out = " {";
  for (std::size_t i = 0; i < entries.size(); ++i) out += (i ? ", " : "") + entries[i];
  return out + "}";
}

// A node without variable, labels or properties prints as "()". One with properties alone keeps
// the space from show_props, as in "( {k: Integer(1)})".
inline std::string show(const NodePattern& n) {
  std::string out = "(" + n.variable.value_or("");
  for (const auto& l : n.labels) out += ":" + l;
  return out + show_props(n.properties, n.property_exprs) + ")";
}

inline std::string show(const EdgePattern& e) {
  std::string inner = e.variable.value_or("");
  // The first type is introduced by a colon and later ones by a bar, so types A and B print as
  // ":A|B".
  for (std::size_t i = 0; i < e.types.size(); ++i) inner += (i ? "|" : ":") + e.types[i];
  // The two dots are written whenever a length is set, and each bound only if present: 2 to 2
  // prints "*2..2", a lower bound of 2 alone "*2..", and no bounds "*..".
  if (e.length) {
    inner += "*";
    if (e.length->min) inner += std::to_string(*e.length->min);
    inner += "..";
    if (e.length->max) inner += std::to_string(*e.length->max);
  }
  inner += show_props(e.properties, e.property_exprs);
  // An edge with nothing to show drops the brackets, so the arrow added below yields "-->", "<--"
  // or plain "--".
  const std::string body = inner.empty() ? "--" : "-[" + inner + "]-";
  switch (e.direction) {
    case Direction::Outgoing: return body + ">";
    case Direction::Incoming: return "<" + body;
    case Direction::Both: return body;
  }
  // Reached only if direction holds none of the three values above; without it control could run
  // off the end of a function that must return a string.
  return body;
}

// Paths are joined by commas. Within a path each segment adds its edge and then the node it leads
// to, after the start node. A path type other than Normal is written between the path variable and
// the start node, followed by a colon.
inline std::string show(const Pattern& p) {
  std::string out;
  for (std::size_t i = 0; i < p.paths.size(); ++i) {
    const PathPattern& path = p.paths[i];
    if (i) out += ", ";
    if (path.path_variable) out += *path.path_variable + "=";
    if (path.path_type != PathType::Normal) out += std::string(debug_name(path.path_type)) + ":";
    out += show(path.start);
    for (const PathSegment& s : path.segments) out += show(s.edge) + show(s.node);
  }
  return out;
}

inline std::string show(const ReturnItem& item) {
  std::string out = show(item.expression);
  if (item.alias) out += " AS " + *item.alias;
  return out;
}

inline std::string show_items(const std::vector<ReturnItem>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + show(items[i]);
  return out;
}

// Ascending order is left unmarked, so an item written with or without an explicit ASC looks the
// same here; only descending items get a suffix.
inline std::string show(const OrderByClause& o) {
  std::string out;
  for (std::size_t i = 0; i < o.items.size(); ++i) {
    out += (i ? ", " : "") + show(o.items[i].expression) + (o.items[i].ascending ? "" : " DESC");
  }
  return out;
}

// A MATCH of several paths shows them in braces, so clauses stay apart.
inline std::string show(const MatchClause& m) {
  // Without the braces, a list holding one MATCH of two paths would read like two MATCH clauses:
  // "[{(a), (b)}]" against "[(a), (b)]".
  const std::string pattern = m.pattern.paths.size() > 1 ? "{" + show(m.pattern) + "}" : show(m.pattern);
  return (m.optional ? "OPTIONAL " : "") + pattern;
}
inline std::string show(const WhereClause& w) { return show(w.predicate); }
inline std::string show(const UnwindClause& u) { return show(u.expression) + " AS " + u.variable; }
inline std::string show(const CreateClause& c) { return show(c.pattern); }

// The parts follow a fixed order, with the WHERE last. This WHERE is the one stored inside the
// clause; the query's where_after_with slot is rendered separately.
inline std::string show(const WithClause& w) {
  std::string out = std::string(w.distinct ? "DISTINCT " : "") + show_items(w.items);
  if (w.order_by) out += " ORDER " + show(*w.order_by);
  if (w.skip) out += " SKIP " + std::to_string(*w.skip);
  if (w.limit) out += " LIMIT " + std::to_string(*w.limit);
  if (w.where_clause) out += " WHERE " + show(*w.where_clause);
  return out;
}

inline std::string show(const ReturnClause& r) { return std::string(r.distinct ? "DISTINCT " : "") + show_items(r.items); }

inline std::string show(const SetItem& i) { return i.variable + "." + i.property + "=" + show(i.value); }
inline std::string show(const SetLabelItem& i) {
  std::string out = i.variable;
  for (const auto& l : i.labels) out += ":" + l;
  return out;
}
inline std::string show(const SetEntityItem& i) { return i.variable + (i.merge ? "+=" : "=") + show(i.value); }


// Items are stored in three vectors by kind and printed one vector after another, so the order
// between kinds in the source is not visible: a label item written before a property item still
// comes after it. The separator depends on whether out is empty, not on an index, because any of
// the vectors may be empty.
inline std::string show(const SetClause& s) {
  std::string out;
  for (const auto& i : s.items) out += (out.empty() ? "" : ", ") + show(i);
  for (const auto& i : s.label_items) out += (out.empty() ? "" : ", ") + show(i);
  for (const auto& i : s.entity_items) out += (out.empty() ? "" : ", ") + show(i);
  return out;
}

inline std::string show(const RemoveClause& r) {
  std::string out;
  for (const RemoveItem& item : r.items) {
    if (!out.empty()) out += ", ";
    if (const auto* p = std::get_if<RemoveProperty>(&item)) {
      out += p->variable + "." + p->key;
    } else {
      // std::get throws std::bad_variant_access if the item is neither kind, so a new alternative
      // in RemoveItem needs its own branch here.
      const auto& l = std::get<RemoveLabel>(item);
      out += l.variable + ":" + l.label;
    }
  }
  return out;
}

inline std::string show(const DeleteClause& d) { return (d.detach ? "DETACH " : "") + show_exprs(d.expressions); }

// Property, label and entity actions live in separate lists for each of ON CREATE and ON MATCH.
// The label and entity lists name their kind, the property list does not, and empty lists leave no
// trace.
inline std::string show(const MergeClause& m) {
  std::string out = show(m.pattern);
  if (!m.on_create.empty()) out += " ON CREATE " + show_list(m.on_create);
  if (!m.on_create_labels.empty()) out += " ON CREATE labels " + show_list(m.on_create_labels);
  if (!m.on_create_entities.empty()) out += " ON CREATE entities " + show_list(m.on_create_entities);
  if (!m.on_match.empty()) out += " ON MATCH " + show_list(m.on_match);
  if (!m.on_match_labels.empty()) out += " ON MATCH labels " + show_list(m.on_match_labels);
  if (!m.on_match_entities.empty()) out += " ON MATCH entities " + show_list(m.on_match_entities);
  return out;
}

// The body is grouped by kind of clause, so a CREATE written before a SET is still shown after it.
// Tests cannot check the order between kinds through this text.
inline std::string show(const ForeachClause& f) {
  std::string out = f.variable + " IN " + show(f.list);
  if (!f.set_clauses.empty()) out += " SET " + show_list(f.set_clauses);
  if (!f.create_clauses.empty()) out += " CREATE " + show_list(f.create_clauses);
  if (!f.remove_clauses.empty()) out += " REMOVE " + show_list(f.remove_clauses);
  if (!f.delete_clauses.empty()) out += " DELETE " + show_list(f.delete_clauses);
  return out;
}

inline std::string show(const CallClause& c) {
  std::string out = c.procedure + "(" + show_exprs(c.arguments) + ")";
  if (!c.yield_items.empty()) {
    out += " YIELD ";
    for (std::size_t i = 0; i < c.yield_items.size(); ++i) {
      out += (i ? ", " : "") + c.yield_items[i].name;
      if (c.yield_items[i].alias) out += " AS " + *c.yield_items[i].alias;
    }
  }
  return out;
}

inline std::string show(const Clause& clause) {
  // Indexed by the position of the held alternative, so the twelve names must stay in the order of
  // Clause's alternatives. A new alternative needs a name at the same position, or clauses get the
  // wrong keyword or the read goes past the end.
  static constexpr const char* kNames[] = {"MATCH",  "WHERE", "UNWIND", "WITH",    "CREATE", "MERGE",
                                           "SET",    "REMOVE", "DELETE", "FOREACH", "CALL",   "RETURN"};
  // The generic lambda selects the overload for the held type. Each alternative needs its own show
  // declared above: without one, the argument could convert back to a Clause and this function
  // would call itself without end.
  return std::string(kNames[clause.index()]) + " " + std::visit([](const auto& c) { return show(c); }, clause);
}

inline std::string show(const Query& q);

// All four positions are kept, with "-" for an absent UNWIND or WHERE and "[]" for no matches, so
// a stage that only passes x on prints as "(WITH x | - | [] | -)".
inline std::string show(const WithStage& s) {
  std::string out = "(WITH " + show(s.with) + " | ";
  out += s.unwind ? show(*s.unwind) : "-";
  out += " | " + show_list(s.matches) + " | ";
  out += s.where ? show(*s.where) : "-";
  return out + ")";
}

inline std::string show(const UnionPart& p) { return std::string(p.all ? "ALL " : "") + "{" + show(p.query) + "}"; }

// Serves plain strings, for which this header has no show overload, in the same bracket form as
// show_list. The texts are not quoted.
inline std::string show_texts(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? ", " : "") + texts[i];
  return out + "]";
}

// The set slots of `q`, "; "-separated, in declaration order.
inline std::string show(const Query& q) {
  // Parts are collected first and joined at the end, so no slot has to know whether another came
  // before it. With only a match and a return set the result is "match=[(a)]; return=a". Expected
  // strings rely on the order of the checks below.
  std::vector<std::string> parts;
  auto put = [&](std::string_view name, const std::string& value) { parts.push_back(std::string(name) + "=" + value); };
  if (!q.match_clauses.empty()) put("match", show_list(q.match_clauses));
  if (q.where_clause) put("where", show(*q.where_clause));
  if (q.return_clause) put("return", show(*q.return_clause));
  if (q.create_clause) put("create", show(*q.create_clause));
  if (q.order_by) put("order", show(*q.order_by));
  if (q.call_clause) put("call", show(*q.call_clause));
  // The subquery goes through this same function; the braces keep its "; " separators apart from
  // those of the outer query.
  if (q.call_subquery) put("subquery", "{" + show(*q.call_subquery) + "}");
  if (q.delete_clause) put("delete", show(*q.delete_clause));
  if (!q.set_clauses.empty()) put("set", show_list(q.set_clauses));
  if (!q.remove_clauses.empty()) put("remove", show_list(q.remove_clauses));
  if (q.with_clause) put("with", show(*q.with_clause));
  if (q.create_vector_index) {
    const auto& v = *q.create_vector_index;
    put("vector_index", v.name.value_or("-") + " " + v.label + "." + v.property + " " + v.similarity + " " +
                            std::to_string(v.dimensions));
  }
  if (q.create_index) {
    // The first property stands in the parentheses and the rest follow the plus sign, which is
    // written even when there are none: "Person(first) +[last, age]" or "Person(name) +[]".
    put("create_index", q.create_index->label + "(" + q.create_index->property + ") +" +
                            show_texts(q.create_index->additional_properties));
  }
  if (q.drop_index) put("drop_index", q.drop_index->label + "(" + q.drop_index->property + ")");
  if (q.create_constraint) {
    const auto& c = *q.create_constraint;
    put("constraint", c.variable + ":" + c.label + "." + c.property);
  }
  if (q.create_hierarchy_index) {
    const auto& h = *q.create_hierarchy_index;
    // Measure label and property are replaced by "-" independently, so a measure without a label
    // prints as "-.price" and no measure at all as "-.-".
    put("hierarchy_index", h.name + " " + show_texts(h.relationship_types) + (h.reverse ? " reverse" : "") +
                               " measure " + h.measure_label.value_or("-") + "." + h.measure_property.value_or("-") +
                               " aggregates " + show_texts(h.aggregates));
  }
  if (q.drop_hierarchy_index) put("drop_hierarchy_index", *q.drop_hierarchy_index);
  if (q.rebuild_hierarchy_index) put("rebuild_hierarchy_index", *q.rebuild_hierarchy_index);
  // Only the number of parameters is shown, not their names or values.
  if (!q.params.empty()) put("params", std::to_string(q.params.size()));
  if (q.foreach_clause) put("foreach", show(*q.foreach_clause));
  if (q.unwind_clause) put("unwind", show(*q.unwind_clause));
  if (!q.clauses.empty()) put("clauses", show_list(q.clauses));
  if (!q.unwind_clauses.empty()) put("unwinds", show_list(q.unwind_clauses));
  if (q.merge_clause) put("merge", show(*q.merge_clause));
  if (!q.union_queries.empty()) put("union", show_list(q.union_queries));
  if (q.where_after_with) put("where_after_with", show(*q.where_after_with));
  if (!q.with_chain.empty()) put("chain", show_list(q.with_chain));
  if (q.limit) put("limit", std::to_string(*q.limit));
  if (q.skip) put("skip", std::to_string(*q.skip));
  if (q.matches_before_with) put("mbw", std::to_string(*q.matches_before_with));
  // Flags carry no value, so they appear as bare names after all the slots, in the order of this
  // table.
  const std::pair<bool, const char*> flags[] = {
      {q.show_hierarchy_indexes, "show_hierarchy_indexes"}, {q.show_indexes, "show_indexes"},
      {q.show_constraints, "show_constraints"},             {q.profile, "profile"},
      {q.pipeline_form, "pipeline"},                        {q.unwind_first, "unwind_first"},
      {q.explain, "explain"}};
  for (const auto& [on, name] : flags) {
    if (on) parts.emplace_back(name);
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "; " : "") + parts[i];
  return out;
}

// The rendering of the parsed query, or "ERR " and the error's display text.
inline std::string parsed(std::string_view text) {
  auto q = parse_query(text);
  // A failed parse becomes text instead of stopping the test, so a mismatch in expect_parsed shows
  // the parse error next to the expected rendering.
  if (!q) return "ERR " + q.error().to_string();
  return show(*q);
}

// The display text of the error, or "OK" when the query parses.
inline std::string error_of(std::string_view text) {
  auto q = parse_query(text);
  // Checked first because there is an error to read only after a failed parse. A query that parses
  // unexpectedly then shows up as "OK" in the comparison.
  if (q) return "OK";
  return q.error().to_string();
}

// Both members are views and own nothing. String literals are fine; text built at run time must
// outlive the call that reads the table.
struct Case {
  std::string_view text;
  std::string_view expected;
};

// EXPECT_EQ lets the loop go on after a mismatch, so one run reports each failing row. The query
// text is streamed in because all rows share one source line.
inline void expect_parsed(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

// Compares the bare error text, without the "ERR " prefix that parsed puts before it.
inline void expect_errors(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.expected) << c.text;
}

}  // namespace tavrisk::query::parser::testing
