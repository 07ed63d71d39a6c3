// Failures to Python exceptions.
#include "common.h"

namespace tavrisk::python {

void raise_client_error(const sdk::TavriskError& error) {
  const std::string text = error.to_string();
  PyRef message(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  if (!message) return;
  PyErr_SetObject(PyExc_RuntimeError, message.get());
}

void raise_from_current_exception() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(fatal_error, e.what());
  } catch (...) {
    PyErr_SetString(fatal_error, "unknown native failure");
  }
}

}  // namespace tavrisk::python
