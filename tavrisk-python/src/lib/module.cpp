// The Python extension module `tavrisk`. Its client classes arrive with the
// client layer; until then the module carries its docstring and version.
#include <nanobind/nanobind.h>

namespace nb = nanobind;

NB_MODULE(tavrisk, m) {
  m.doc() = "Python module for the Tavrisk Graph Database";
  m.attr("__version__") = TAVRISK_VERSION;
  m.attr("__all__") = nb::list();
}
