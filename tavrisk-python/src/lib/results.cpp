// The result classes QueryResult and ServerStatus. Each holds its native
// model, set once when it is made; reads build new Python objects every time.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include <absl/container/flat_hash_map.h>

#include "base/stack_guard.h"
#include "common.h"

namespace tavrisk::python {

// Null until the module's initialiser has built the class; new_query_result allocates from it, so
// no result can be made earlier.
PyTypeObject* query_result_type = nullptr;
PyTypeObject* server_status_type = nullptr;

namespace {

// The object head has to come first: the interpreter's PyObject pointer and the pointer to this
// struct are the same address, which the casts below depend on.
struct QueryResultObject {
  PyObject_HEAD
  sdk::models::QueryResult model;
};

struct ServerStatusObject {
  PyObject_HEAD
  sdk::models::ServerStatus model;
};

// An unchecked cast, so it belongs only in slots and getters of the matching class, where the
// interpreter has checked the type of self.
QueryResultObject* as_result(PyObject* self) { return reinterpret_cast<QueryResultObject*>(self); }
ServerStatusObject* as_status(PyObject* self) { return reinterpret_cast<ServerStatusObject*>(self); }

template <class Object, class Model>
PyObject* allocate(PyTypeObject* type, Model&& model) {
  // The class is a heap type, so its allocator is looked up through PyType_GetSlot instead of a
  // struct field.
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* self = alloc(type, 0);
  if (!self) return nullptr;
  // The allocator returns raw zeroed memory in which no model lives yet. Placement new starts its
  // lifetime; an assignment would work on an object that was never constructed.
  new (&reinterpret_cast<Object*>(self)->model) std::decay_t<Model>(std::move(model));
  return self;
}

template <class Object>
void dealloc(PyObject* self) {
  // Read first, since self is gone after free_fn. An instance of a heap type owns a reference to
  // its type, which is dropped last because the type must outlive the lookup of its free slot.
  PyTypeObject* type = Py_TYPE(self);
  using Model = decltype(Object::model);
  // The interpreter knows nothing of the C++ member, so its destructor must be run by hand before
  // the memory goes back.
  reinterpret_cast<Object*>(self)->model.~Model();
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);
}

// Pauses the cyclic garbage collector while a result is turned into Python
// objects: building millions of fresh lists and dicts would otherwise set off
// collections that traverse them again and again, for nothing, since the new
// objects form no cycles. The previous state returns on every path.
class GcPause {
 public:
  // PyGC_Disable returns 1 if the collector was on. A program that had switched it off, or an
  // outer pause, gives 0 here, and the destructor then leaves it off.
  GcPause() noexcept : was_enabled_(PyGC_Disable() == 1) {}
  ~GcPause() {
    if (was_enabled_) PyGC_Enable();
  }
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;

 private:
  bool was_enabled_;
};

// Bytes that are not valid UTF-8 become U+FFFD, so bad text in a model does not make a read fail.
PyObject* text(std::string_view s) {
  return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
}

PyObject* string_list(const std::vector<std::string>& items) {
  PyRef list(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* item = text(items[i]);
    // PyList_SetItem takes over item even when it fails, so item is not released here. The list
    // may still have empty slots at this point, which its deallocation accepts.
    if (!item || PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item) < 0) return nullptr;
  }
  return list.release();
}

// ---- QueryResult ----

PyObject* result_columns(PyObject* self, void*) {
  return guarded([&] { return string_list(as_result(self)->model.columns); });
}

// Turns a result's cells into new Python objects: JSON's kinds, integers
// above the signed 64-bit range as the nearest float, objects as dicts in
// key order. One per conversion.
class CellConverter {
 public:
  // The records are borrowed and must outlive the converter, and the texts they return must stay
  // in place, because keys_ is indexed by views of them.
  explicit CellConverter(const sdk::models::Records& records) : records_(records) {}

  PyObject* convert(const sdk::models::Cell& cell) {
    using sdk::models::CellKind;
    switch (cell.kind()) {
      case CellKind::Null: return Py_NewRef(Py_None);
      case CellKind::Bool: return Py_NewRef(cell.as_bool() ? Py_True : Py_False);
      case CellKind::Int: return PyLong_FromLongLong(cell.as_int());
      // 18446744073709551615, for one, becomes 18446744073709551616.0, the nearest double.
      case CellKind::UInt: return PyFloat_FromDouble(static_cast<double>(cell.as_uint()));
      case CellKind::Float: return PyFloat_FromDouble(cell.as_float());
      case CellKind::String: return text(records_.text(cell));
      case CellKind::Array: {
        const auto items = records_.block(cell);
        // Nothing Python-owned exists yet, so a refused level can return at once. After a granted
        // one each path must reach Py_LeaveRecursiveCall, which is why the loop breaks on failure
        // instead of returning.
        if (enter_level()) return nullptr;
        PyRef list(PyList_New(static_cast<Py_ssize_t>(items.size())));
        if (list) {
          for (std::size_t i = 0; i < items.size(); ++i) {
            PyObject* item = convert(items[i]);
            if (!item || PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item) < 0) {
              // Frees the partly filled list and leaves a null to return, with the error already
              // set.
              list = PyRef();
              break;
            }
          }
        }
        Py_LeaveRecursiveCall();
        return list.release();
      }
      case CellKind::Object: {
        const auto members = records_.block(cell);
        if (enter_level()) return nullptr;
        PyRef dict(PyDict_New());
        if (dict) {
          // Members alternate key and value: a map of two entries is four cells, visited at i = 0
          // and i = 2.
          for (std::size_t i = 0; i + 1 < members.size(); i += 2) {
            PyRef k(key(members[i]));
            // The value is converted only if the key was made, so no Python call runs with an
            // error pending. PyDict_SetItem takes references of its own, and k and v release
            // theirs; a repeated key keeps the last value.
            PyRef v(k ? convert(members[i + 1]) : nullptr);
            if (!v || PyDict_SetItem(dict.get(), k.get(), v.get()) < 0) {
              dict = PyRef();
              break;
            }
          }
        }
        Py_LeaveRecursiveCall();
        return dict.release();
      }
    }
    return Py_NewRef(Py_None);
  }

 private:
  // Non-zero, with RecursionError set, when a list or map one level deeper
  // would go past Python's recursion limit or this thread's stack (a thread
  // started with a small stack runs out long before the limit).
  static int enter_level() {
    // Checked before the interpreter's counter is raised, so this refusal needs no matching
    // Py_LeaveRecursiveCall, just as a failed Py_EnterRecursiveCall needs none.
    if (base::stack_exhausted()) {
      PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded while converting a query result");
      return -1;
    }
    return Py_EnterRecursiveCall(" while converting a query result");
  }

  // A key's str, made once per text and conversion: keys repeat from object
  // to object. A new reference.
  PyObject* key(const sdk::models::Cell& cell) {
    if (cell.kind() != sdk::models::CellKind::String) return convert(cell);
    const std::string_view written = records_.text(cell);
    if (auto it = keys_.find(written); it != keys_.end()) return Py_NewRef(it->second.get());
    PyObject* made = text(written);
    // One reference goes to the map and one to the caller. Once the map is full, known keys are
    // still found and new ones are simply made each time.
    if (made && keys_.size() < kMaxKeys) keys_.emplace(written, PyRef(Py_NewRef(made)));
    return made;
  }

  static constexpr std::size_t kMaxKeys = 4096;  // distinct keys kept; beyond, made per use
  const sdk::models::Records& records_;
  absl::flat_hash_map<std::string_view, PyRef> keys_;
};

PyObject* result_records(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    // Declared before outer, so it is destroyed after it: the collector stays off even while a
    // half-built result is being freed.
    GcPause pause;
    const sdk::models::Records& records = as_result(self)->model.records;
    PyRef outer(PyList_New(static_cast<Py_ssize_t>(records.size())));
    if (!outer) return nullptr;
    // One converter for all rows, so a key met in the first row is reused in the later ones.
    CellConverter converter(records);
    for (std::size_t r = 0; r < records.size(); ++r) {
      const auto cells = records.row(r);
      PyObject* row = PyList_New(static_cast<Py_ssize_t>(cells.size()));
      // From here outer owns row and the pointer is only borrowed, so releasing outer on a failure
      // below frees the rows and cells made so far.
      if (!row || PyList_SetItem(outer.get(), static_cast<Py_ssize_t>(r), row) < 0) return nullptr;
      for (std::size_t c = 0; c < cells.size(); ++c) {
        PyObject* cell = converter.convert(cells[c]);
        if (!cell || PyList_SetItem(row, static_cast<Py_ssize_t>(c), cell) < 0) return nullptr;
      }
    }
    return outer.release();
  });
}

// The node or edge objects as a new list of dicts, keys in order: "id",
// "labels", "properties" for a node; "id", "properties", "source", "target",
// "type" for an edge.
template <class Item>
PyObject* object_list(const sdk::models::Records& records, const std::vector<Item>& items) {
  GcPause pause;
  PyRef list(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  CellConverter converter(records);
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The node or edge is itself an object cell in the records, so the same conversion yields its
    // dict.
    PyObject* item = converter.convert(items[i].object);
    if (!item || PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item) < 0) return nullptr;
  }
  return list.release();
}

PyObject* result_nodes(PyObject* self, void*) {
  return guarded([&] {
    const auto& model = as_result(self)->model;
    return object_list(model.records, model.nodes);
  });
}

PyObject* result_edges(PyObject* self, void*) {
  return guarded([&] {
    const auto& model = as_result(self)->model;
    return object_list(model.records, model.edges);
  });
}

// Serves len(), and through it truth testing: a result without rows is false in Python.
Py_ssize_t result_length(PyObject* self) { return static_cast<Py_ssize_t>(as_result(self)->model.records.size()); }

// Appends the column name between double quotes: backslash, double quote,
// tab, carriage return, line feed and NUL escaped; characters that are not
// printable, and combining marks, as \u{hex}.
bool append_quoted_name(std::string& out, const std::string& name, PyObject* unicodedata) {
  PyRef str(PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "replace"));
  if (!str) return false;
  const Py_ssize_t length = PyUnicode_GetLength(str.get());
  out += '"';
  for (Py_ssize_t i = 0; i < length; ++i) {
    const Py_UCS4 c = PyUnicode_ReadChar(str.get(), i);
    // The error value of PyUnicode_ReadChar is -1, so the error indicator is asked as well.
    if (c == static_cast<Py_UCS4>(-1) && PyErr_Occurred()) return false;
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    bool escape;
    if (c < 0x80) {
      escape = c < 0x20 || c == 0x7f;
    } else {
      PyRef ch(PyUnicode_Substring(str.get(), i, i + 1));
      if (!ch) return false;
      PyRef printable(PyObject_CallMethod(ch.get(), "isprintable", nullptr));
      PyRef category(unicodedata ? PyObject_CallMethod(unicodedata, "category", "O", ch.get()) : nullptr);
      if (!printable || (unicodedata && !category)) return false;
      escape = printable.get() != Py_True;
      if (!escape && category) {
        escape = PyUnicode_CompareWithASCIIString(category.get(), "Mn") == 0 ||
                 PyUnicode_CompareWithASCIIString(category.get(), "Me") == 0;
      }
    }
    if (escape) {
      char buf[24];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    } else {
      PyRef piece(PyUnicode_Substring(str.get(), i, i + 1));
      Py_ssize_t size = 0;
      const char* bytes = piece ? PyUnicode_AsUTF8AndSize(piece.get(), &size) : nullptr;
      if (!bytes) return false;
      out.append(bytes, static_cast<std::size_t>(size));
    }
  }
  out += '"';
  return true;
}

PyObject* result_repr(PyObject* self) {
  return guarded([&]() -> PyObject* {
    const auto& model = as_result(self)->model;
    PyRef unicodedata;
    std::string out = "QueryResult(columns=[";
    for (std::size_t i = 0; i < model.columns.size(); ++i) {
      if (i > 0) out += ", ";
      const std::string& name = model.columns[i];
      bool ascii = true;
      for (unsigned char ch : name) ascii = ascii && ch < 0x80;
      // The module is imported at the first name holding a byte of 0x80 or above and reused for
      // later names. Pure ASCII names never reach the branch that needs it, so a null is fine for
      // them.
      if (!ascii && !unicodedata) {
        unicodedata = PyRef(PyImport_ImportModule("unicodedata"));
        if (!unicodedata) return nullptr;
      }
      if (!append_quoted_name(out, name, unicodedata.get())) return nullptr;
    }
    out += "], records=";
    out += std::to_string(model.records.size());
    out += ')';
    return text(out);
  });
}

// The null setters make the attributes read-only. The interpreter's descriptors point into this
// table, so it must live as long as the class.
PyGetSetDef result_getset[] = {
    {"columns", result_columns, nullptr, nullptr, nullptr},
    {"records", result_records, nullptr, nullptr, nullptr},
    {"nodes", result_nodes, nullptr, nullptr, nullptr},
    {"edges", result_edges, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- ServerStatus ----

PyObject* status_status(PyObject* self, void*) {
  return guarded([&] { return text(as_status(self)->model.status); });
}
PyObject* status_version(PyObject* self, void*) {
  return guarded([&] { return text(as_status(self)->model.version); });
}
PyObject* status_nodes(PyObject* self, void*) {
  // Not wrapped in guarded: it reads a number and makes one C call, neither of which throws a C++
  // exception.
  return PyLong_FromUnsignedLongLong(as_status(self)->model.storage.nodes);
}
PyObject* status_edges(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(as_status(self)->model.storage.edges);
}

// Gives, for example, ServerStatus(status='ok', version='1.0', nodes=3, edges=2).
PyObject* status_repr(PyObject* self) {
  return guarded([&] {
    const auto& m = as_status(self)->model;
    std::string out = "ServerStatus(status='" + m.status + "', version='" + m.version +
                      "', nodes=" + std::to_string(m.storage.nodes) + ", edges=" + std::to_string(m.storage.edges) +
                      ")";
    return text(out);
  });
}

PyGetSetDef status_getset[] = {
    {"status", status_status, nullptr, nullptr, nullptr},
    {"version", status_version, nullptr, nullptr, nullptr},
    {"nodes", status_nodes, nullptr, nullptr, nullptr},
    {"edges", status_edges, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Attributes of the classes cannot be reassigned, and without the base-type flag Python code
// cannot subclass them. The collector flag is absent too, so instances are not tracked and need no
// traverse slot.
constexpr unsigned long kTypeFlags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;

}  // namespace

// Returns a new reference, or null with the error set if the object cannot be allocated; in that
// case the model has not been moved from.
PyObject* new_query_result(sdk::models::QueryResult&& model) {
  return allocate<QueryResultObject>(query_result_type, std::move(model));
}

PyObject* new_server_status(sdk::models::ServerStatus&& model) {
  return allocate<ServerStatusObject>(server_status_type, std::move(model));
}

PyTypeObject* make_query_result_type() {
  static PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>("Query result returned from Cypher queries")},
      {Py_tp_new, reinterpret_cast<void*>(refuse_construction)},
      {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<QueryResultObject>)},
      {Py_tp_repr, reinterpret_cast<void*>(result_repr)},
      {Py_tp_getset, result_getset},
      {Py_sq_length, reinterpret_cast<void*>(result_length)},
      {0, nullptr},
  };
  // The part of the name before the dot becomes __module__ and the rest __name__, which
  // refuse_construction reports. The size must be that of the whole struct, so that the allocator
  // leaves room for the model.
  static PyType_Spec spec = {"tavrisk.QueryResult", sizeof(QueryResultObject), 0, kTypeFlags, slots};
  return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
}

PyTypeObject* make_server_status_type() {
  static PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>("Server status information")},
      {Py_tp_new, reinterpret_cast<void*>(refuse_construction)},
      {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<ServerStatusObject>)},
      {Py_tp_repr, reinterpret_cast<void*>(status_repr)},
      {Py_tp_getset, status_getset},
      {0, nullptr},
  };
  static PyType_Spec spec = {"tavrisk.ServerStatus", sizeof(ServerStatusObject), 0, kTypeFlags, slots};
  return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
}

}  // namespace tavrisk::python
