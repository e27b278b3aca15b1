// Python's builtin names, as dir(builtins) of Python 3.11 lists them: a free name among
// them has no definition in the index, so it is no reference.
#include "vantel_zorvane/utils/runtime_names.h"

namespace vantel_zorvane::utils {

const RuntimeNames& PY_BUILTINS() {
  static const RuntimeNames names = {
#include "vantel_zorvane/utils/runtime_names_py_list.inc"
  };
  return names;
}

}  // namespace vantel_zorvane::utils
