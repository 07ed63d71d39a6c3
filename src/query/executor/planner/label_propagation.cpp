#include "query/executor/planner/label_propagation.h"

#include <string>

#include "graph/model/hash.h"

namespace tavrisk::executor {

namespace {

using query::MatchClause;
using query::NodePattern;

// What the clauses write for each variable, each entry with the position of
// the clause that wrote it first. The mandatory clauses are recorded once for
// all; an OPTIONAL clause adds its own writes for itself only, which win
// over the mandatory ones written after it (the first writer decides).
struct Records {
  struct Labels {
    std::vector<std::string> labels;
    std::size_t at;
  };
  struct Property {
    graph::PropertyValue value;
    std::size_t at;
  };
  StringMap<Labels> labels;
  StringMap<StringMap<Property>> properties;

  bool empty() const { return labels.empty() && properties.empty(); }

  void record_node(const NodePattern& node, std::size_t at) {
    if (!node.variable) return;
    if (!node.labels.empty() && !labels.contains(*node.variable)) labels.emplace(*node.variable, Labels{node.labels, at});
    if (node.properties) {
      auto& entry = properties[*node.variable];
      for (const auto& [key, value] : *node.properties) {
        if (!entry.contains(key)) entry.emplace(key, Property{value, at});
      }
    }
  }

  void record_clause(const MatchClause& clause, std::size_t at) {
    for (const auto& path : clause.pattern.paths) {
      record_node(path.start, at);
      for (const auto& seg : path.segments) record_node(seg.node, at);
    }
  }

  // Enriches a node of clause `at` from the mandatory records and, for an
  // OPTIONAL clause, its own: per label list and per property, the earlier
  // writer decides.
  static void enrich_node(NodePattern& node, const Records& shared, const Records* own, std::size_t at) {
    if (!node.variable) return;
    const std::string& var = *node.variable;
    if (node.labels.empty()) {
      const Labels* s = find(shared.labels, var);
      const Labels* o = own != nullptr ? find(own->labels, var) : nullptr;
      const Labels* pick = s != nullptr && (o == nullptr || s->at < at) ? s : o;
      if (pick != nullptr) node.labels = pick->labels;
    }
    const StringMap<Property>* s = find(shared.properties, var);
    const StringMap<Property>* o = own != nullptr ? find(own->properties, var) : nullptr;
    if (s == nullptr && o == nullptr) return;
    if (!node.properties) node.properties.emplace();
    auto add = [&](const std::string& key, const Property& p) {
      if (!node.properties->contains(key)) node.properties->emplace(key, p.value);
    };
    if (s != nullptr) {
      for (const auto& [key, p] : *s) {
        const Property* mine = o != nullptr && p.at > at ? find(*o, key) : nullptr;
        add(key, mine != nullptr ? *mine : p);
      }
    }
    if (o != nullptr) {
      for (const auto& [key, p] : *o) add(key, p);
    }
  }

  template <class V>
  static const V* find(const StringMap<V>& map, const std::string& key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
  }

  static void enrich_clause(MatchClause& clause, const Records& shared, const Records* own, std::size_t at) {
    for (auto& path : clause.pattern.paths) {
      enrich_node(path.start, shared, own, at);
      for (auto& seg : path.segments) enrich_node(seg.node, shared, own, at);
    }
  }
};

}  // namespace

std::vector<MatchClause> propagate_shared_variable_labels(const std::vector<MatchClause>& clauses) {
  std::vector<MatchClause> out = clauses;
  // Each clause sees, in occurrence order, what the mandatory clauses write
  // and what it writes itself; an OPTIONAL clause's own patterns constrain
  // only its own match, so they reach no other clause. The mandatory writes
  // are gathered once, which keeps this linear in the number of clauses.
  Records shared;
  for (std::size_t j = 0; j < clauses.size(); ++j) {
    if (!clauses[j].optional) shared.record_clause(clauses[j], j);
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!clauses[i].optional) {
      if (!shared.empty()) Records::enrich_clause(out[i], shared, nullptr, i);
      continue;
    }
    Records own;
    own.record_clause(clauses[i], i);
    if (!shared.empty() || !own.empty()) Records::enrich_clause(out[i], shared, &own, i);
  }
  return out;
}

}  // namespace tavrisk::executor
