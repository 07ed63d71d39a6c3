// Failures to Python exceptions.
#include "common.h"

namespace tavrisk::python {

// The failure reaches Python as plain text: bytes of the display text that are not valid UTF-8
// become U+FFFD rather than raising UnicodeDecodeError in place of the client's error.
void raise_client_error(const sdk::TavriskError& error) {
  const std::string text = error.to_string();
  PyRef message(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  // The failed decode has already set its own exception, which stands.
  if (!message) return;
  PyErr_SetObject(PyExc_RuntimeError, message.get());
}

namespace {

constexpr std::string_view kOutOfMemory = "out of memory";
constexpr const char* kHeapSpent =
    "out of memory: the process could not allocate more memory (the machine's memory or the process's "
    "address-space limit is used up)";
constexpr const char* kInterpreterHeapSpent =
    "out of memory: the interpreter could not allocate memory for the objects it was making";

// A MemoryError with `text`; if even that cannot be made, the interpreter's
// own MemoryError stands.
void raise_memory_error(const char* text) noexcept { PyErr_SetString(PyExc_MemoryError, text); }

}  // namespace

void raise_from_current_exception() noexcept {
  try {
    // Rethrowing lets the handlers below sort the active exception by type; with none active this
    // would end the process. bad_alloc comes first because it derives from std::exception.
    throw;
  } catch (const std::bad_alloc& e) {
    // A failure that knows which memory ran out says so; any other is the heap's.
    const std::string_view what = e.what();
    // A what() of "std::bad_alloc" lacks the prefix and gets kHeapSpent.
    raise_memory_error(what.starts_with(kOutOfMemory) ? e.what() : kHeapSpent);
  } catch (const std::exception& e) {
    PyErr_SetString(fatal_error, e.what());
  } catch (...) {
    PyErr_SetString(fatal_error, "unknown native failure");
  }
}

void explain_memory_error() noexcept {
  if (!PyErr_Occurred() || !PyErr_ExceptionMatches(PyExc_MemoryError)) return;
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // Normalising turns a bare type into an instance, so that its args can be read.
  PyErr_NormalizeException(&type, &value, &traceback);
  PyObject* args = value ? PyObject_GetAttrString(value, "args") : nullptr;
  const bool has_text = args && PyTuple_Check(args) && PyTuple_Size(args) > 0;
  Py_XDECREF(args);
  // Drops an error the args lookup may have raised, before the fetched one is restored or
  // replaced.
  PyErr_Clear();
  if (has_text) {
    PyErr_Restore(type, value, traceback);
    return;
  }
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
  raise_memory_error(kInterpreterHeapSpent);
}

}  // namespace tavrisk::python
