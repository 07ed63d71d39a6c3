// Shared pieces of the extension module: owned references, the three class
// objects, argument matching and conversion, running client work without the
// interpreter lock, and the mapping of failures to Python exceptions.
//
// Every function here is called with the interpreter lock held, except the
// callable handed to `without_gil`, which must not touch Python objects.
#pragma once

#include <Python.h>

#include <cstddef>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "tavrisk-sdk/src/embedded.h"
#include "tavrisk-sdk/src/remote.h"

namespace tavrisk::python {

// An owned reference, released at scope end.
class PyRef {
 public:
  PyRef() noexcept = default;
  explicit PyRef(PyObject* owned) noexcept : p_(owned) {}
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  PyRef(PyRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  PyRef& operator=(PyRef&& o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~PyRef() { Py_XDECREF(p_); }
  PyObject* get() const noexcept { return p_; }
  PyObject* release() noexcept { return std::exchange(p_, nullptr); }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  PyObject* p_ = nullptr;
};

// What a TavriskClient holds: the embedded database or the remote client,
// fixed by the factory that made it.
struct ClientInner {
  template <class Client, class... Args>
  explicit ClientInner(std::in_place_type_t<Client> which, Args&&... args)
      : client(which, std::forward<Args>(args)...) {}

  bool remote() const noexcept { return std::holds_alternative<sdk::RemoteClient>(client); }

  std::variant<sdk::EmbeddedClient, sdk::RemoteClient> client;
};

// The class objects, built once by the module's initialiser.
extern PyTypeObject* client_type;
extern PyTypeObject* query_result_type;
extern PyTypeObject* server_status_type;
// The binding layer's fatal-failure exception (a BaseException).
extern PyObject* fatal_error;

// The algorithm and vector methods of TavriskClient (algorithms.cpp), in
// table order, without a sentinel.
extern const PyMethodDef algorithm_methods[];
extern const std::size_t algorithm_method_count;
// The client a TavriskClient instance holds.
std::shared_ptr<ClientInner> client_inner(PyObject* self);

PyTypeObject* make_client_type();
PyTypeObject* make_query_result_type();
PyTypeObject* make_server_status_type();

// New QueryResult / ServerStatus instances that take over the models.
PyObject* new_query_result(sdk::models::QueryResult&& model);
PyObject* new_server_status(sdk::models::ServerStatus&& model);

// The shared "No constructor defined for <name>" slot.
PyObject* refuse_construction(PyTypeObject* type, PyObject* args, PyObject* kwargs);

// ---- Arguments ----

// One method's parameter list: names in order, the first `required` without
// a default. `qualname` is "TavriskClient.<method>".
struct Signature {
  const char* qualname;
  const char* const* names;
  Py_ssize_t count;
  Py_ssize_t required;
};

// Matches positional and keyword arguments (vectorcall layout) to the
// parameters: out[i] is a borrowed reference, or nullptr when omitted. Fails
// with TypeError in CPython's wording for Python functions.
bool bind_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    PyObject** out);

// A str (or subclass) as UTF-8, valid while the object lives. Any other
// object: TypeError "argument '<name>': ...". Unencodable text: the
// interpreter's own error.
bool text_argument(PyObject* obj, const char* name, std::string_view& out);

// The `params` argument: None or absent gives no values (`given` false); a
// dict with str keys and values of None, bool, int, float, str, list or dict
// becomes the values. For a remote client (`json_only`) a float that is not
// finite raises ValueError, since JSON cannot carry it.
bool params_argument(PyObject* obj, const char* name, bool json_only, sdk::QueryParams& out, bool& given);

// ---- Conversion ----

// Raises the client error as RuntimeError carrying its display text.
void raise_client_error(const sdk::TavriskError& error);

// Runs `f` with the interpreter lock released; the lock is taken back on
// every path, exceptions included.
template <class F>
auto without_gil(F&& f) -> decltype(f()) {
  struct Release {
    PyThreadState* state = PyEval_SaveThread();
    ~Release() { PyEval_RestoreThread(state); }
  } release;
  return f();
}

// Turns whatever a native call threw into a Python exception: MemoryError
// saying which memory ran out for exhausted memory, else the fatal-failure
// exception. Call inside catch.
void raise_from_current_exception() noexcept;

// A MemoryError without a text (the interpreter's own, raised when it could
// not allocate an object) is given one; any other error is left as it is.
void explain_memory_error() noexcept;

// Wraps a method body so that no C++ exception leaves it, and every
// MemoryError it raises says what ran out.
template <class F>
PyObject* guarded(F&& f) noexcept {
  PyObject* out = nullptr;
  try {
    out = f();
  } catch (...) {
    raise_from_current_exception();
    return nullptr;
  }
  if (out == nullptr) explain_memory_error();
  return out;
}

}  // namespace tavrisk::python
