// The tolvane extension module: sixteen functions, each a thin shell that
// binds and converts its arguments, calls one operation of the C++ API layer
// and turns the result (or the error value) into Python objects. Written
// against the plain C API so that it builds for CPython and for PyPy's cpyext
// alike, and so that argument errors, strict bool conversion and the
// signature lines of the doc strings are exactly ours.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "vyr_api/api.hpp"
#include "vyr_core/byte_scan.hpp"

namespace {

constexpr const char kModuleDoc[] =
    "Tolvane Python module \xe2\x80\x94 quality layer for Agent Skills.\n"
    "\n"
    "Functions (every argument may be given by position or by keyword):\n"
    "  parse(source)                           -> JSON IR of the document\n"
    "  migrate_syntax(source)                  -> the source in v2 syntax (@end -> @/name)\n"
    "  import_markdown(source)                 -> JSON IR\n"
    "  import_html(source, strip_chrome=False) -> JSON IR\n"
    "  import_skill_md(source)                 -> JSON IR of the one skill block\n"
    "  export_skill_md(source)                 -> SKILL.md text\n"
    "  compile(source, format)                 -> the document in format\n"
    "  render(json_ir, format)                 -> JSON IR rendered in format\n"
    "  lint(source)                            -> JSON array (10 structural checks)\n"
    "  scan(source)                            -> JSON array (OWASP AST10 security findings)\n"
    "  infer(source, min_confidence=0.5)       -> enriched JSON IR\n"
    "  clean_html(source)                      -> JSON IR of the page's main content\n"
    "  hash_skill(source)                      -> \"sha256:\" + 64 lower-case hex digits\n"
    "  generate_keypair()                      -> (private_key_b64, public_key_b64)\n"
    "  sign_skill(source, private_key_b64)     -> Base64 Ed25519 signature\n"
    "  verify_skill(source, signature_b64, public_key_b64) -> bool\n"
    "\n"
    "Formats: html, markdown (or md), lml, lml-conservative, lml-moderate,\n"
    "lml-aggressive, lml-compact, json.\n"
    "Bad input raises ValueError (\"Parse error: ...\", \"Invalid JSON IR: ...\",\n"
    "\"Unknown format: ...\", \"No @skill block found\", ...); arguments of the\n"
    "wrong type raise TypeError. The skill functions use the first top-level\n"
    "@skill block.";

// ------------------------------------------------------------ binding

// A function's parameters: names in order; the trailing `optional` of them
// may be left out.
struct Params {
  const char* function;
  const char* const* names;
  Py_ssize_t count;
  Py_ssize_t optional;
};

// Binds positional and keyword arguments to `out` (borrowed references;
// nullptr for an optional parameter not given). Raises TypeError with the
// interpreter's usual wording and returns false on a binding error.
bool bind(const Params& p, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
  Py_ssize_t required = p.count - p.optional;
  for (Py_ssize_t i = 0; i < p.count; ++i) out[i] = nullptr;
  if (nargs > p.count) {
    PyErr_Format(PyExc_TypeError, "%s() takes %s %zd positional argument%s (%zd given)", p.function,
                 p.optional ? "at most" : "exactly", p.count, p.count == 1 ? "" : "s", nargs);
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
  Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    Py_ssize_t len = 0;
    const char* name = PyUnicode_AsUTF8AndSize(key, &len);
    if (!name) return false;
    Py_ssize_t index = -1;
    for (Py_ssize_t i = 0; i < p.count; ++i) {
      if (std::strlen(p.names[i]) == static_cast<std::size_t>(len) && std::memcmp(p.names[i], name, len) == 0) {
        index = i;
        break;
      }
    }
    if (index < 0) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%s'", p.function, name);
      return false;
    }
    if (out[index]) {
      PyErr_Format(PyExc_TypeError, "argument for %s() given by name ('%s') and position (%zd)", p.function,
                   name, index + 1);
      return false;
    }
    out[index] = args[nargs + k];
  }
  for (Py_ssize_t i = 0; i < required; ++i) {
    if (!out[i]) {
      PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zd)", p.function, p.names[i], i + 1);
      return false;
    }
  }
  return true;
}

// ------------------------------------------------------------ conversion

bool to_text(PyObject* obj, const char* name, std::string_view& out) {
  if (!PyUnicode_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "argument '%s': must be str, not %s", name, Py_TYPE(obj)->tp_name);
    return false;
  }
  Py_ssize_t len = 0;
  const char* data = PyUnicode_AsUTF8AndSize(obj, &len);  // lone surrogates raise here
  if (!data) return false;
  out = std::string_view(data, static_cast<std::size_t>(len));
  return true;
}

bool to_bool(PyObject* obj, const char* name, bool& out) {
  if (obj == Py_True || obj == Py_False) {
    out = obj == Py_True;
    return true;
  }
  PyErr_Format(PyExc_TypeError, "argument '%s': must be bool, not %s", name, Py_TYPE(obj)->tp_name);
  return false;
}

bool to_double(PyObject* obj, const char* name, double& out) {
  out = PyFloat_AsDouble(obj);
  if (out == -1.0 && PyErr_Occurred()) {
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "argument '%s': must be real number, not %s", name, Py_TYPE(obj)->tp_name);
    }
    return false;
  }
  return true;
}

// Most results are pure ASCII (JSON IR, HTML and LML of ASCII sources). On
// CPython such a str is created as an ASCII object and filled with one copy,
// which skips the decoder's per-character work; anything else, and every
// result on PyPy, goes through the UTF-8 decoder.
PyObject* to_python(const std::string& s) {
#if !defined(PYPY_VERSION)
  if (vyr_core::bytes::is_ascii(s.data(), s.data() + s.size())) {
    PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(s.size()), 127);
    if (str) std::memcpy(PyUnicode_DATA(str), s.data(), s.size());
    return str;
  }
#endif
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}
PyObject* to_python(bool b) { return PyBool_FromLong(b); }
PyObject* to_python(const std::pair<std::string, std::string>& p) {
  PyObject* first = to_python(p.first);
  if (!first) return nullptr;
  PyObject* second = to_python(p.second);
  if (!second) {
    Py_DECREF(first);
    return nullptr;
  }
  PyObject* tuple = PyTuple_New(2);
  if (!tuple) {
    Py_DECREF(first);
    Py_DECREF(second);
    return nullptr;
  }
  PyTuple_SetItem(tuple, 0, first);
  PyTuple_SetItem(tuple, 1, second);
  return tuple;
}

template <class T>
PyObject* finish(const vyr_api::ApiResult<T>& result) {
  if (result.has_value()) return to_python(*result);
  const vyr_api::Error& e = result.error();
  PyObject* type = e.kind == vyr_api::ErrorKind::NotImplemented ? PyExc_NotImplementedError : PyExc_ValueError;
  PyObject* message = to_python(e.message);
  if (!message) return nullptr;
  PyErr_SetObject(type, message);
  Py_DECREF(message);
  return nullptr;
}

// Runs an operation; no C++ exception leaves this function.
template <class F>
PyObject* guarded(F&& f) {
  try {
    return finish(f());
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_Format(PyExc_RuntimeError, "internal error: %s", e.what());
    return nullptr;
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "internal error");
    return nullptr;
  }
}

// ------------------------------------------------------------ functions

// The common shape: functions whose parameters are all str.
template <std::size_t N, class Op>
PyObject* text_function(const char* fname, const char* const (&names)[N], Op op, PyObject* const* args,
                        Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* bound[N];
  if (!bind(Params{fname, names, static_cast<Py_ssize_t>(N), 0}, args, nargs, kwnames, bound)) return nullptr;
  std::string_view text[N];
  for (std::size_t i = 0; i < N; ++i)
    if (!to_text(bound[i], names[i], text[i])) return nullptr;
  return guarded([&] {
    if constexpr (N == 1) return op(text[0]);
    else if constexpr (N == 2) return op(text[0], text[1]);
    else return op(text[0], text[1], text[2]);
  });
}

constexpr const char* const kSource[] = {"source"};

#define VYR_SOURCE_FUNCTION(fname)                                                             \
  PyObject* py_##fname(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) { \
    return text_function(#fname, kSource, [](std::string_view s) { return vyr_api::fname(s); }, args, nargs, \
                         kwnames);                                                             \
  }

VYR_SOURCE_FUNCTION(parse)
VYR_SOURCE_FUNCTION(migrate_syntax)
VYR_SOURCE_FUNCTION(import_markdown)
VYR_SOURCE_FUNCTION(import_skill_md)
VYR_SOURCE_FUNCTION(export_skill_md)
VYR_SOURCE_FUNCTION(lint)
VYR_SOURCE_FUNCTION(scan)
VYR_SOURCE_FUNCTION(clean_html)
VYR_SOURCE_FUNCTION(hash_skill)

PyObject* py_compile(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* const names[] = {"source", "format"};
  return text_function("compile", names, [](std::string_view s, std::string_view f) { return vyr_api::compile(s, f); },
                       args, nargs, kwnames);
}

PyObject* py_render(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* const names[] = {"json_ir", "format"};
  return text_function("render", names, [](std::string_view s, std::string_view f) { return vyr_api::render(s, f); },
                       args, nargs, kwnames);
}

PyObject* py_sign_skill(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* const names[] = {"source", "private_key_b64"};
  return text_function("sign_skill", names,
                       [](std::string_view s, std::string_view k) { return vyr_api::sign_skill(s, k); }, args, nargs,
                       kwnames);
}

PyObject* py_verify_skill(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* const names[] = {"source", "signature_b64", "public_key_b64"};
  return text_function(
      "verify_skill", names,
      [](std::string_view s, std::string_view sig, std::string_view pub) { return vyr_api::verify_skill(s, sig, pub); },
      args, nargs, kwnames);
}

PyObject* py_import_html(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"source", "strip_chrome"};
  PyObject* bound[2];
  if (!bind(Params{"import_html", names, 2, 1}, args, nargs, kwnames, bound)) return nullptr;
  std::string_view source;
  bool strip = false;
  if (!to_text(bound[0], names[0], source)) return nullptr;
  if (bound[1] && !to_bool(bound[1], names[1], strip)) return nullptr;
  return guarded([&] { return vyr_api::import_html(source, strip); });
}

PyObject* py_infer(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"source", "min_confidence"};
  PyObject* bound[2];
  if (!bind(Params{"infer", names, 2, 1}, args, nargs, kwnames, bound)) return nullptr;
  std::string_view source;
  double min_confidence = 0.5;
  if (!to_text(bound[0], names[0], source)) return nullptr;
  if (bound[1] && !to_double(bound[1], names[1], min_confidence)) return nullptr;
  return guarded([&] { return vyr_api::infer(source, min_confidence); });
}

PyObject* py_generate_keypair(PyObject*, PyObject*) {
  return guarded([] { return vyr_api::generate_keypair(); });
}

#define FAST(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(f))
constexpr int kFastKw = METH_FASTCALL | METH_KEYWORDS;

// In the order of the module's __all__.
PyMethodDef kFunctions[] = {
    {"parse", FAST(py_parse), kFastKw,
     "parse(source)\n--\n\nParse an VYR document and return JSON IR."},
    {"migrate_syntax", FAST(py_migrate_syntax), kFastKw,
     "migrate_syntax(source)\n--\n\nMigrate legacy VYR v1 syntax (`@end`) to v2 (`@/name`).\nIdempotent on v2 input."},
    {"import_markdown", FAST(py_import_markdown), kFastKw,
     "import_markdown(source)\n--\n\nImport a Markdown string into VYR JSON IR."},
    {"import_html", FAST(py_import_html), kFastKw,
     "import_html(source, strip_chrome=False)\n--\n\nImport HTML into VYR JSON IR."},
    {"import_skill_md", FAST(py_import_skill_md), kFastKw,
     "import_skill_md(source)\n--\n\nImport a SKILL.md file and return the skill block as JSON IR."},
    {"export_skill_md", FAST(py_export_skill_md), kFastKw,
     "export_skill_md(source)\n--\n\nExport an VYR skill to SKILL.md Markdown format."},
    {"compile", FAST(py_compile), kFastKw,
     "compile(source, format)\n--\n\nCompile an VYR document to a target format.\n"
     "Formats: \"html\", \"markdown\", \"lml\", \"lml-aggressive\", \"lml-compact\",\n"
     "         \"lml-conservative\", \"lml-moderate\", \"json\""},
    {"render", FAST(py_render), kFastKw,
     "render(json_ir, format)\n--\n\nRender an VYR JSON IR string to a target output format.\n"
     "Use this when you have JSON IR from `import_html`/`import_markdown`/etc."},
    {"lint", FAST(py_lint), kFastKw,
     "lint(source)\n--\n\nLint an VYR document (10 structural checks). Returns JSON array of lint results."},
    {"scan", FAST(py_scan), kFastKw,
     "scan(source)\n--\n\nSecurity scan an VYR document (OWASP AST10 aligned). Returns JSON array of findings."},
    {"infer", FAST(py_infer), kFastKw,
     "infer(source, min_confidence=0.5)\n--\n\nRun semantic inference on an VYR document (pattern-based).\n"
     "Returns the enriched JSON IR with inferred semantic types."},
    {"clean_html", FAST(py_clean_html), kFastKw,
     "clean_html(source)\n--\n\nClean HTML by stripping chrome (nav, header, footer, scripts, styles)\n"
     "and importing to VYR JSON IR. Equivalent to `vyr import --strip-chrome`."},
    {"hash_skill", FAST(py_hash_skill), kFastKw,
     "hash_skill(source)\n--\n\nCompute the SHA-256 content hash of a skill."},
    {"generate_keypair", py_generate_keypair, METH_NOARGS,
     "generate_keypair()\n--\n\nGenerate an Ed25519 keypair. Returns (private_key_base64, public_key_base64)."},
    {"sign_skill", FAST(py_sign_skill), kFastKw,
     "sign_skill(source, private_key_b64)\n--\n\nSign a skill with an Ed25519 private key. Returns base64 signature."},
    {"verify_skill", FAST(py_verify_skill), kFastKw,
     "verify_skill(source, signature_b64, public_key_b64)\n--\n\nVerify a skill's Ed25519 signature. Returns True if "
     "valid."},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "tolvane", kModuleDoc, -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_tolvane(void) {
  PyObject* module = PyModule_Create(&kModule);
  if (!module) return nullptr;
  PyObject* all = PyList_New(0);
  PyObject* module_name = PyUnicode_FromString("tolvane");
  if (!all || !module_name) goto fail;
  for (PyMethodDef& def : kFunctions) {
    PyObject* fn = PyCFunction_NewEx(&def, nullptr, module_name);
    if (!fn) goto fail;
    int rc = PyObject_SetAttrString(module, def.ml_name, fn);
    Py_DECREF(fn);
    if (rc < 0) goto fail;
    PyObject* name = PyUnicode_FromString(def.ml_name);
    if (!name) goto fail;
    rc = PyList_Append(all, name);
    Py_DECREF(name);
    if (rc < 0) goto fail;
  }
  if (PyObject_SetAttrString(module, "__all__", all) < 0) goto fail;
  Py_DECREF(all);
  Py_DECREF(module_name);
  return module;
fail:
  Py_XDECREF(all);
  Py_XDECREF(module_name);
  Py_DECREF(module);
  return nullptr;
}
