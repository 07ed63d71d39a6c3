// JSON values to Python objects, and failures to Python exceptions.
#include <cstdint>
#include <limits>

#include "common.h"

namespace tavrisk::python {

namespace {

PyObject* text_to_py(const std::string& s) {
  // Text that is not valid UTF-8 is shown with replacement characters rather than failing the read.
  return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
}

}  // namespace

PyObject* json_to_py(const sdk::JsonValue& value) {
  using T = sdk::JsonValue::value_t;
  switch (value.type()) {
    case T::null:
    case T::discarded:
    case T::binary:
      return Py_NewRef(Py_None);
    case T::boolean:
      return PyBool_FromLong(value.get_ref<const bool&>() ? 1 : 0);
    case T::number_unsigned: {
      const std::uint64_t v = value.get_ref<const sdk::JsonValue::number_unsigned_t&>();
      // Above the signed range a value comes back as the nearest float.
      if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return PyFloat_FromDouble(static_cast<double>(v));
      }
      return PyLong_FromLongLong(static_cast<long long>(v));
    }
    case T::number_integer:
      return PyLong_FromLongLong(value.get_ref<const sdk::JsonValue::number_integer_t&>());
    case T::number_float:
      return PyFloat_FromDouble(value.get_ref<const sdk::JsonValue::number_float_t&>());
    case T::string:
      return text_to_py(value.get_ref<const std::string&>());
    case T::array: {
      const auto& items = value.get_ref<const sdk::JsonValue::array_t&>();
      if (Py_EnterRecursiveCall(" while converting a query result")) return nullptr;
      PyRef list(PyList_New(static_cast<Py_ssize_t>(items.size())));
      if (list) {
        for (std::size_t i = 0; i < items.size(); ++i) {
          PyObject* item = json_to_py(items[i]);
          if (!item || PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item) < 0) {
            list = PyRef();
            break;
          }
        }
      }
      Py_LeaveRecursiveCall();
      return list.release();
    }
    case T::object: {
      const auto& members = value.get_ref<const sdk::JsonObject&>();
      if (Py_EnterRecursiveCall(" while converting a query result")) return nullptr;
      PyRef dict(PyDict_New());
      if (dict) {
        for (const auto& [key, member] : members) {
          PyRef k(text_to_py(key));
          PyRef v(k ? json_to_py(member) : nullptr);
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
