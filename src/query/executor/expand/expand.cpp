#include "query/executor/expand/expand.h"

#include <algorithm>

namespace tavrisk::executor {

using query::Direction;

ExpandOperator::ExpandOperator(OperatorPtr input, std::string source_var, std::string target_var,
                               std::optional<std::string> edge_var, std::vector<std::string> edge_types,
                               Direction direction)
    : input_(std::move(input)),
      source_var_(source_var),
      target_var_(target_var),
      edge_types_(std::move(edge_types)),
      direction_(direction) {
  if (edge_var) edge_var_.emplace(*edge_var);
}

ExpandOperator& ExpandOperator::with_target_props(std::vector<std::pair<std::string, graph::PropertyValue>> props) {
  target_props_ = std::move(props);
  return *this;
}

ExpandOperator& ExpandOperator::with_target_bound_var(std::string var) {
  target_bound_var_.emplace(var);
  return *this;
}

ExpandOperator& ExpandOperator::set_target_labels(std::vector<graph::Label> labels) {
  target_labels_ = std::move(labels);
  return *this;
}

ExpandOperator& ExpandOperator::set_path_var(std::optional<std::string> var) {
  path_var_.reset();
  if (var) path_var_.emplace(*var);
  return *this;
}

ExpandOperator& ExpandOperator::set_target_candidates(std::optional<graph::NodeIdSet> candidates) {
  target_candidates_ = std::move(candidates);
  return *this;
}

ExpandOperator& ExpandOperator::set_track_edges(bool track, bool reset) {
  track_edges_ = track;
  reset_edges_ = reset;
  return *this;
}

std::expected<void, ExecutionError> ExpandOperator::load_edges(const GraphStore& store) {
  buffer_.clear();
  buffer_pos_ = 0;
  examined_ = 0;
  const Record& row = *current_;
  const Value* source = row.get(source_var_.view());
  if (source == nullptr) return std::unexpected(ExecutionError::variable_not_found(source_var_.str()));
  if (source->is_null()) return {};
  const std::optional<NodeId> source_id = source->node_id();
  if (!source_id) return std::unexpected(ExecutionError::type(source_var_.str() + " is not a node"));
  source_id_ = *source_id;

  // A target variable that is already bound pins the far end to its node; one
  // bound to null (an optional match that found nothing) or to anything but
  // a node is matched by no node at all.
  std::optional<NodeId> pin;
  if (target_bound_var_) {
    if (const Value* bound = row.get(target_bound_var_->view())) {
      pin = bound->node_id();
      if (!pin) return {};
    }
  }

  bool labels_known = true;
  label_sets_.clear();
  for (const graph::Label& label : target_labels_) {
    const graph::LabelMembers* set = store.nodes_with_label(label);
    if (set == nullptr) {
      labels_known = false;
      break;
    }
    label_sets_.push_back(set);
  }
  if (!labels_known) return {};

  const std::vector<std::uint64_t>* matched = nullptr;
  if (track_edges_ && !reset_edges_ && !row.matched_edges.empty()) matched = &row.matched_edges;

  const graph::TypeCodeFilter filter = type_codes_.resolve(edge_types_, store);
  const bool plain = !matched && !target_candidates_ && label_sets_.empty() && target_props_.empty();

  auto accept = [&](NodeId neighbour, EdgeId edge) {
    if (plain) return true;
    if (matched && std::find(matched->begin(), matched->end(), edge.value) != matched->end()) return false;
    if (target_candidates_ && !target_candidates_->contains(neighbour)) return false;
    for (const graph::LabelMembers* set : label_sets_) {
      if (!set->contains(neighbour)) return false;
    }
    if (!target_props_.empty()) {
      const graph::Node* node = store.get_node(neighbour);
      if (node == nullptr || node->properties.empty()) return false;
      for (const auto& [key, value] : target_props_) {
        auto it = node->properties.find(key);
        if (it == node->properties.end() || !(it->second == value)) return false;
      }
    }
    return true;
  };

  // Lists are sorted by neighbour, so a pinned far end is found by binary
  // search instead of a walk over the whole list.
  auto walk = [&](std::span<const graph::AdjEntry> list, bool outgoing, bool skip_self) {
    std::size_t i = pin ? graph::AdjacencyList::lower_bound(list, *pin) : 0;
    examined_ += pin ? 1 : list.size();
    for (; i < list.size(); ++i) {
      const graph::AdjEntry& entry = list[i];
      const NodeId neighbour = entry.neighbor();
      if (pin && neighbour != *pin) break;
      if (filter) {
        const std::uint16_t code = entry.type_code();
        if (std::find(filter->begin(), filter->end(), code) == filter->end()) continue;
      }
      if (skip_self && neighbour == source_id_) continue;
      if (!accept(neighbour, entry.edge())) continue;
      if (outgoing) {
        buffer_.push_back(Hop{entry.edge(), source_id_, neighbour, entry.type_code()});
      } else {
        buffer_.push_back(Hop{entry.edge(), neighbour, source_id_, entry.type_code()});
      }
    }
  };

  switch (direction_) {
    case Direction::Outgoing:
      walk(store.outgoing(source_id_), true, false);
      break;
    case Direction::Incoming:
      walk(store.incoming(source_id_), false, false);
      break;
    case Direction::Both:
      // A self-loop is listed once, from the outgoing side.
      walk(store.outgoing(source_id_), true, false);
      walk(store.incoming(source_id_), false, true);
      break;
  }
  return {};
}

void ExpandOperator::locate_outputs() {
  target_slot_ = edge_slot_ = path_slot_ = kAbsent;
  const Bindings& bindings = current_->bindings;
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    const Name& name = bindings[i].name;
    if (target_slot_ == kAbsent && name == target_var_) target_slot_ = i;
    if (edge_var_ && edge_slot_ == kAbsent && name == *edge_var_) edge_slot_ = i;
    if (path_var_ && path_slot_ == kAbsent && name == *path_var_) path_slot_ = i;
  }
}

// Replaces the value in its slot, or appends the binding; the same effect as
// Record::bind without searching the row again for every output row.
void ExpandOperator::put(Record& row, std::size_t slot, const Name& name, Value value) {
  if (slot != kAbsent) {
    row.bindings[slot].value = std::move(value);
  } else {
    row.bindings.push_back(Binding{name, std::move(value)});
  }
}

Record ExpandOperator::build_row(const GraphStore& store) {
  const Hop hop = buffer_[buffer_pos_++];
  const std::size_t extra = 1 + (edge_var_ ? 1 : 0) + (path_var_ ? 1 : 0);
  Record out;
  if (buffer_pos_ == buffer_.size()) {
    // The row's last hop takes the input row itself.
    out = std::move(*current_);
    current_.reset();
    out.bindings.reserve(out.bindings.size() + extra);
  } else {
    out = current_->clone_with_capacity(extra);
  }
  NodeId far;
  switch (direction_) {
    case Direction::Outgoing:
      far = hop.target;
      break;
    case Direction::Incoming:
      far = hop.source;
      break;
    default:
      far = hop.source == source_id_ ? hop.target : hop.source;
      break;
  }
  // Slots are found in the input row; a name appended here lies beyond them.
  put(out, target_slot_, target_var_, Value::node_ref(far));
  if (edge_var_) {
    // The type code rides in the adjacency entry: no trip to the edge tables.
    Value ref = Value::edge_ref(hop.edge, hop.source, hop.target, type_names_.name_of(hop.type_code, store));
    if (edge_slot_ == kAbsent && *edge_var_ == target_var_) {
      out.bind(*edge_var_, std::move(ref));  // the target was just appended under this name
    } else {
      put(out, edge_slot_, *edge_var_, std::move(ref));
    }
  }
  if (path_var_) {
    Value path = extend_path(out.get(path_var_->view()), source_id_, far, hop.edge);
    out.bind(*path_var_, std::move(path));
  }
  if (track_edges_) {
    if (reset_edges_) out.matched_edges.clear();
    out.matched_edges.push_back(hop.edge.value);
  }
  return out;
}

void ExpandOperator::read_ahead(const GraphStore& store) {
  ahead_.clear();
  ahead_pos_ = 0;
  while (ahead_.size() < kLookahead) {
    RecordResult r = input_->next(store);
    if (!r) {
      ahead_error_ = std::move(r.error());
      return;
    }
    if (!*r) {
      input_done_ = true;
      return;
    }
    ahead_.push_back(std::move(**r));
    if (const Value* v = ahead_.back().get(source_var_.view())) {
      if (const std::optional<NodeId> id = v->node_id()) {
        if (direction_ != Direction::Incoming) __builtin_prefetch(store.outgoing(*id).data());
        if (direction_ != Direction::Outgoing) __builtin_prefetch(store.incoming(*id).data());
      }
    }
  }
}

ExecResult<bool> ExpandOperator::refill(const GraphStore& store) {
  while (buffer_pos_ >= buffer_.size()) {
    if (ahead_pos_ >= ahead_.size()) {
      // An input error is delivered where it stood among the input rows.
      if (ahead_error_) {
        ExecutionError error = std::move(*ahead_error_);
        ahead_error_.reset();
        return std::unexpected(std::move(error));
      }
      if (input_done_) return false;
      read_ahead(store);
      continue;
    }
    current_ = std::move(ahead_[ahead_pos_++]);
    if (auto s = load_edges(store); !s) return std::unexpected(std::move(s.error()));
    if (auto s = ticker_.tick(1 + examined_); !s) return std::unexpected(std::move(s.error()));
    if (buffer_pos_ < buffer_.size()) locate_outputs();
  }
  return true;
}

RecordResult ExpandOperator::next(const GraphStore& store) {
  auto more = refill(store);
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return std::optional<Record>();
  return std::optional<Record>(build_row(store));
}

BatchResult ExpandOperator::next_batch(const GraphStore& store, std::size_t batch_size) {
  RecordBatch batch;
  batch.records.reserve(std::min<std::size_t>(batch_size, 4096));
  while (batch.records.size() < batch_size) {
    auto more = refill(store);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    const std::size_t take = std::min(batch_size - batch.records.size(), buffer_.size() - buffer_pos_);
    for (std::size_t i = 0; i < take; ++i) batch.records.push_back(build_row(store));
  }
  if (batch.records.empty()) return std::optional<RecordBatch>();
  return std::optional<RecordBatch>(std::move(batch));
}

void ExpandOperator::reset() {
  input_->reset();
  current_.reset();
  buffer_.clear();
  buffer_pos_ = 0;
  ahead_.clear();
  ahead_pos_ = 0;
  ahead_error_.reset();
  input_done_ = false;
}

OperatorDescription ExpandOperator::describe() const {
  std::string types;
  if (edge_types_.empty()) {
    types = "*";
  } else {
    for (std::size_t i = 0; i < edge_types_.size(); ++i) {
      if (i > 0) types += '|';
      types += edge_types_[i];
    }
  }
  const std::string source(source_var_.view());
  const std::string target(target_var_.view());
  std::string details;
  switch (direction_) {
    case Direction::Outgoing:
      details = "(" + source + ")-[:" + types + "]->(" + target + ")";
      break;
    case Direction::Incoming:
      details = "(" + source + ")<-[:" + types + "]-(" + target + ")";
      break;
    case Direction::Both:
      details = "(" + source + ")--[:" + types + "]--(" + target + ")";
      break;
  }
  OperatorDescription d{"Expand", std::move(details), {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor
