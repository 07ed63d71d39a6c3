// The TavriskClient class: factories, queries, administrative methods.
//
// An instance holds a shared handle to its ClientInner (embedded or remote),
// set by the factory and never changed. Client work runs with the interpreter
// lock released, on a handle copied first, so other Python threads run
// meanwhile, readers share the store, and a remote request can be answered by
// a server thread of this same process.
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common.h"

namespace tavrisk::python {

// Must hold the type built by make_client_type before either factory runs, because new_client
// takes the allocator from it and stamps it on the new object.
PyTypeObject* client_type = nullptr;

namespace {

// The memory comes from Python's allocator, which runs no C++ constructors or destructors.
// new_client therefore starts the lifetime of `inner` by hand, and client_dealloc ends it.
struct ClientObject {
  PyObject_HEAD
  std::shared_ptr<ClientInner> inner;
};

// Returns a copy, so the caller shares ownership of the client. The cast is unchecked: `self` must
// be a TavriskClient instance.
std::shared_ptr<ClientInner> inner_of(PyObject* self) { return reinterpret_cast<ClientObject*>(self)->inner; }

// The type is read first because `self` is gone after free_fn. An instance of a heap type owns a
// reference to its type, so that reference is dropped last, once nothing needs the type any more.
void client_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  reinterpret_cast<ClientObject*>(self)->inner.~shared_ptr();
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);
}

// A new TavriskClient around a client built in place.
template <class Client, class... Args>
PyObject* new_client(Args&&... args) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(client_type, Py_tp_alloc));
  PyRef self(alloc(client_type, 0));
  if (!self) return nullptr;
  auto* obj = reinterpret_cast<ClientObject*>(self.get());
  // The empty handle is constructed before the real client is built. If building the client
  // throws, `self` still drops the object, and client_dealloc then destroys a valid empty
  // shared_ptr instead of raw memory.
  new (&obj->inner) std::shared_ptr<ClientInner>();
  obj->inner = std::make_shared<ClientInner>(std::in_place_type<Client>, std::forward<Args>(args)...);
  return self.release();
}

// Both parameters go unused: a METH_STATIC method gets no instance, and METH_NOARGS leaves nothing
// to bind.
PyObject* client_embedded(PyObject*, PyObject*) {
  return guarded([]() -> PyObject* { return new_client<sdk::EmbeddedClient>(); });
}

const char* const kUrlNames[] = {"url"};
const char* const kQueryNames[] = {"cypher", "graph", "params"};
const char* const kGraphNames[] = {"graph"};

// No request is made and the URL is not checked: a bad one fails the first call.
PyObject* client_connect(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static const Signature sig{"TavriskClient.connect", kUrlNames, 1, 1};
    // bind_arguments writes one entry for each name in the signature, so this array must be as
    // long as the signature's count. The same holds for the other `bound` arrays.
    PyObject* bound[1];
    if (!bind_arguments(sig, args, nargs, kwnames, bound)) return nullptr;
    std::string_view url;
    if (!text_argument(bound[0], "url", url)) return nullptr;
    return new_client<sdk::RemoteClient>(url);
  });
}

// Runs `op` on the instance's client with the interpreter lock released; a
// request to a server can take long, and a server in this very process must
// be able to answer it.
template <class Op>
auto on_client(PyObject* self, Op&& op) {
  // Copied while the interpreter lock is still held. The copy keeps the client alive until `op`
  // returns, even if other threads drop the Python object meanwhile. `op` must not touch Python
  // objects, and it must return the same type for every kind of client.
  std::shared_ptr<ClientInner> inner = inner_of(self);
  return without_gil([&] { return std::visit(op, inner->client); });
}

// The shared body of query and query_readonly.
template <bool ReadOnly>
PyObject* run_query(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    // Three names, of which only `cypher` is required. For query("RETURN 1", params={}), nargs is
    // 1 and the keyword value sits at args[1], so bound becomes {args[0], null, args[1]} and
    // `graph` keeps its default.
    static const Signature sig{ReadOnly ? "TavriskClient.query_readonly" : "TavriskClient.query", kQueryNames, 3, 1};
    PyObject* bound[3];
    if (!bind_arguments(sig, args, nargs, kwnames, bound)) return nullptr;
    // The views point into the UTF-8 text cached by the str arguments. They stay valid with the
    // lock released, since str is immutable and the caller holds the arguments until this call
    // returns.
    std::string_view cypher;
    std::string_view graph = sdk::kDefaultGraph;
    sdk::QueryParams params;
    bool given = false;
    if (!text_argument(bound[0], "cypher", cypher)) return nullptr;
    // Only an omitted graph leaves a null entry and so the default; an explicit None reaches
    // text_argument and raises TypeError.
    if (bound[1] && !text_argument(bound[1], "graph", graph)) return nullptr;
    // Conversion reads Python objects, so it has to finish before on_client releases the lock. A
    // remote client also turns on the check that rejects NaN and infinite floats, which JSON
    // cannot carry.
    if (!params_argument(bound[2], "params", inner_of(self)->remote(), params, given)) return nullptr;

    // Omitted params and None both become a null pointer, while an empty dict is passed on as a
    // pointer to an empty map.
    const sdk::QueryParams* values = given ? &params : nullptr;
    auto result = on_client(self, [&](auto& client) {
      return ReadOnly ? client.query_readonly(graph, cypher, values) : client.query(graph, cypher, values);
    });
    // The failure comes back as a value, so the Python exception is set here, after on_client has
    // taken the lock again.
    if (!result) {
      raise_client_error(result.error());
      return nullptr;
    }
    return new_query_result(std::move(*result));
  });
}

PyObject* client_query(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_query<false>(self, args, nargs, kwnames);
}

PyObject* client_query_readonly(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_query<true>(self, args, nargs, kwnames);
}

PyObject* client_status(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    auto result = on_client(self, [](auto& client) { return client.status(); });
    if (!result) {
      raise_client_error(result.error());
      return nullptr;
    }
    return new_server_status(std::move(*result));
  });
}

PyObject* client_ping(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    auto result = on_client(self, [](auto& client) { return client.ping(); });
    if (!result) {
      raise_client_error(result.error());
      return nullptr;
    }
    return PyUnicode_FromStringAndSize(result->data(), static_cast<Py_ssize_t>(result->size()));
  });
}

PyObject* client_delete_graph(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    // Nothing is required: delete_graph() without arguments acts on the default graph.
    static const Signature sig{"TavriskClient.delete_graph", kGraphNames, 1, 0};
    PyObject* bound[1];
    if (!bind_arguments(sig, args, nargs, kwnames, bound)) return nullptr;
    std::string_view graph = sdk::kDefaultGraph;
    if (bound[0] && !text_argument(bound[0], "graph", graph)) return nullptr;
    auto result = on_client(self, [&](auto& client) { return client.delete_graph(graph); });
    if (!result) {
      raise_client_error(result.error());
      return nullptr;
    }
    return Py_NewRef(Py_None);
  });
}

PyObject* client_list_graphs(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    auto result = on_client(self, [](auto& client) { return client.list_graphs(); });
    if (!result) {
      raise_client_error(result.error());
      return nullptr;
    }
    // The list starts with empty slots that the loop must fill before it is handed out. An early
    // return drops the partly filled list, which Python allows; no graphs gives an empty list.
    PyRef list(PyList_New(static_cast<Py_ssize_t>(result->size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < result->size(); ++i) {
      const std::string& name = (*result)[i];
      PyObject* item = PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
      // PyList_SetItem takes over the reference to `item` even when it fails, so releasing it here
      // would drop it twice.
      if (!item || PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item) < 0) return nullptr;
    }
    return list.release();
  });
}

PyObject* client_repr(PyObject* self) {
  return PyUnicode_FromString(inner_of(self)->remote() ? "TavriskClient(mode='remote')"
                                                       : "TavriskClient(mode='embedded')");
}

#define TAVRISK_QUERY_DOC                                                                     \
  "Execute a Cypher query.\n"                                                                 \
  "\n"                                                                                        \
  "`graph` selects the target graph. This build serves a single graph, `\"default\"`,\n"     \
  "and the server rejects any other name, so datasets written under different graph\n"       \
  "names never merge into one. To keep datasets apart here, run a separate instance\n"       \
  "per dataset."

// Starts with a blank line so that it forms its own paragraph after either query text it is joined
// to.
#define TAVRISK_PARAMS_DOC                                                                    \
  "\n\n`params` is a dict of values for the statement's `$name` parameters, keyed by\n"      \
  "name without the `$`; values may be None, bool, int, float, str, list or dict."

// Has no end marker, because all_client_methods copies these entries and adds the marker after the
// algorithm methods. The part of each docstring before `--` is the signature CPython shows to
// inspect and help. Keep it in step with the name arrays and defaults above.
const PyMethodDef client_methods[] = {
    {"embedded", reinterpret_cast<PyCFunction>(client_embedded), METH_NOARGS | METH_STATIC,
     "embedded()\n--\n\nCreate an in-process embedded client (no server needed)"},
    {"connect", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(client_connect)),
     METH_FASTCALL | METH_KEYWORDS | METH_STATIC, "connect(url)\n--\n\nConnect to a running Tavrisk server via HTTP"},
    {"query", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(client_query)),
     METH_FASTCALL | METH_KEYWORDS,
     "query($self, cypher, graph=\"default\", params=None)\n--\n\n" TAVRISK_QUERY_DOC TAVRISK_PARAMS_DOC},
    {"query_readonly", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(client_query_readonly)),
     METH_FASTCALL | METH_KEYWORDS,
     "query_readonly($self, cypher, graph=\"default\", params=None)\n--\n\n"
     "Execute a read-only Cypher query.\n\nSee `query` for what `graph` does -- and does not -- select." TAVRISK_PARAMS_DOC},
    {"status", reinterpret_cast<PyCFunction>(client_status), METH_NOARGS, "status($self)\n--\n\nGet server status"},
    {"ping", reinterpret_cast<PyCFunction>(client_ping), METH_NOARGS, "ping($self)\n--\n\nPing the server"},
    {"delete_graph", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(client_delete_graph)),
     METH_FASTCALL | METH_KEYWORDS, "delete_graph($self, graph=\"default\")\n--\n\nDelete a graph"},
    {"list_graphs", reinterpret_cast<PyCFunction>(client_list_graphs), METH_NOARGS,
     "list_graphs($self)\n--\n\nList graphs"},
};

// The class's whole table: the methods above, the algorithm and vector
// methods, the sentinel. Built once; the type keeps pointing into it.
PyMethodDef* all_client_methods() {
  // Python keeps pointers into this storage, so the vector must not grow or be destroyed while the
  // type is in use.
  static std::vector<PyMethodDef> table = [] {
    std::vector<PyMethodDef> t(std::begin(client_methods), std::end(client_methods));
    t.insert(t.end(), algorithm_methods, algorithm_methods + algorithm_method_count);
    // CPython walks the table until it meets a null name; without this entry it would read past
    // the end.
    t.push_back({nullptr, nullptr, 0, nullptr});
    return t;
  }();
  return table.data();
}

}  // namespace

// Gives code outside this file access to inner_of, which the unnamed namespace hides. The same
// precondition on `self` applies.
std::shared_ptr<ClientInner> client_inner(PyObject* self) { return inner_of(self); }

// Returns a new reference, or null with a Python exception set.
PyTypeObject* make_client_type() {
  // The Py_tp_new entry keeps Python code from creating an instance without a factory; such an
  // object would have no client behind `inner`, which the methods dereference unchecked.
  static PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>("Python client for the Tavrisk Graph Database.\n\n"
                                    "Create with `TavriskClient.embedded()` for in-process mode\n"
                                    "or `TavriskClient.connect(url)` for remote mode.")},
      {Py_tp_new, reinterpret_cast<void*>(refuse_construction)},
      {Py_tp_dealloc, reinterpret_cast<void*>(client_dealloc)},
      {Py_tp_repr, reinterpret_cast<void*>(client_repr)},
      {Py_tp_methods, all_client_methods()},
      {0, nullptr},
  };
  // Without Py_TPFLAGS_BASETYPE the class cannot be subclassed, and the immutable flag stops
  // Python code from replacing its methods.
  static PyType_Spec spec = {"tavrisk.TavriskClient", sizeof(ClientObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
                             slots};
  return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
}

}  // namespace tavrisk::python
