// Graph patterns: paths of node and relationship patterns, named and
// shortest paths, variable-length bounds and inline property maps.
//
// Patterns sit inside expressions (EXISTS, pattern comprehensions), so these
// builders are on the recursive path too: records are filled in place and
// the large temporaries live in out-of-line helpers.
#include "query/parser/builder.h"
#include "query/parser/builder_util.h"

#include <fmt/format.h>

namespace tavrisk::query::parser {

using detail::semantic;

namespace {

// A hop count of a variable-length relationship: an integer literal (any
// base), never negative.
Built<std::uint64_t> read_hop_bound(const ParseNode& integer, std::string_view src) {
  const std::string_view written = detail::trim(integer.text(src));
  auto v = parse_integer_literal(written);
  if (!v) return std::unexpected(std::move(v.error()));
  if (*v < 0) return semantic(fmt::format("variable-length relationship bound must not be negative: `{}`", written));
  return static_cast<std::uint64_t>(*v);
}

// * gives 1..unbounded, *n gives n..n, *n.. / *..m / *n..m / *.. as written
// with 1 for a missing lower bound. Bounds are read from the integer nodes,
// so layout and comments around ".." play no part.
TAVRISK_OUTLINE Built<LengthPattern> build_length(const ParseNode& node, std::string_view src) {
  LengthPattern length{1, std::nullopt};
  for (const ParseNode& c : node.children) {
    if (c.rule == Rule::integer) {
      auto n = read_hop_bound(c, src);
      if (!n) return std::unexpected(std::move(n.error()));
      length.min = *n;
      length.max = *n;
      return length;
    }
    if (c.rule == Rule::range_pattern) {
      for (const ParseNode& bound : c.children) {
        if (bound.rule != Rule::integer) continue;
        auto n = read_hop_bound(bound, src);
        if (!n) return std::unexpected(std::move(n.error()));
        // The lower bound is the range's first item, so it starts where the
        // range starts; an upper bound starts after the dots.
        if (bound.start == c.start) {
          length.min = *n;
        } else {
          length.max = *n;
        }
      }
      return length;
    }
  }
  return length;
}

TAVRISK_OUTLINE Built<void> insert_value(PropertyValue::Map& map, const std::string& key, const ParseNode& node,
                                         std::string_view src) {
  auto v = parse_value(node, src);
  if (!v) return std::unexpected(std::move(v.error()));
  map.insert_or_assign(key, std::move(*v));
  return {};
}

TAVRISK_OUTLINE Built<void> insert_expression(ExpressionMap& map, const std::string& key, const ParseNode& node,
                                              std::string_view src) {
  auto e = parse_expression(node, src);
  if (!e) return std::unexpected(std::move(e.error()));
  map.insert_or_assign(key, std::move(*e));
  return {};
}

// Fills the two maps of a node or relationship pattern from a `properties`
// node: `literals` present (possibly empty), `exprs` only when an entry is an
// expression.
Built<void> split_properties(const ParseNode& node, std::string_view src, std::optional<PropertyValue::Map>& literals,
                             std::optional<ExpressionMap>& exprs) {
  literals.emplace();
  exprs.reset();
  for (const ParseNode& list : node.children) {
    if (list.rule != Rule::property_list) continue;
    for (const ParseNode& prop : list.children) {
      if (prop.rule != Rule::property) continue;
      std::string key;
      for (const ParseNode& c : prop.children) {
        Built<void> done;
        if (c.rule == Rule::property_key) {
          key = std::string(c.text(src));
        } else if (c.rule == Rule::value) {
          done = insert_value(*literals, key, c, src);
        } else if (c.rule == Rule::expression) {
          if (!exprs) exprs.emplace();
          done = insert_expression(*exprs, key, c, src);
        }
        if (!done) return done;
      }
    }
  }
  return {};
}

TAVRISK_OUTLINE Built<void> add_node(std::vector<NodePattern>& nodes, const ParseNode& node, std::string_view src) {
  NodePattern& n = nodes.emplace_back();
  for (const ParseNode& c : node.children) {
    switch (c.rule) {
      case Rule::variable: n.variable = std::string(c.text(src)); break;
      case Rule::labels:
        for (const ParseNode& l : c.children) {
          if (l.rule == Rule::label) n.labels.emplace_back(l.text(src));
        }
        break;
      case Rule::properties:
        if (auto done = split_properties(c, src, n.properties, n.property_exprs); !done) return done;
        break;
      default: break;
    }
  }
  return {};
}

TAVRISK_OUTLINE Built<void> add_edge(std::vector<EdgePattern>& edges, const ParseNode& node, std::string_view src) {
  EdgePattern& e = edges.emplace_back();
  const std::string_view arrow = node.text(src);
  if (arrow.size() >= 2 && arrow.substr(0, 2) == "<-") {
    e.direction = Direction::Incoming;
  } else if (arrow.size() >= 2 && arrow.substr(arrow.size() - 2) == "->") {
    e.direction = Direction::Outgoing;
  } else {
    e.direction = Direction::Both;
  }
  for (const ParseNode& detail : node.children) {
    if (detail.rule != Rule::edge_detail) continue;
    for (const ParseNode& c : detail.children) {
      switch (c.rule) {
        case Rule::variable: e.variable = std::string(c.text(src)); break;
        case Rule::edge_types:
          for (const ParseNode& t : c.children) {
            if (t.rule == Rule::edge_type) e.types.emplace_back(t.text(src));
          }
          break;
        case Rule::length_pattern: {
          auto length = build_length(c, src);
          if (!length) return std::unexpected(std::move(length.error()));
          e.length = *length;
          break;
        }
        case Rule::properties:
          if (auto done = split_properties(c, src, e.properties, e.property_exprs); !done) return done;
          break;
        default: break;
      }
    }
  }
  return {};
}

// Builds the path of `node` into `out` (replacing what it held).
TAVRISK_OUTLINE Built<void> build_path_into(PathPattern& out, const ParseNode& node, std::string_view src) {
  auto path = parse_path(node, src);
  if (!path) return std::unexpected(std::move(path.error()));
  out = std::move(*path);
  return {};
}

// A `named_path`: (name =)? (shortestPath(...) | allShortestPaths(...) | path).
TAVRISK_OUTLINE Built<void> add_named_path(std::vector<PathPattern>& paths, const ParseNode& node,
                                           std::string_view src) {
  std::optional<std::string_view> name;
  PathPattern& current = paths.emplace_back();
  bool has_path = false;
  for (const ParseNode& c : node.children) {
    switch (c.rule) {
      case Rule::variable:
        if (!name) name = c.text(src);
        break;
      case Rule::shortest_path_call: {
        const std::string lowered = detail::ascii_lowered(c.text(src));
        const PathType kind =
            lowered.compare(0, 16, "allshortestpaths") == 0 ? PathType::AllShortest : PathType::Shortest;
        bool inner = false;
        for (const ParseNode& p : c.children) {
          if (p.rule != Rule::path) continue;
          if (auto done = build_path_into(current, p, src); !done) return done;
          inner = true;
        }
        if (!inner) return semantic("shortestPath() missing inner path");
        current.path_type = kind;
        has_path = true;
        break;
      }
      case Rule::path:
        if (auto done = build_path_into(current, c, src); !done) return done;
        has_path = true;
        break;
      default: break;
    }
  }
  if (!has_path) return semantic("Named path missing path pattern");
  if (name) current.path_variable = std::string(*name);
  return {};
}

// The first node starts the path; relationship i leads to node i + 1.
TAVRISK_OUTLINE Built<PathPattern> assemble_path(std::vector<NodePattern>& nodes, std::vector<EdgePattern>& edges) {
  if (nodes.empty()) return semantic("Path must have at least one node");
  PathPattern path;
  path.start = std::move(nodes[0]);
  const std::size_t count = std::min(edges.size(), nodes.size() - 1);
  path.segments.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    path.segments.push_back(PathSegment{std::move(edges[i]), std::move(nodes[i + 1])});
  }
  return path;
}

}  // namespace

Built<Pattern> parse_pattern(const ParseNode& node, std::string_view src) {
  Pattern pattern;
  for (const ParseNode& c : node.children) {
    Built<void> done;
    if (c.rule == Rule::path) {
      done = build_path_into(pattern.paths.emplace_back(), c, src);
    } else if (c.rule == Rule::named_path) {
      done = add_named_path(pattern.paths, c, src);
    }
    if (!done) return std::unexpected(std::move(done.error()));
  }
  return pattern;
}

Built<PathPattern> parse_path(const ParseNode& node, std::string_view src) {
  std::vector<NodePattern> nodes;
  std::vector<EdgePattern> edges;
  for (const ParseNode& c : node.children) {
    Built<void> done;
    if (c.rule == Rule::node) {
      done = add_node(nodes, c, src);
    } else if (c.rule == Rule::edge_pattern) {
      done = add_edge(edges, c, src);
    }
    if (!done) return std::unexpected(std::move(done.error()));
  }
  return assemble_path(nodes, edges);
}

Built<SplitProperties> parse_properties_split(const ParseNode& node, std::string_view src) {
  std::optional<PropertyValue::Map> literals;
  std::optional<ExpressionMap> exprs;
  if (auto done = split_properties(node, src, literals, exprs); !done) return std::unexpected(std::move(done.error()));
  return SplitProperties{std::move(*literals), std::move(exprs)};
}

}  // namespace tavrisk::query::parser
