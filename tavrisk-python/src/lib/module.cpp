// The Python extension module `tavrisk`: its initialiser registers the three
// classes TavriskClient, QueryResult and ServerStatus and starts nothing else.
#include <atomic>

#include "common.h"

namespace tavrisk::python {

// Kept for the life of the process once made. raise_from_current_exception raises it, and its base
// BaseException means a plain "except Exception" does not catch it.
PyObject* fatal_error = nullptr;

PyObject* refuse_construction(PyTypeObject* type, PyObject*, PyObject*) {
  // Read from the type object, so one function serves several classes: QueryResult gives "No
  // constructor defined for QueryResult".
  PyRef name(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__name__"));
  if (!name) return nullptr;
  PyErr_Format(PyExc_TypeError, "No constructor defined for %U", name.get());
  return nullptr;
}

namespace {

std::atomic<bool> initialised{false};

// The size of -1 tells the interpreter that the module keeps its state in globals, here the class
// objects and fatal_error.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "tavrisk",
    "Python module for the Tavrisk Graph Database",
    -1,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Builds the class on first use, appends its name to __all__ and sets the
// module attribute.
bool add_class(PyObject* module, PyObject* all, const char* name, PyTypeObject*& type, PyTypeObject* (*make)()) {
  if (!type) {
    type = make();
    if (!type) return false;
  }
  PyRef item(PyUnicode_FromString(name));
  if (!item || PyList_Append(all, item.get()) < 0) return false;
  // PyModule_AddObject takes over one reference, but only on success. The extra one is for the
  // module; the global pointer keeps its own, and the failure path gives the extra one back.
  Py_INCREF(type);
  if (PyModule_AddObject(module, name, reinterpret_cast<PyObject*>(type)) < 0) {
    Py_DECREF(type);
    return false;
  }
  return true;
}

PyObject* init() {
  // exchange sets the flag and reads its old value in one step, so of two racing calls one goes
  // on. A first attempt that fails later still counts as the one allowed.
  if (initialised.exchange(true)) {
    PyErr_SetString(PyExc_ImportError, "tavrisk can only be initialised once per process");
    return nullptr;
  }
  PyRef module(PyModule_Create(&module_def));
  if (!module) return nullptr;
  if (!fatal_error) {
    fatal_error = PyErr_NewExceptionWithDoc("tavrisk.FatalError",
                                            "A native failure that the binding layer cannot recover from",
                                            PyExc_BaseException, nullptr);
    if (!fatal_error) return nullptr;
  }
  PyRef all(PyList_New(0));
  if (!all) return nullptr;
  if (!add_class(module.get(), all.get(), "TavriskClient", client_type, make_client_type) ||
      !add_class(module.get(), all.get(), "QueryResult", query_result_type, make_query_result_type) ||
      !add_class(module.get(), all.get(), "ServerStatus", server_status_type, make_server_status_type)) {
    return nullptr;
  }
  if (PyModule_AddObject(module.get(), "__all__", all.get()) < 0) return nullptr;
  // The module now owns the list, so the local reference is given up without a decrement; on the
  // failure path above it is still released at scope end.
  all.release();
  return module.release();
}

}  // namespace

}  // namespace tavrisk::python

PyMODINIT_FUNC PyInit_tavrisk(void) {
  // The interpreter calls this through a C interface, which a C++ exception must not cross.
  try {
    return tavrisk::python::init();
  } catch (...) {
    tavrisk::python::raise_from_current_exception();
    return nullptr;
  }
}
