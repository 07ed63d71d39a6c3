#include "graph/catalog.h"

#include <absl/hash/hash.h>

namespace tavrisk::graph {

std::size_t TripleHash::operator()(const TripleKey& k) const noexcept {
  using SV = absl::string_view;
  return absl::HashOf(SV(k.source_label.data(), k.source_label.size()), SV(k.edge_type.data(), k.edge_type.size()),
                      SV(k.target_label.data(), k.target_label.size()));
}

void GraphCatalog::on_label_added(std::string_view label) {
  auto it = label_counts_.find(label);
  if (it == label_counts_.end()) it = label_counts_.emplace(std::string(label), 0).first;
  ++it->second;
}

void GraphCatalog::on_label_removed(std::string_view label) {
  auto it = label_counts_.find(label);
  if (it != label_counts_.end() && it->second > 0) --it->second;
}

std::uint64_t GraphCatalog::label_count(std::string_view label) const {
  auto it = label_counts_.find(label);
  return it == label_counts_.end() ? 0 : it->second;
}

void GraphCatalog::on_edge_created(NodeId source, const LabelSet& source_labels, std::string_view edge_type,
                                   NodeId target, const LabelSet& target_labels) {
  for (const Label& s : source_labels) {
    for (const Label& t : target_labels) add_edge(s, edge_type, t, source, target);
  }
}

void GraphCatalog::on_edge_deleted(NodeId source, const LabelSet& source_labels, std::string_view edge_type,
                                   NodeId target, const LabelSet& target_labels) {
  for (const Label& s : source_labels) {
    for (const Label& t : target_labels) remove_edge(s, edge_type, t, source, target);
  }
}

namespace {

void refresh_stats(GraphCatalog::TripleEntry& e) {
  TripleStats& st = e.stats;
  st.distinct_sources = e.sources.size();
  st.distinct_targets = e.targets.size();
  st.avg_fan_out =
      st.distinct_sources == 0 ? 0.0 : static_cast<double>(st.edge_count) / static_cast<double>(st.distinct_sources);
  st.avg_fan_in =
      st.distinct_targets == 0 ? 0.0 : static_cast<double>(st.edge_count) / static_cast<double>(st.distinct_targets);
  st.max_fan_out = e.fan_out_histogram.empty() ? 0 : e.fan_out_histogram.size() - 1;
}

}  // namespace

void GraphCatalog::add_edge(std::string_view source_label, std::string_view edge_type, std::string_view target_label,
                            NodeId source, NodeId target) {
  const TripleKey key{source_label, edge_type, target_label};
  auto it = triples_.find(key);
  if (it == triples_.end()) {
    it = triples_
             .emplace(TriplePattern{std::string(source_label), std::string(edge_type), std::string(target_label)},
                      TripleEntry{})
             .first;
  }
  TripleEntry& e = it->second;
  const std::uint64_t c = ++e.sources[source.value];
  auto& hist = e.fan_out_histogram;
  if (c > 1) --hist[c - 1];
  if (hist.size() <= c) hist.resize(c + 1, 0);
  ++hist[c];
  ++e.targets[target.value];
  ++e.stats.edge_count;
  refresh_stats(e);
}

void GraphCatalog::remove_edge(std::string_view source_label, std::string_view edge_type,
                               std::string_view target_label, NodeId source, NodeId target) {
  auto it = triples_.find(TripleKey{source_label, edge_type, target_label});
  if (it == triples_.end()) return;
  TripleEntry& e = it->second;
  if (auto s = e.sources.find(source.value); s != e.sources.end()) {
    auto& hist = e.fan_out_histogram;
    const std::uint64_t c = s->second;
    --hist[c];
    if (c <= 1) {
      e.sources.erase(s);
    } else {
      --s->second;
      ++hist[c - 1];
    }
    while (!hist.empty() && hist.back() == 0) hist.pop_back();
  }
  if (auto t = e.targets.find(target.value); t != e.targets.end()) {
    if (t->second <= 1) {
      e.targets.erase(t);
    } else {
      --t->second;
    }
  }
  if (e.stats.edge_count > 0) --e.stats.edge_count;
  if (e.stats.edge_count == 0) {
    triples_.erase(it);
    return;
  }
  refresh_stats(e);
}

double GraphCatalog::estimate_expand_out(std::string_view label, std::string_view edge_type) const {
  double sum = 0.0;
  bool matched = false;
  for (const auto& [pattern, entry] : triples_) {
    if (pattern.source_label == label && pattern.edge_type == edge_type) {
      sum += entry.stats.avg_fan_out;
      matched = true;
    }
  }
  return matched ? sum : 1.0;
}

double GraphCatalog::estimate_expand_in(std::string_view label, std::string_view edge_type) const {
  double sum = 0.0;
  bool matched = false;
  for (const auto& [pattern, entry] : triples_) {
    if (pattern.target_label == label && pattern.edge_type == edge_type) {
      sum += entry.stats.avg_fan_in;
      matched = true;
    }
  }
  return matched ? sum : 1.0;
}

const TripleStats* GraphCatalog::triple_stats(std::string_view source_label, std::string_view edge_type,
                                              std::string_view target_label) const {
  auto it = triples_.find(TripleKey{source_label, edge_type, target_label});
  return it == triples_.end() ? nullptr : &it->second.stats;
}

void GraphCatalog::clear() {
  label_counts_.clear();
  triples_.clear();
}

}  // namespace tavrisk::graph
