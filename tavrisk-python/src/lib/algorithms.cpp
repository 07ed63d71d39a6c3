// The graph-algorithm and vector-index methods of TavriskClient.
//
// Each method binds and converts its arguments first (the first failure
// raises), refuses a remote client without touching it, runs the embedded
// operation with the interpreter lock released, and converts the result once
// the lock is back. Texts handed to the operation are either borrowed from
// str objects the call's arguments hold (immutable, alive for the call) or
// copied, never borrowed from a container that another thread could change
// while the lock is released.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"

namespace tavrisk::python {

namespace {

// Raised as a RuntimeError by embedded_client, which every method here calls after its arguments
// have been converted, so a bad argument is reported before this refusal.
constexpr const char* kRemoteRefusal =
    "Algorithm methods are only available in embedded mode. Use TavriskClient.embedded().";

// Re-raises a pending TypeError as "argument '<name>': <its text>", the
// original as its cause; any other pending exception stays as it is.
void name_type_error(const char* name) {
  // Subclasses of TypeError match as well and come out as a plain TypeError. An OverflowError, or
  // whatever a user's __float__ raised, passes through untouched.
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  // The fetch clears the pending exception and hands over three references, which this function
  // must release or pass on. Normalising turns the value into a real exception instance, needed
  // for taking its text and for using it as a cause.
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  PyRef original(value);
  Py_XDECREF(type);
  // After a fetch the traceback is held apart from the exception, so it is attached here;
  // otherwise the chained cause would be shown without the place where it arose.
  if (traceback && original) PyException_SetTraceback(original.get(), traceback);
  Py_XDECREF(traceback);
  PyRef text(original ? PyObject_Str(original.get()) : nullptr);
  // The characters belong to the str in text, so text has to stay alive until the message has been
  // formatted.
  const char* detail = text ? PyUnicode_AsUTF8AndSize(text.get(), nullptr) : nullptr;
  // Taking the text can itself raise. That second error is dropped, so that the formatting below
  // starts with no exception pending, and a generic wording stands in.
  if (!detail) {
    PyErr_Clear();
    detail = "wrong type";
  }
  PyRef message(PyUnicode_FromFormat("argument '%s': %s", name, detail));
  // A failure here or at the next step leaves its own exception pending, so the caller can still
  // return false with an error set.
  if (!message) return;
  PyRef replacement(PyObject_CallFunctionObjArgs(PyExc_TypeError, message.get(), nullptr));
  if (!replacement) return;
  if (original) PyException_SetCause(replacement.get(), original.release());  // steals
  PyErr_SetObject(PyExc_TypeError, replacement.get());
}

// An unsigned 64-bit integer: an int or anything with __index__ (a bool is an
// int). A float or None: TypeError naming the argument; a negative or too
// large value: the interpreter's OverflowError, unchanged.
bool unsigned_argument(PyObject* obj, const char* name, std::uint64_t& out) {
  PyRef index(PyNumber_Index(obj));
  if (!index) {
    name_type_error(name);
    return false;
  }
  const unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  // The error value -1 converts to 18446744073709551615, which is also a valid argument, so only
  // the pending exception tells the two apart. The output is written on success only, which leaves
  // a caller's default in place on failure.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  out = v;
  return true;
}

// Accepts and refuses what unsigned_argument does: a negative count such as -1 ends in
// OverflowError instead of wrapping to a huge size.
bool size_argument(PyObject* obj, const char* name, std::size_t& out) {
  std::uint64_t v = 0;
  if (!unsigned_argument(obj, name, v)) return false;
  out = static_cast<std::size_t>(v);
  return true;
}

// A 64-bit float: a float, an int, or anything with __float__ or __index__.
bool float_argument(PyObject* obj, const char* name, double& out) {
  const double v = PyFloat_AsDouble(obj);
  // -1.0 is both the error marker and a legal number, hence the second test. An int too large for
  // a double raises OverflowError, which name_type_error leaves as it is.
  if (v == -1.0 && PyErr_Occurred()) {
    name_type_error(name);
    return false;
  }
  out = v;
  return true;
}

// None or omitted: absent. Otherwise a str, borrowed from the argument.
bool optional_text_argument(PyObject* obj, const char* name, std::optional<std::string_view>& out) {
  // A null slot means the caller omitted the argument. In both absent cases the output is not
  // touched, so it must come in empty, as the callers' freshly declared optionals do.
  if (!obj || obj == Py_None) return true;
  std::string_view text;
  if (!text_argument(obj, name, text)) return false;
  out = text;
  return true;
}

// Any sequence except a str (which would otherwise read as its characters).
// The items are read through a snapshot: a list is copied first.
bool sequence_items(PyObject* obj, const char* name, const char* what, PyRef& items) {
  // Tested before the sequence check because a str passes that check: "age" would otherwise turn
  // into the three items "a", "g" and "e".
  if (PyUnicode_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "argument '%s': a str cannot be read as a list of %s", name, what);
    return false;
  }
  // Sets and generators stop here, since they can be iterated but do not support the sequence
  // protocol.
  if (!PySequence_Check(obj)) {
    PyRef type_name(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__name__"));
    if (!type_name) return false;
    PyErr_Format(PyExc_TypeError, "argument '%s': expected a sequence of %s, got '%U'", name, what,
                 type_name.get());
    return false;
  }
  // A tuple cannot change its items, so later steps may run Python code without the length or the
  // item references moving under them. An argument that is already an exact tuple comes back as
  // itself with one more reference, not as a copy.
  items = PyRef(PySequence_Tuple(obj));
  if (!items) {
    name_type_error(name);
    return false;
  }
  return true;
}

// A sequence of str, copied.
bool texts_argument(PyObject* obj, const char* name, std::vector<std::string>& out) {
  // Appends to the output, which the caller passes in empty. Strings are copied because the
  // snapshot, and with it the hold on the items, ends when this function returns.
  PyRef items;
  if (!sequence_items(obj, name, "str", items)) return false;
  const Py_ssize_t n = PyTuple_Size(items.get());
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    // A borrowed reference, kept valid by the snapshot tuple.
    PyObject* item = PyTuple_GetItem(items.get(), i);
    if (!item) return false;
    if (!PyUnicode_Check(item)) {
      PyRef type_name(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(item)), "__name__"));
      if (!type_name) return false;
      PyErr_Format(PyExc_TypeError, "argument '%s': item %zd is '%U', expected str", name, i, type_name.get());
      return false;
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(item, &size);
    // A str with a lone surrogate has no UTF-8 form and fails here with the interpreter's own
    // encoding error.
    if (!text) return false;
    // The explicit size keeps embedded NUL characters: "a\0b" is copied as three bytes, not cut to
    // one.
    out.emplace_back(text, static_cast<std::size_t>(size));
  }
  return true;
}

// A sequence of numbers, each narrowed to the nearest 32-bit float.
bool floats_argument(PyObject* obj, const char* name, std::vector<float>& out) {
  // The common case, a list of plain floats and ints, is read in place: their
  // conversion runs no Python code, so the list cannot change meanwhile and
  // needs no snapshot. Anything else takes the general road.
  if (PyList_CheckExact(obj)) {
    // An empty list runs no iteration, stays plain and yields an empty vector without an error.
    const Py_ssize_t n = PyList_Size(obj);
    out.reserve(static_cast<std::size_t>(n));
    bool plain = true;
    for (Py_ssize_t i = 0; i < n && plain; ++i) {
      PyObject* item = PyList_GetItem(obj, i);
      // The checks are for the exact types. A bool or a subclass of float may still be a valid
      // number, but it goes to the general path, because a subclass could run its own Python code
      // during conversion.
      plain = item != nullptr && (PyFloat_CheckExact(item) || PyLong_CheckExact(item));
      if (!plain) break;
      const double v = PyFloat_AsDouble(item);
      // Only an int beyond the range of a double can fail here, as the item's type is already
      // known to be numeric.
      if (v == -1.0 && PyErr_Occurred()) {
        name_type_error(name);
        return false;
      }
      out.push_back(static_cast<float>(v));
    }
    if (plain) return true;
    // The loop also stops when the list lookup itself failed. That case has an exception pending
    // and must not continue into the general path.
    if (PyErr_Occurred()) return false;
    // The general path starts again from the first item, so the values gathered so far have to go.
    // For [1, 2.5, True] the fast loop stores 1.0 and 2.5 and stops at True; without the clear the
    // result would hold five values instead of three.
    out.clear();
  }
  PyRef items;
  if (!sequence_items(obj, name, "numbers", items)) return false;
  const Py_ssize_t n = PyTuple_Size(items.get());
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyTuple_GetItem(items.get(), i);
    if (!item) return false;
    // This may call an item's __float__ or __index__, which can run arbitrary Python code, even
    // code that edits the caller's list; the loop reads from the snapshot and is not affected.
    const double v = PyFloat_AsDouble(item);
    if (v == -1.0 && PyErr_Occurred()) {
      name_type_error(name);
      return false;
    }
    out.push_back(static_cast<float>(v));
  }
  return true;
}

// The instance's embedded client, or nullptr with the refusal raised for a
// remote one. `holder` keeps the client alive for the call.
sdk::EmbeddedClient* embedded_client(PyObject* self, std::shared_ptr<ClientInner>& holder) {
  // The returned pointer points into the object that the holder owns, so the holder must be
  // declared in the calling method and outlive every use of the client. It is filled for a remote
  // client too, before the refusal.
  holder = client_inner(self);
  if (auto* embedded = std::get_if<sdk::EmbeddedClient>(&holder->client)) return embedded;
  PyErr_SetString(PyExc_RuntimeError, kRemoteRefusal);
  return nullptr;
}

// True for a value; a client error is raised as RuntimeError.
template <class T>
bool succeeded(const std::expected<T, sdk::TavriskError>& result) {
  // Raising needs the interpreter lock, so this is called after run_embedded has returned, never
  // inside the operation.
  if (result) return true;
  raise_client_error(result.error());
  return false;
}

// Runs the operation with the interpreter lock released. The caller's
// handle to the client keeps it alive meanwhile.
template <class Op>
auto run_embedded(sdk::EmbeddedClient& client, Op&& op) {
  // The operation must not touch Python objects or call the Python API, since another thread may
  // hold the interpreter by then. The callers' lambdas therefore capture converted C++ values
  // only.
  return without_gil([&] { return op(client); });
}

// ---- Result conversion ----

PyObject* id_to_py(std::uint64_t id) { return PyLong_FromUnsignedLongLong(id); }

// Converts the ids in order; an empty vector gives an empty list, not None.
PyObject* ids_to_py(const std::vector<algorithms::NodeId>& ids) {
  PyRef list(PyList_New(static_cast<Py_ssize_t>(ids.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    PyObject* item = id_to_py(ids[i]);
    // PyList_SetItem takes over the item's reference even when it fails, so nothing is left to
    // release. On an early return the list is freed with its remaining slots still null, which
    // Python allows.
    if (!item || PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item) < 0) return nullptr;
  }
  return list.release();
}

// Keeps the order and length of the vector, with the same reference handling as ids_to_py.
PyObject* floats_to_py(const std::vector<double>& values) {
  PyRef list(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyObject* item = PyFloat_FromDouble(values[i]);
    if (!item || PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item) < 0) return nullptr;
  }
  return list.release();
}

// Sets d[key] = value, taking over the new reference `value`.
bool set_item(PyObject* dict, const char* key, PyObject* value) {
  // Owning the value first means it is released on each outcome, because the dictionary takes a
  // reference of its own. A null value, from a constructor that failed, gives false with that
  // constructor's exception still pending, so callers can nest the calls without checking each
  // one.
  PyRef owned(value);
  return owned && PyDict_SetItemString(dict, key, owned.get()) == 0;
}

PyObject* components_to_py(const algorithms::ComponentsResult& result) {
  PyRef components(PyDict_New());
  if (!components) return nullptr;
  for (const auto& [number, members] : result.components) {
    PyRef key(PyLong_FromSize_t(number));
    // A failed key skips the conversion and leaves value null, so the single test below covers
    // both failures.
    PyRef value(key ? ids_to_py(members) : nullptr);
    if (!value || PyDict_SetItem(components.get(), key.get(), value.get()) < 0) return nullptr;
  }
  PyRef out(PyDict_New());
  // The conditions run left to right and stop at the first failure, so no later value is created
  // while an exception is pending. If out is null, components is not released and its own handle
  // still frees it.
  if (!out || !set_item(out.get(), "components", components.release()) ||
      !set_item(out.get(), "component_count", PyLong_FromSize_t(result.components.size()))) {
    return nullptr;
  }
  return out.release();
}

PyObject* path_to_py(const std::optional<algorithms::PathResult>& path) {
  // An absent path is an ordinary answer, not an error: Python receives None and no exception is
  // raised.
  if (!path) return Py_NewRef(Py_None);
  PyRef out(PyDict_New());
  if (!out || !set_item(out.get(), "path", ids_to_py(path->path)) ||
      !set_item(out.get(), "cost", PyFloat_FromDouble(path->cost))) {
    return nullptr;
  }
  return out.release();
}

PyObject* pca_to_py(const algorithms::PcaResult& r) {
  PyRef components(PyList_New(static_cast<Py_ssize_t>(r.components.size())));
  if (!components) return nullptr;
  // Builds a list of lists, one inner list for each entry of components. The outer list takes over
  // each row's reference, whether or not the store succeeds.
  for (std::size_t i = 0; i < r.components.size(); ++i) {
    PyObject* row = floats_to_py(r.components[i]);
    if (!row || PyList_SetItem(components.get(), static_cast<Py_ssize_t>(i), row) < 0) return nullptr;
  }
  PyRef out(PyDict_New());
  // Each converted value goes straight into set_item, which releases it on failure; the chain then
  // ends and out is dropped with whatever keys it already has.
  if (!out || !set_item(out.get(), "components", components.release()) ||
      !set_item(out.get(), "explained_variance", floats_to_py(r.explained_variance)) ||
      !set_item(out.get(), "explained_variance_ratio", floats_to_py(r.explained_variance_ratio)) ||
      !set_item(out.get(), "mean", floats_to_py(r.mean)) || !set_item(out.get(), "std_dev", floats_to_py(r.std_dev)) ||
      !set_item(out.get(), "n_samples", PyLong_FromSize_t(r.n_samples)) ||
      !set_item(out.get(), "n_features", PyLong_FromSize_t(r.n_features))) {
    return nullptr;
  }
  return out.release();
}

// ---- The methods ----

// Binds the arguments of one method into `bound`.
#define TAVRISK_BIND(qualname, names, required)                                                      \
  static const Signature sig{qualname, names, static_cast<Py_ssize_t>(std::size(names)), required};  \
  PyObject* bound[std::size(names)];                                                               \
  if (!bind_arguments(sig, args, nargs, kwnames, bound)) return nullptr

// The position of a name here is its slot in bound, so reordering a table means changing the
// indexes in the method that uses it and the signature text in algorithm_methods. This table
// serves wcc, scc and triangle_count.
const char* const kLabelEdgeNames[] = {"label", "edge_type"};
const char* const kPageRankNames[] = {"label", "edge_type", "damping", "iterations", "tolerance"};
const char* const kBfsNames[] = {"source", "target", "label", "edge_type"};
const char* const kDijkstraNames[] = {"source", "target", "label", "edge_type", "weight_property"};
const char* const kPcaNames[] = {"properties", "label", "n_components"};
const char* const kCreateIndexNames[] = {"label", "property", "dimensions", "metric"};
const char* const kAddVectorNames[] = {"label", "property", "node_id", "vector"};
const char* const kSearchNames[] = {"label", "property", "query_vector", "k"};

PyObject* client_page_rank(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    TAVRISK_BIND("TavriskClient.page_rank", kPageRankNames, 0);
    sdk::OptionalText label, edge_type;
    // These values stand when the argument is omitted, and they are repeated in the signature text
    // of algorithm_methods, so the two have to change together. The fourth field, true, cannot be
    // set from Python.
    algorithms::PageRankConfig config{0.85, 20, 1e-6, true};
    if (!optional_text_argument(bound[0], "label", label)) return nullptr;
    if (!optional_text_argument(bound[1], "edge_type", edge_type)) return nullptr;
    // Only an omitted argument keeps the default. An explicit None reaches float_argument and
    // raises TypeError, unlike label and edge_type, where None means the same as leaving them out.
    if (bound[2] && !float_argument(bound[2], "damping", config.damping)) return nullptr;
    if (bound[3] && !size_argument(bound[3], "iterations", config.iterations)) return nullptr;
    if (bound[4] && !float_argument(bound[4], "tolerance", config.tolerance)) return nullptr;
    std::shared_ptr<ClientInner> holder;
    sdk::EmbeddedClient* client = embedded_client(self, holder);
    if (!client) return nullptr;
    const auto scores = run_embedded(*client, [&](sdk::EmbeddedClient& c) {
      return c.page_rank(config, label, edge_type);
    });
    if (!succeeded(scores)) return nullptr;
    PyRef out(PyDict_New());
    if (!out) return nullptr;
    // The dictionary is built with the lock held again, from a result that belongs to this call
    // alone. A key that cannot be created skips the score, so one test covers both.
    for (const auto& [id, score] : *scores) {
      PyRef key(id_to_py(id));
      PyRef value(key ? PyFloat_FromDouble(score) : nullptr);
      if (!value || PyDict_SetItem(out.get(), key.get(), value.get()) < 0) return nullptr;
    }
    return out.release();
  });
}

// Shared body of wcc and scc. Each instantiation has its own static signature, so binding uses the
// name of the method that was actually called.
template <bool Strong>
PyObject* run_components(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    TAVRISK_BIND(Strong ? "TavriskClient.scc" : "TavriskClient.wcc", kLabelEdgeNames, 0);
    sdk::OptionalText label, edge_type;
    if (!optional_text_argument(bound[0], "label", label)) return nullptr;
    if (!optional_text_argument(bound[1], "edge_type", edge_type)) return nullptr;
    std::shared_ptr<ClientInner> holder;
    sdk::EmbeddedClient* client = embedded_client(self, holder);
    if (!client) return nullptr;
    const auto result = run_embedded(*client, [&](sdk::EmbeddedClient& c) {
      // Both operations give the same result type without an error channel, which is why no
      // succeeded check follows, unlike in page_rank.
      return Strong ? c.strongly_connected_components(label, edge_type)
                    : c.weakly_connected_components(label, edge_type);
    });
    return components_to_py(result);
  });
}

PyObject* client_wcc(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_components<false>(self, args, nargs, kwnames);
}

PyObject* client_scc(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_components<true>(self, args, nargs, kwnames);
}

// Shared body of bfs and dijkstra, which agree on the first four arguments; dijkstra adds
// weight_property as a fifth.
template <bool Weighted>
PyObject* run_path(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    // The binding is written out here because the macro measures names as an array, while this is
    // a pointer chosen between tables of four and five names.
    const char* const* names = Weighted ? kDijkstraNames : kBfsNames;
    static const Signature sig{Weighted ? "TavriskClient.dijkstra" : "TavriskClient.bfs", names,
                               Weighted ? static_cast<Py_ssize_t>(std::size(kDijkstraNames))
                                        : static_cast<Py_ssize_t>(std::size(kBfsNames)),
                               2};
    // Sized for the longer table and zeroed, so the fifth slot exists in both instantiations and
    // is null for bfs.
    PyObject* bound[std::size(kDijkstraNames)] = {};
    if (!bind_arguments(sig, args, nargs, kwnames, bound)) return nullptr;
    std::uint64_t source = 0, target = 0;
    sdk::OptionalText label, edge_type, weight_property;
    if (!unsigned_argument(bound[0], "source", source)) return nullptr;
    if (!unsigned_argument(bound[1], "target", target)) return nullptr;
    if (!optional_text_argument(bound[2], "label", label)) return nullptr;
    if (!optional_text_argument(bound[3], "edge_type", edge_type)) return nullptr;
    // For bfs the first condition is false, so the fifth slot is not read and weight_property
    // stays absent.
    if (Weighted && !optional_text_argument(bound[4], "weight_property", weight_property)) return nullptr;
    std::shared_ptr<ClientInner> holder;
    sdk::EmbeddedClient* client = embedded_client(self, holder);
    if (!client) return nullptr;
    const auto path = run_embedded(*client, [&](sdk::EmbeddedClient& c) {
      return Weighted ? c.dijkstra(source, target, label, edge_type, weight_property)
                      : c.bfs(source, target, label, edge_type);
    });
    // An empty optional becomes None. These operations report no client error, so there is nothing
    // to check before converting.
    return path_to_py(path);
  });
}

PyObject* client_bfs(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_path<false>(self, args, nargs, kwnames);
}

PyObject* client_dijkstra(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_path<true>(self, args, nargs, kwnames);
}

PyObject* client_pca(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    TAVRISK_BIND("TavriskClient.pca", kPcaNames, 1);
    // The names are copied out of the caller's sequence, which another thread could change while
    // the lock is released.
    std::vector<std::string> properties;
    sdk::OptionalText label;
    algorithms::PcaConfig config;
    // Of these settings only n_components can be changed from Python; the solver choice, the limit
    // of 100 iterations, the tolerance, centring without scaling are fixed for each call.
    config.solver = algorithms::PcaSolver::automatic();
    config.n_components = 2;
    config.max_iterations = 100;
    config.tolerance = 1e-6;
    config.center = true;
    config.scale = false;
    if (!texts_argument(bound[0], "properties", properties)) return nullptr;
    if (!optional_text_argument(bound[1], "label", label)) return nullptr;
    if (bound[2] && !size_argument(bound[2], "n_components", config.n_components)) return nullptr;
    std::shared_ptr<ClientInner> holder;
    sdk::EmbeddedClient* client = embedded_client(self, holder);
    if (!client) return nullptr;
    // The views point into the strings of properties, so they are made only after that vector is
    // complete and it must not change afterwards: growing it could move the strings and leave the
    // views dangling.
    const std::vector<std::string_view> names(properties.begin(), properties.end());
    auto result = run_embedded(*client, [&](sdk::EmbeddedClient& c) { return c.pca(label, names, config); });
    if (!succeeded(result)) return nullptr;
    return pca_to_py(*result);
  });
}

PyObject* client_triangle_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    TAVRISK_BIND("TavriskClient.triangle_count", kLabelEdgeNames, 0);
    sdk::OptionalText label, edge_type;
    if (!optional_text_argument(bound[0], "label", label)) return nullptr;
    if (!optional_text_argument(bound[1], "edge_type", edge_type)) return nullptr;
    std::shared_ptr<ClientInner> holder;
    sdk::EmbeddedClient* client = embedded_client(self, holder);
    if (!client) return nullptr;
    // The operation returns a bare count, so no error check is needed, and a graph without
    // triangles gives 0.
    const std::size_t count = run_embedded(
        *client, [&](sdk::EmbeddedClient& c) { return c.count_triangles(label, edge_type); });
    return PyLong_FromSize_t(count);
  });
}

PyObject* client_create_vector_index(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    TAVRISK_BIND("TavriskClient.create_vector_index", kCreateIndexNames, 3);
    // The default metric is a literal and needs no owner; the other texts are borrowed from str
    // arguments that stay alive for the call.
    std::string_view label, property, metric_text = "cosine";
    std::size_t dimensions = 0;
    if (!text_argument(bound[0], "label", label)) return nullptr;
    if (!text_argument(bound[1], "property", property)) return nullptr;
    if (!size_argument(bound[2], "dimensions", dimensions)) return nullptr;
    if (bound[3] && !text_argument(bound[3], "metric", metric_text)) return nullptr;
    std::shared_ptr<ClientInner> holder;
    sdk::EmbeddedClient* client = embedded_client(self, holder);
    if (!client) return nullptr;
    // The metric name is resolved after the client check, so a remote client gets the refusal even
    // when the name is unknown. It also happens before the lock is released, as a bad name raises
    // at once.
    auto metric = sdk::metric_argument(metric_text);
    if (!succeeded(metric)) return nullptr;
    auto done = run_embedded(*client, [&](sdk::EmbeddedClient& c) {
      return c.create_vector_index(label, property, dimensions, *metric);
    });
    if (!succeeded(done)) return nullptr;
    return Py_NewRef(Py_None);
  });
}

PyObject* client_add_vector(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    TAVRISK_BIND("TavriskClient.add_vector", kAddVectorNames, 4);
    std::string_view label, property;
    std::uint64_t node_id = 0;
    // Holds the method's own copy of the numbers, so the operation can read them without the lock
    // even if the caller's list changes meanwhile.
    std::vector<float> vector;
    if (!text_argument(bound[0], "label", label)) return nullptr;
    if (!text_argument(bound[1], "property", property)) return nullptr;
    if (!unsigned_argument(bound[2], "node_id", node_id)) return nullptr;
    if (!floats_argument(bound[3], "vector", vector)) return nullptr;
    std::shared_ptr<ClientInner> holder;
    sdk::EmbeddedClient* client = embedded_client(self, holder);
    if (!client) return nullptr;
    // The vector's length is not compared with anything here; an error the client returns is
    // raised by the check below.
    auto done = run_embedded(*client,
                             [&](sdk::EmbeddedClient& c) { return c.add_vector(label, property, node_id, vector); });
    if (!succeeded(done)) return nullptr;
    return Py_NewRef(Py_None);
  });
}

PyObject* client_vector_search(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    TAVRISK_BIND("TavriskClient.vector_search", kSearchNames, 3);
    std::string_view label, property;
    std::vector<float> query;
    // Used when k is omitted and repeated in the signature text. A given k goes through
    // size_argument, so -1 raises OverflowError.
    std::size_t k = 10;
    if (!text_argument(bound[0], "label", label)) return nullptr;
    if (!text_argument(bound[1], "property", property)) return nullptr;
    if (!floats_argument(bound[2], "query_vector", query)) return nullptr;
    if (bound[3] && !size_argument(bound[3], "k", k)) return nullptr;
    std::shared_ptr<ClientInner> holder;
    sdk::EmbeddedClient* client = embedded_client(self, holder);
    if (!client) return nullptr;
    auto found = run_embedded(*client,
                              [&](sdk::EmbeddedClient& c) { return c.vector_search(label, property, query, k); });
    if (!succeeded(found)) return nullptr;
    // Sized by the hits actually returned, not by k, so no slot is left unfilled when the two
    // differ. The order of the hits is kept.
    PyRef list(PyList_New(static_cast<Py_ssize_t>(found->size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < found->size(); ++i) {
      const vector::Neighbor& hit = (*found)[i];
      // The 32-bit distance widens exactly.
      PyObject* pair = Py_BuildValue("(Kd)", static_cast<unsigned long long>(hit.node_id.value),
                                     static_cast<double>(hit.distance));
      if (!pair || PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), pair) < 0) return nullptr;
    }
    return list.release();
  });
}

#undef TAVRISK_BIND

template <auto F>
PyCFunction fastcall() {
  // The pointer passes through the generic void (*)() type because the functions take more
  // parameters than PyCFunction declares. Python casts it back according to the entry's flags, so
  // it may only be used with METH_FASTCALL | METH_KEYWORDS.
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(F));
}

}  // namespace

// The explicit extern gives this const array external linkage; without it, and with no earlier
// declaration, it would be local to this file. The part of each text before the "--" line becomes
// the signature that Python's introspection shows, so its names and defaults must follow the
// methods above. The array has no null end entry, so a reader needs the count below.
extern const PyMethodDef algorithm_methods[] = {
    {"page_rank", fastcall<client_page_rank>(), METH_FASTCALL | METH_KEYWORDS,
     "page_rank($self, label=None, edge_type=None, damping=0.85, iterations=20, tolerance=1e-6)\n--\n\n"
     "Run PageRank on the graph.\n"
     "Returns dict mapping node_id -> score."},
    {"wcc", fastcall<client_wcc>(), METH_FASTCALL | METH_KEYWORDS,
     "wcc($self, label=None, edge_type=None)\n--\n\n"
     "Detect weakly connected components.\n"
     "Returns dict with 'components' (dict of component_id -> list of node IDs) and 'component_count'."},
    {"scc", fastcall<client_scc>(), METH_FASTCALL | METH_KEYWORDS,
     "scc($self, label=None, edge_type=None)\n--\n\n"
     "Detect strongly connected components.\n"
     "Returns dict with 'components' and 'component_count'."},
    {"bfs", fastcall<client_bfs>(), METH_FASTCALL | METH_KEYWORDS,
     "bfs($self, source, target, label=None, edge_type=None)\n--\n\n"
     "Breadth-first search from source to target.\n"
     "Returns dict with 'path' (list of node IDs) and 'cost', or None if no path."},
    {"dijkstra", fastcall<client_dijkstra>(), METH_FASTCALL | METH_KEYWORDS,
     "dijkstra($self, source, target, label=None, edge_type=None, weight_property=None)\n--\n\n"
     "Dijkstra's shortest path from source to target (weighted).\n"
     "Returns dict with 'path' and 'cost', or None if no path."},
    {"pca", fastcall<client_pca>(), METH_FASTCALL | METH_KEYWORDS,
     "pca($self, properties, label=None, n_components=2)\n--\n\n"
     "Run PCA on node numeric properties.\n"
     "Returns dict with 'components', 'explained_variance', 'explained_variance_ratio',\n"
     "'mean', 'std_dev', 'n_samples', 'n_features'."},
    {"triangle_count", fastcall<client_triangle_count>(), METH_FASTCALL | METH_KEYWORDS,
     "triangle_count($self, label=None, edge_type=None)\n--\n\n"
     "Count triangles in the graph."},
    {"create_vector_index", fastcall<client_create_vector_index>(), METH_FASTCALL | METH_KEYWORDS,
     "create_vector_index($self, label, property, dimensions, metric=\"cosine\")\n--\n\n"
     "Create a vector index for a label/property.\n"
     "metric: \"cosine\", \"l2\", or \"dot\""},
    {"add_vector", fastcall<client_add_vector>(), METH_FASTCALL | METH_KEYWORDS,
     "add_vector($self, label, property, node_id, vector)\n--\n\n"
     "Add a vector for a node in a vector index."},
    {"vector_search", fastcall<client_vector_search>(), METH_FASTCALL | METH_KEYWORDS,
     "vector_search($self, label, property, query_vector, k=10)\n--\n\n"
     "Search for k nearest neighbors. Returns list of (node_id, distance) tuples."},
};
// Computed from the array, so adding or removing an entry needs no second edit.
extern const std::size_t algorithm_method_count = std::size(algorithm_methods);

}  // namespace tavrisk::python
