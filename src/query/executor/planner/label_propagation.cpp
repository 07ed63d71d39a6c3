#include "query/executor/planner/label_propagation.h"

#include <string>

#include "graph/hash.h"

namespace tavrisk::executor {

namespace {

using query::MatchClause;
using query::NodePattern;

struct Records {
  StringMap<std::vector<std::string>> labels;
  StringMap<graph::PropertyValue::Map> properties;

  bool empty() const { return labels.empty() && properties.empty(); }

  void record_node(const NodePattern& node) {
    if (!node.variable) return;
    if (!node.labels.empty() && !labels.contains(*node.variable)) labels.emplace(*node.variable, node.labels);
    if (node.properties) {
      auto& entry = properties[*node.variable];
      for (const auto& [key, value] : *node.properties) {
        if (!entry.contains(key)) entry.emplace(key, value);
      }
    }
  }

  void record_clause(const MatchClause& clause) {
    for (const auto& path : clause.pattern.paths) {
      record_node(path.start);
      for (const auto& seg : path.segments) record_node(seg.node);
    }
  }

  void enrich_node(NodePattern& node) const {
    if (!node.variable) return;
    if (node.labels.empty()) {
      if (auto it = labels.find(*node.variable); it != labels.end()) node.labels = it->second;
    }
    if (auto it = properties.find(*node.variable); it != properties.end()) {
      if (!node.properties) node.properties.emplace();
      for (const auto& [key, value] : it->second) {
        if (!node.properties->contains(key)) node.properties->emplace(key, value);
      }
    }
  }

  void enrich_clause(MatchClause& clause) const {
    for (auto& path : clause.pattern.paths) {
      enrich_node(path.start);
      for (auto& seg : path.segments) enrich_node(seg.node);
    }
  }
};

}  // namespace

std::vector<MatchClause> propagate_shared_variable_labels(const std::vector<MatchClause>& clauses) {
  std::vector<MatchClause> out = clauses;
  // Each clause sees, in occurrence order, what the mandatory clauses write
  // and what it writes itself; an OPTIONAL clause's own patterns constrain
  // only its own match, so they reach no other clause.
  for (std::size_t i = 0; i < out.size(); ++i) {
    Records records;
    for (std::size_t j = 0; j < clauses.size(); ++j) {
      if (j == i || !clauses[j].optional) records.record_clause(clauses[j]);
    }
    if (!records.empty()) records.enrich_clause(out[i]);
  }
  return out;
}

}  // namespace tavrisk::executor
