// Argument matching and conversion for the module's methods.
#include <cstdint>
#include <string>
#include <vector>

#include "base/stack_guard.h"
#include "common.h"

namespace tavrisk::python {

namespace {

// The type's name for messages.
std::string type_name(PyObject* obj) {
  PyRef name(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__name__"));
  if (name) {
    Py_ssize_t size = 0;
    if (const char* text = PyUnicode_AsUTF8AndSize(name.get(), &size)) return std::string(text, size);
  }
  PyErr_Clear();
  return "object";
}

void raise_type_error(const std::string& text) { PyErr_SetString(PyExc_TypeError, text.c_str()); }

std::string quoted(const char* name) { return std::string("'") + name + "'"; }

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'": the way CPython lists names.
std::string name_list(const std::vector<const char*>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() > 2 ? (i + 1 == names.size() ? ", and " : ", ") : " and ";
    out += quoted(names[i]);
  }
  return out;
}

constexpr int kMaxParamDepth = 200;

bool to_property(PyObject* obj, const char* arg, PyObject* param_name, int depth, graph::PropertyValue& out);

bool dict_to_map(PyObject* dict, const char* arg, int depth, graph::PropertyValue::Map& out) {
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  // One allocation for the table instead of one per growth step: parameter
  // rows are many small dicts.
  if (const Py_ssize_t n = PyDict_Size(dict); n > 0) out.reserve(out.size() + static_cast<std::size_t>(n));
  // A dict's keys of the exact str type are distinct, and so are their
  // UTF-8 texts: a map filled from one dict alone takes each such key
  // without looking for it first. (A str subclass may call two equal texts
  // different keys.)
  const bool fresh = out.empty();
  while (PyDict_Next(dict, &pos, &key, &value)) {
    if (Py_TYPE(key) != &PyUnicode_Type && !PyUnicode_Check(key)) {
      raise_type_error(std::string("argument '") + arg + "': keys must be str, not '" + type_name(key) + "'");
      return false;
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(key, &size);
    if (!text) return false;
    // Converted in its entry, which to_property overwrites whole: a row's
    // values are not moved a second time.
    const std::string_view name(text, static_cast<std::size_t>(size));
    graph::PropertyValue& entry = fresh && Py_TYPE(key) == &PyUnicode_Type ? out.emplace_new(name)
                                                                              : out.try_emplace(name).first->second;
    if (!to_property(value, arg, key, depth + 1, entry)) return false;
  }
  return true;
}

bool to_property(PyObject* obj, const char* arg, PyObject* param_name, int depth, graph::PropertyValue& out) {
  if (base::stack_exhausted()) {
    PyErr_Format(PyExc_ValueError, "argument '%s': values nested too deeply for this thread's stack", arg);
    return false;
  }
  if (depth > kMaxParamDepth) {
    PyErr_Format(PyExc_ValueError, "argument '%s': values nested more than %d levels deep", arg, kMaxParamDepth);
    return false;
  }
  if (obj == Py_None) {
    out = graph::PropertyValue::null();
    return true;
  }
  // The exact built-in types are tested first: under the stable ABI each
  // PyXxx_Check is a call into the interpreter, and parameter lists hold
  // millions of plain ints and strs. (bool is an int, but cannot be
  // subclassed, so its test is a compare.)
  PyTypeObject* const type = Py_TYPE(obj);
  if (PyBool_Check(obj)) {
    out = graph::PropertyValue::boolean(obj == Py_True);
    return true;
  }
  if (type == &PyLong_Type || (type != &PyUnicode_Type && PyLong_Check(obj))) {
    const long long v = PyLong_AsLongLong(obj);
    if (v == -1 && PyErr_Occurred()) return false;  // OverflowError, unchanged
    out = graph::PropertyValue::integer(v);
    return true;
  }
  if (type == &PyUnicode_Type || PyUnicode_Check(obj)) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(obj, &size);
    if (!text) return false;
    out = graph::PropertyValue::string(std::string_view(text, size));
    return true;
  }
  if (type == &PyFloat_Type || PyFloat_Check(obj)) {
    out = graph::PropertyValue::floating(PyFloat_AsDouble(obj));
    return true;
  }
  if (type == &PyList_Type || PyList_Check(obj)) {
    graph::PropertyValue::Array items;
    const Py_ssize_t n = PyList_Size(obj);
    items.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      // No Python code runs while parameters convert, so the list cannot
      // change under the borrowed item.
      PyObject* item = PyList_GetItem(obj, i);
      if (!item) return false;
      graph::PropertyValue converted;
      if (!to_property(item, arg, param_name, depth + 1, converted)) return false;
      items.push_back(std::move(converted));
    }
    out = graph::PropertyValue::array(std::move(items));
    return true;
  }
  if (type == &PyDict_Type || PyDict_Check(obj)) {
    graph::PropertyValue::Map map;
    if (!dict_to_map(obj, arg, depth, map)) return false;
    out = graph::PropertyValue::map(std::move(map));
    return true;
  }
  PyErr_Format(PyExc_TypeError,
               "argument '%s': parameter %R has a value of type '%s'; expected None, bool, int, float, str, list "
               "or dict",
               arg, param_name, type_name(obj).c_str());
  return false;
}

}  // namespace

bool bind_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    PyObject** out) {
  if (nargs > sig.count) {
    std::string text = std::string(sig.qualname) + "() takes ";
    if (sig.required == sig.count) {
      text += std::to_string(sig.count) + (sig.count == 1 ? " positional argument" : " positional arguments");
    } else {
      text += "from " + std::to_string(sig.required) + " to " + std::to_string(sig.count) + " positional arguments";
    }
    text += " but " + std::to_string(nargs) + (nargs == 1 ? " was given" : " were given");
    raise_type_error(text);
    return false;
  }
  for (Py_ssize_t i = 0; i < sig.count; ++i) out[i] = i < nargs ? args[i] : nullptr;

  const Py_ssize_t nkw = kwnames ? PyTuple_Size(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GetItem(kwnames, k);
    if (!key) return false;
    Py_ssize_t slot = -1;
    for (Py_ssize_t i = 0; i < sig.count; ++i) {
      if (PyUnicode_CompareWithASCIIString(key, sig.names[i]) == 0) {
        slot = i;
        break;
      }
    }
    if (slot < 0) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", sig.qualname, key);
      return false;
    }
    if (out[slot]) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", sig.qualname, sig.names[slot]);
      return false;
    }
    out[slot] = args[nargs + k];
  }

  std::vector<const char*> missing;
  for (Py_ssize_t i = 0; i < sig.required; ++i) {
    if (!out[i]) missing.push_back(sig.names[i]);
  }
  if (!missing.empty()) {
    std::string text = std::string(sig.qualname) + "() missing " + std::to_string(missing.size()) + " required " +
                       (missing.size() == 1 ? "positional argument: " : "positional arguments: ") +
                       name_list(missing);
    raise_type_error(text);
    return false;
  }
  return true;
}

bool text_argument(PyObject* obj, const char* name, std::string_view& out) {
  if (!PyUnicode_Check(obj)) {
    raise_type_error(std::string("argument '") + name + "': expected str, got '" + type_name(obj) + "'");
    return false;
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(obj, &size);
  if (!text) return false;  // the encoding error, unchanged
  out = std::string_view(text, static_cast<std::size_t>(size));
  return true;
}

bool params_argument(PyObject* obj, const char* name, bool json_only, sdk::QueryParams& out, bool& given) {
  given = obj && obj != Py_None;
  if (!given) return true;
  if (!PyDict_Check(obj)) {
    raise_type_error(std::string("argument '") + name + "': expected dict or None, got '" + type_name(obj) + "'");
    return false;
  }
  if (!dict_to_map(obj, name, 0, out)) return false;
  if (json_only) {
    if (auto bad = sdk::non_finite_parameter(out)) {
      PyRef key(PyUnicode_FromStringAndSize(bad->data(), static_cast<Py_ssize_t>(bad->size())));
      if (!key) return false;
      PyErr_Format(PyExc_ValueError,
                   "argument '%s': parameter %R holds a float that is not finite, which JSON cannot carry", name,
                   key.get());
      return false;
    }
  }
  return true;
}

}  // namespace tavrisk::python
