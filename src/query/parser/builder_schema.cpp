// The schema statements: property indexes, uniqueness constraints, vector
// indexes, hierarchy indexes and the SHOW statements.
#include "query/parser/builder_util.h"
#include "query/parser/statement_builder.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

namespace tavrisk::query::parser {

using detail::node_text;
using detail::semantic;

namespace {

// Keys are collected in the order written, because the first one has a field of its own and the
// rest become the additional properties.
Built<void> build_create_index(const ParseNode& node, std::string_view src, Query& query) {
  std::optional<std::string> label;
  std::vector<std::string> keys;
  for (const ParseNode& c : node.children) {
    if (c.rule == Rule::label) {
      label = node_text(c, src);
    } else if (c.rule == Rule::property_key) {
      keys.push_back(node_text(c, src));
    }
  }
  // Has to come before the code below: front() and begin() + 1 are undefined on an empty vector.
  // When both parts are missing, the error names the property.
  if (keys.empty()) return semantic("Missing property");
  if (!label) return semantic("Missing label");
  CreateIndexClause index;
  index.label = std::move(*label);
  index.property = std::move(keys.front());
  // Starts at the second key, as the first has just been moved out. Keys a, b, c give property a
  // and additional b, c; a single key gives an empty range and so no additional properties.
  index.additional_properties.assign(std::make_move_iterator(keys.begin() + 1), std::make_move_iterator(keys.end()));
  query.create_index = std::move(index);
  return {};
}

// Takes a single property, unlike build_create_index. The label is checked first here, so a
// statement lacking both parts is reported as missing its label.
Built<void> build_drop_index(const ParseNode& node, std::string_view src, Query& query) {
  std::optional<std::string> label;
  std::optional<std::string> property;
  for (const ParseNode& c : node.children) {
    if (c.rule == Rule::label) {
      label = node_text(c, src);
    } else if (c.rule == Rule::property_key) {
      property = node_text(c, src);
    }
  }
  if (!label) return semantic("Missing label");
  if (!property) return semantic("Missing property");
  query.drop_index = DropIndexClause{std::move(*label), std::move(*property)};
  return {};
}

// Accepts two spellings of the constraint and reduces both to the same three strings. The query is
// touched only after all three are known to be present.
Built<void> build_create_constraint(const ParseNode& node, std::string_view src, Query& query) {
  std::optional<std::string> variable;
  std::optional<std::string> label;
  std::optional<std::string> property;
  // Shared by both levels of the loop below, since the parts may sit directly under the statement
  // or one level down inside a constraint_modern or constraint_legacy node.
  auto visit = [&](const ParseNode& c) {
    switch (c.rule) {
      case Rule::variable:
        // The first variable wins; a later one at the same level does not replace it.
        if (!variable) variable = node_text(c, src);
        break;
      case Rule::label: label = node_text(c, src); break;
      case Rule::property_access:
        // The variable written here is not compared with the pattern's.
        for (const ParseNode& part : c.children) {
          if (part.rule == Rule::property_key) property = node_text(part, src);
        }
        break;
      default: break;
    }
  };
  // Unwraps the form node by exactly one level. Anything else is visited as it stands, and visit
  // ignores rules it does not know.
  for (const ParseNode& c : node.children) {
    if (c.rule == Rule::constraint_modern || c.rule == Rule::constraint_legacy) {
      for (const ParseNode& inner : c.children) visit(inner);
    } else {
      visit(c);
    }
  }
  if (!variable) return semantic("Missing variable");
  if (!label) return semantic("Missing label");
  if (!property) return semantic("Missing property");
  query.create_constraint = CreateConstraintClause{std::move(*variable), std::move(*label), std::move(*property)};
  return {};
}

// OPTIONS { dimensions: n, similarity: 's' } of CREATE VECTOR INDEX.
Built<void> read_vector_options(const ParseNode& node, std::string_view src, CreateVectorIndexClause& index) {
  std::map<std::string, PropertyValue, std::less<>> options;  // byte order: refused keys are listed sorted
  for (const ParseNode& list : node.children) {
    if (list.rule != Rule::property_list) continue;
    for (const ParseNode& property : list.children) {
      if (property.rule != Rule::property) continue;
      std::string key;
      PropertyValue value;  // an option written as an expression is not evaluated: it stays null
      for (const ParseNode& c : property.children) {
        if (c.rule == Rule::property_key) {
          key = node_text(c, src);
        } else if (c.rule == Rule::value) {
          auto v = parse_value(c, src);
          if (!v) return std::unexpected(std::move(v.error()));
          value = std::move(*v);
        }
      }
      // A repeated option keeps its last value: `dimensions: 3, dimensions: 4` leaves 4, and the 3
      // is never validated.
      options.insert_or_assign(std::move(key), std::move(value));
    }
  }

  // Collects every unknown key before failing, so one error lists them all. Keys foo and bar come
  // out as `bar`, `foo`.
  std::string refused;
  for (const auto& [key, value] : options) {
    if (key == "dimensions" || key == "similarity") continue;
    if (!refused.empty()) refused += ", ";
    refused += fmt::format("`{}`", key);
  }
  // Unknown names are reported ahead of bad values: with both `foo: 1` and `dimensions: -1`, the
  // error is about foo.
  if (!refused.empty()) {
    return semantic(fmt::format(
        "CREATE VECTOR INDEX: unknown option {}. Accepted options are `dimensions` (integer) and `similarity` "
        "(string).",
        refused));
  }
  // Leaving the option out is allowed and keeps the value that index already has. An option
  // written as an expression is null by now, so it fails the kind test and is reported like any
  // other wrong type.
  if (auto it = options.find("dimensions"); it != options.end()) {
    const PropertyValue& v = it->second;
    // The kind is tested first so that as_integer runs only on an integer.
    if (!v.is(PropertyValue::Kind::Integer) || v.as_integer() <= 0) {
      std::string shown;
      v.append_debug(shown);
      return semantic("CREATE VECTOR INDEX: `dimensions` must be a positive integer, got " + shown);
    }
    // The check above makes the cast lossless; without it, -1 would wrap to 18446744073709551615.
    index.dimensions = static_cast<std::uint64_t>(v.as_integer());
  }
  // Only the type is checked. The string is passed on as written, without comparing it to a list
  // of known names.
  if (auto it = options.find("similarity"); it != options.end()) {
    const PropertyValue& v = it->second;
    if (!v.is(PropertyValue::Kind::String)) {
      std::string shown;
      v.append_debug(shown);
      return semantic("CREATE VECTOR INDEX: `similarity` must be a string, got " + shown);
    }
    index.similarity = std::string(v.as_string());
  }
  return {};
}

// The label and property are required, while a missing index name or OPTIONS part is not an error
// here. The clause is built locally and reaches the query only once complete, so a failed option
// leaves query.create_vector_index as it was.
Built<void> build_create_vector_index(const ParseNode& node, std::string_view src, Query& query) {
  CreateVectorIndexClause index;
  std::optional<std::string> label;
  std::optional<std::string> property;
  for (const ParseNode& c : node.children) {
    switch (c.rule) {
      case Rule::index_name: index.name = node_text(c, src); break;
      case Rule::label: label = node_text(c, src); break;
      case Rule::property_key: property = node_text(c, src); break;
      case Rule::options:
        // Both functions return Built<void>, so the error can be handed up unchanged.
        if (auto read = read_vector_options(c, src, index); !read) return read;
        break;
      default: break;
    }
  }
  if (!label) return semantic("Missing label in CREATE VECTOR INDEX");
  if (!property) return semantic("Missing property key in CREATE VECTOR INDEX");
  index.label = std::move(*label);
  index.property = std::move(*property);
  query.create_vector_index = std::move(index);
  return {};
}

// Relationship types and a name are mandatory; the measure and the aggregates may be absent
// without an error.
Built<void> build_create_hierarchy_index(const ParseNode& node, std::string_view src, Query& query) {
  CreateHierarchyIndexClause index;
  std::optional<std::string> name;
  for (const ParseNode& c : node.children) {
    switch (c.rule) {
      case Rule::variable: name = node_text(c, src); break;
      case Rule::hier_relationship:
        // The type names lie two levels below the relationship: a form node, then hier_types,
        // whose children are all taken as names. They are appended in the order written.
        for (const ParseNode& form : c.children) {
          for (const ParseNode& part : form.children) {
            if (part.rule != Rule::hier_types) continue;
            for (const ParseNode& type : part.children) index.relationship_types.push_back(node_text(type, src));
          }
        }
        // The direction comes from the rule of the last form node. The emptiness test must stay
        // first, because back() is undefined on an empty vector.
        index.reverse = !c.children.empty() && c.children.back().rule == Rule::hier_rel_reverse;
        break;
      case Rule::hier_measure:
        // Label and property are stored independently, so a measure may end up with just one of
        // them.
        for (const ParseNode& part : c.children) {
          if (part.rule == Rule::label) {
            index.measure_label = node_text(part, src);
          } else if (part.rule == Rule::property_key) {
            index.measure_property = node_text(part, src);
          }
        }
        break;
      case Rule::hier_aggregates:
        for (const ParseNode& aggregate : c.children) index.aggregates.push_back(node_text(aggregate, src));
        break;
      default: break;
    }
  }
  // Tested before the name, so a statement lacking both is reported for its relationship types.
  if (index.relationship_types.empty()) return semantic("CREATE HIERARCHY INDEX requires at least one relationship type");
  if (!name) return semantic("Missing index name");
  index.name = std::move(*name);
  query.create_hierarchy_index = std::move(index);
  return {};
}

// Returns the first match among the direct children and does not search deeper. Finding none is
// expressed as nullopt, not as an error.
std::optional<std::string> first_variable(const ParseNode& node, std::string_view src) {
  for (const ParseNode& c : node.children) {
    if (c.rule == Rule::variable) return node_text(c, src);
  }
  return std::nullopt;
}

}  // namespace

// Fills the one query field that belongs to the statement's rule. parse_statement sends here every
// child it does not handle itself, so the default case must succeed and leave the query alone.
Built<void> parse_schema_statement(const ParseNode& node, std::string_view src, Query& query) {
  switch (node.rule) {
    case Rule::show_indexes_stmt: query.show_indexes = true; return {};
    case Rule::show_constraints_stmt: query.show_constraints = true; return {};
    case Rule::show_hierarchy_indexes_stmt: query.show_hierarchy_indexes = true; return {};
    case Rule::create_index_stmt: return build_create_index(node, src, query);
    case Rule::drop_index_stmt: return build_drop_index(node, src, query);
    case Rule::create_constraint_stmt: return build_create_constraint(node, src, query);
    case Rule::create_vector_index_stmt: return build_create_vector_index(node, src, query);
    case Rule::create_hierarchy_index_stmt: return build_create_hierarchy_index(node, src, query);
    // The optional is stored as it comes, so a statement without a name yields an unset field
    // instead of a semantic error. The rebuild case below behaves the same way.
    case Rule::drop_hierarchy_index_stmt: query.drop_hierarchy_index = first_variable(node, src); return {};
    case Rule::rebuild_hierarchy_index_stmt: query.rebuild_hierarchy_index = first_variable(node, src); return {};
    default: return {};
  }
}

}  // namespace tavrisk::query::parser
