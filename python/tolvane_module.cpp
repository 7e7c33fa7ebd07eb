// The tolvane extension module: sixteen functions, each a thin shell that
// binds and converts its arguments, calls one operation of the C++ API layer
// and turns the result (or the error value) into Python objects. Written
// against the plain C API so that it builds for CPython and for PyPy's cpyext
// alike, and so that argument errors, strict bool conversion and the
// signature lines of the doc strings are exactly ours.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vyr_api/api.hpp"
#include "vyr_core/arena.hpp"
#include "vyr_core/byte_scan.hpp"

namespace {

// Becomes the module's __doc__ through kModule. It is plain text for help() and is not built from
// kFunctions, so a function added to, renamed in or dropped from the table must be changed here by
// hand as well.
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
    "Beyond the sixteen:\n"
    "  scan_skill(files) -> findings JSON of a whole skill {path: text or bytes}\n"
    "  extract(source, *, include_comments=False, include_tables=True, include_images=True, include_links=True, "
    "favor='balanced', base_url=None) -> JSON IR of a page's main content, with metadata\n"
    "  hash_bundle(files, links=None) -> \"sha256:\" fingerprint of a skill folder\n"
    "  sign_bundle(files, private_key_b64, links=None, comment=None) -> text of its SKILL.sig file\n"
    "  verify_bundle(files, signature, public_key_b64, links=None) -> bool\n"
    "  bundle_manifest(files, links=None) -> the folder's canonical manifest text\n"
    "  bundle_report(files, signature, public_key_b64=None, links=None) -> JSON naming every difference\n"
    "  bundle_excluded(paths, ignore_text='') -> [bool]: which paths a manifest leaves out\n"
    "  scan_locations(source, kind='vyr') -> scan() findings with line, column, end and snippet in the source\n"
    "  rules() -> JSON of every rule any analysis reports: id, family, name, category, title, help, severity\n"
    "  skill_rules() -> the same as rules(), its former name\n"
    "  lint_skill(files, folder=None, complete=None) -> findings JSON of the skill format checks\n"
    "  lint_findings(source, path='') -> lint() failures as findings JSON, placed in the source\n"
    "  import_to(source, kind, format, strip_chrome=False) -> a page, Markdown or SKILL.md in format\n"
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
  // Name written before "()" in every TypeError that bind raises.
  const char* function;
  // Parameter names in positional order; keywords are matched against these byte for byte, so this
  // array sets both the order and the keyword spelling.
  const char* const* names;
  // Length of `names`, and the number of slots the caller's `out` array must have.
  Py_ssize_t count;
  // How many trailing parameters may be left out; required = count - optional, so it must not
  // exceed count.
  Py_ssize_t optional;
};

// Binds positional and keyword arguments to `out` (borrowed references;
// nullptr for an optional parameter not given). Raises TypeError with the
// interpreter's usual wording and returns false on a binding error.
bool bind(const Params& p, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
  // Example: import_html has count 2 and optional 1, so only "source" (index 0) must be given.
  Py_ssize_t required = p.count - p.optional;
  // Every slot starts as nullptr so that nullptr later means "not given"; both the duplicate check
  // and the required check depend on this.
  for (Py_ssize_t i = 0; i < p.count; ++i) out[i] = nullptr;
  // Example: compile("a", "html", "x") gives "compile() takes exactly 2 positional arguments (3
  // given)"; a function with optional parameters says "at most" instead.
  if (nargs > p.count) {
    PyErr_Format(PyExc_TypeError, "%s() takes %s %zd positional argument%s (%zd given)", p.function,
                 p.optional ? "at most" : "exactly", p.count, p.count == 1 ? "" : "s", nargs);
    return false;
  }
  // Positional values fill the first nargs slots in order; the references stay borrowed from the
  // caller.
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
  // Vectorcall convention: keyword values follow the positional ones in `args`, their names are in
  // the `kwnames` tuple, and `kwnames` is null when there are no keywords.
  Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    Py_ssize_t len = 0;
    // A null return leaves the conversion's exception set, and it is passed on unchanged.
    const char* name = PyUnicode_AsUTF8AndSize(key, &len);
    if (!name) return false;
    Py_ssize_t index = -1;
    // Linear search, since the lists hold at most seven names. Comparing lengths first makes the
    // match exact, so a keyword that is only a prefix of a name is refused.
    for (Py_ssize_t i = 0; i < p.count; ++i) {
      if (std::strlen(p.names[i]) == static_cast<std::size_t>(len) && std::memcmp(p.names[i], name, len) == 0) {
        index = i;
        break;
      }
    }
    // An unknown keyword is refused rather than ignored, in the interpreter's own wording.
    if (index < 0) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%s'", p.function, name);
      return false;
    }
    // The slot is already filled by a positional value. Example: compile("x", source="y") finds
    // index 0 taken and reports position 1.
    if (out[index]) {
      PyErr_Format(PyExc_TypeError, "argument for %s() given by name ('%s') and position (%zd)", p.function, name,
                   index + 1);
      return false;
    }
    // The value for kwnames[k] sits at args[nargs + k].
    out[index] = args[nargs + k];
  }
  // Only the leading required slots are checked. Optional ones stay nullptr, and every caller
  // tests bound[i] before converting it, so its own default stays in place.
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
  // Only str is accepted; bytes and other types get a TypeError naming the parameter instead of
  // being decoded.
  if (!PyUnicode_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "argument '%s': must be str, not %s", name, Py_TYPE(obj)->tp_name);
    return false;
  }
  Py_ssize_t len = 0;
  // `out` borrows the str's own UTF-8 buffer, which lasts as long as the str, so the view must not
  // outlive the argument that holds it.
  const char* data = PyUnicode_AsUTF8AndSize(obj, &len);  // lone surrogates raise here
  // The encoding error already set is passed on; no TypeError replaces it.
  if (!data) return false;
  out = std::string_view(data, static_cast<std::size_t>(len));
  return true;
}

// Strict conversion: only the True and False singletons are accepted.
bool to_bool(PyObject* obj, const char* name, bool& out) {
  // 0, 1, None or any object with __bool__ falls through to the TypeError, so import_html(s, 1) is
  // refused.
  if (obj == Py_True || obj == Py_False) {
    out = obj == Py_True;
    return true;
  }
  PyErr_Format(PyExc_TypeError, "argument '%s': must be bool, not %s", name, Py_TYPE(obj)->tp_name);
  return false;
}

// Accepts whatever PyFloat_AsDouble accepts, such as float, int or an object with __float__. No
// range check is made, so NaN, -0.5 or 1.5 reach the operation as given.
bool to_double(PyObject* obj, const char* name, double& out) {
  out = PyFloat_AsDouble(obj);
  // -1.0 is also an ordinary result, so only a pending exception marks a failure.
  if (out == -1.0 && PyErr_Occurred()) {
    // Only a TypeError is reworded to name the parameter; other errors, such as OverflowError for
    // an int too large for a double, pass through as raised.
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
  // is_ascii scans the whole result; only an all-ASCII string takes this shortcut.
  if (vyr_core::bytes::is_ascii(s.data(), s.data() + s.size())) {
    // Maximum character 127 asks for a compact ASCII string, one byte per character, so copying
    // s.size() bytes fills it exactly. On failure the null return carries MemoryError up to
    // finish.
    PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(s.size()), 127);
    if (str) std::memcpy(PyUnicode_DATA(str), s.data(), s.size());
    return str;
  }
#endif
  // A non-ASCII result goes through the strict UTF-8 decoder, which raises instead of returning a
  // str if the bytes are not valid UTF-8.
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}
// Result form for verify_skill and verify_bundle.
PyObject* to_python(bool b) { return PyBool_FromLong(b); }
// Result form for generate_keypair: a 2-tuple of str in the pair's order.
PyObject* to_python(const std::pair<std::string, std::string>& p) {
  PyObject* first = to_python(p.first);
  if (!first) return nullptr;
  PyObject* second = to_python(p.second);
  // Each failure releases the objects already made, so an error path leaves no reference behind.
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
  // PyTuple_SetItem steals both references, so first and second are not released here; the tuple
  // now owns them.
  PyTuple_SetItem(tuple, 0, first);
  PyTuple_SetItem(tuple, 1, second);
  return tuple;
}

// Declared before finish because unqualified lookup inside the template only sees overloads
// declared ahead of it. Argument-dependent lookup for std::vector searches std, not this
// namespace, so bundle_excluded results would not find the definition further down.
PyObject* to_python(const std::vector<bool>& flags);

// Turns an ApiResult into the Python return value: the converted value on success, otherwise
// nullptr with ValueError set. Every failure path returns nullptr with an exception set.
template <class T>
PyObject* finish(const vyr_api::ApiResult<T>& result) {
  if (result.has_value()) return to_python(*result);
  const vyr_api::Error& e = result.error();
  // The message is converted first; if that fails, its own MemoryError or decode error is raised
  // instead of ValueError.
  PyObject* message = to_python(e.message);
  if (!message) return nullptr;
  // Without a place the message becomes the exception value. PyErr_SetObject does not steal it, so
  // this reference is still released.
  if (!e.place) {
    PyErr_SetObject(PyExc_ValueError, message);
    Py_DECREF(message);
    return nullptr;
  }
  // An error with a place carries it as data: the exception's `offset`
  // (UTF-8 bytes), `line` and `column`, so no caller reads them back out of
  // the message.
  PyObject* error = PyObject_CallFunctionObjArgs(PyExc_ValueError, message, nullptr);
  Py_DECREF(message);
  if (!error) return nullptr;
  const vyr_api::Error::Place& p = *e.place;
  // Sizes become Python ints through PyLong_FromSize_t, so a large offset is not cut short.
  const std::pair<const char*, std::size_t> attrs[] = {{"offset", p.offset}, {"line", p.line}, {"column", p.column}};
  for (const auto& [name, value] : attrs) {
    PyObject* v = PyLong_FromSize_t(value);
    // Py_XDECREF because v is null when PyLong_FromSize_t itself failed; the exception being built
    // is dropped and the conversion error is raised instead.
    if (!v || PyObject_SetAttrString(error, name, v) < 0) {
      Py_XDECREF(v);
      Py_DECREF(error);
      return nullptr;
    }
    Py_DECREF(v);
  }
  // Raises the prepared instance with its offset, line and column attributes set.
  PyErr_SetObject(PyExc_ValueError, error);
  Py_DECREF(error);
  return nullptr;
}

// Lets other Python threads run while this one is in C++ code. Between
// construction and destruction no Python object may be touched, nor any
// Python API called: only plain C++ data and string_views into the
// arguments' UTF-8 buffers. Those buffers stay valid because the caller
// holds a reference to every argument for the whole call, and both CPython
// and PyPy's cpyext keep the UTF-8 form of a str for the str's lifetime
// (cpyext in memory of its own that its collector never moves).
class ReleaseGil {
 public:
  // PyEval_SaveThread drops the lock and returns this thread's state, which the destructor hands
  // back. The lock is retaken even when the scope is left by an exception.
  ReleaseGil() : state_(PyEval_SaveThread()) {}
  ~ReleaseGil() { PyEval_RestoreThread(state_); }
  // Not copyable, so the saved state is restored exactly once.
  ReleaseGil(const ReleaseGil&) = delete;
  ReleaseGil& operator=(const ReleaseGil&) = delete;

 private:
  // Valid only between construction and destruction; it is the token PyEval_RestoreThread needs.
  PyThreadState* state_;
};

// Runs an operation with the interpreter lock released, then builds the
// Python result (or raises) with it held again; no C++ exception leaves this
// function. Every function of the module goes through here: a function added
// to the method table gets the same by wrapping its C++ call in
// `guarded([&] { return vyr_api::op(...); })` after its arguments are read.
template <class F>
PyObject* guarded(F&& f) {
  using R = decltype(f());
  // Records how f ended. No Python error may be raised while the lock is released, so the outcome
  // is kept and dispatched once it is held again.
  enum class Failure { None, NoMemory, Exception, Unknown };
  // std::optional, so R need not be default-constructible; it stays empty whenever f throws.
  std::optional<R> result;
  Failure failure = Failure::None;
  // e.what() points into the exception object, which is gone once its catch block ends, so the
  // text is copied here. snprintf cuts it to 255 bytes.
  char what[256] = "";
  {
    // The lock is released only for this block. The closing brace takes it back before any PyErr_*
    // call below.
    ReleaseGil unlocked;
    try {
      // f runs without the lock: it may use only C++ data and the views read before this call (see
      // ReleaseGil).
      result.emplace(f());
    } catch (const std::bad_alloc&) {
      failure = Failure::NoMemory;
    } catch (const std::exception& e) {
      failure = Failure::Exception;
      std::snprintf(what, sizeof what, "%s", e.what());
    } catch (...) {
      failure = Failure::Unknown;
    }
  }
  switch (failure) {
    case Failure::None:
      break;
    case Failure::NoMemory:
      // PyErr_NoMemory sets MemoryError and returns nullptr, which is the value this function
      // returns.
      return PyErr_NoMemory();
    case Failure::Exception:
      // Any std::exception, including ones from the C++ API layer, is turned into RuntimeError
      // with its what() text.
      PyErr_Format(PyExc_RuntimeError, "internal error: %s", what);
      return nullptr;
    case Failure::Unknown:
      PyErr_SetString(PyExc_RuntimeError, "internal error");
      return nullptr;
  }
  // finish and keep_spare_string may throw bad_alloc; catching it here turns it into MemoryError,
  // so no C++ exception crosses into the interpreter.
  try {
    // Runs with the lock held, since it builds Python objects.
    PyObject* obj = finish(*result);
    // The string is copied out: its memory serves the next call's output.
    if constexpr (std::is_same_v<R, vyr_api::ApiResult<std::string>>)
      if (result->has_value()) vyr_core::keep_spare_string(std::move(**result));
    // Returns the new reference, or nullptr with the exception that finish set.
    return obj;
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
}

// ------------------------------------------------------------ functions

// The common shape: functions whose parameters are all str.
template <std::size_t N, class Op>
PyObject* text_function(const char* fname, const char* const (&names)[N], Op op, PyObject* const* args,
                        Py_ssize_t nargs, PyObject* kwnames) {
  // One borrowed reference per parameter. Optional is 0, so bind has made sure every slot is
  // filled.
  PyObject* bound[N];
  if (!bind(Params{fname, names, static_cast<Py_ssize_t>(N), 0}, args, nargs, kwnames, bound)) return nullptr;
  // All arguments are converted while the lock is still held; the views point into the arguments,
  // which the caller keeps alive for the whole call.
  std::string_view text[N];
  // The first argument that fails conversion returns with its TypeError, and the later ones are
  // not looked at.
  for (std::size_t i = 0; i < N; ++i)
    if (!to_text(bound[i], names[i], text[i])) return nullptr;
  // The if-constexpr chain spells out arities one, two and three; each `op` lambda takes exactly N
  // string_views.
  return guarded([&] {
    if constexpr (N == 1)
      return op(text[0]);
    else if constexpr (N == 2)
      return op(text[0], text[1]);
    else
      return op(text[0], text[1], text[2]);
  });
}

// The one-parameter list shared by every function that VYR_SOURCE_FUNCTION generates.
constexpr const char* const kSource[] = {"source"};

// Defines py_<fname>, which binds one str "source" and calls vyr_api::<fname>. #fname is the name
// in its error messages, so the Python name, the C++ operation and the wrapper all match.
#define VYR_SOURCE_FUNCTION(fname)                                                                    \
  PyObject* py_##fname(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {       \
    return text_function(                                                                             \
        #fname, kSource, [](std::string_view s) { return vyr_api::fname(s); }, args, nargs, kwnames); \
  }

// Each expansion defines a wrapper that kFunctions below registers under the same name.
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
  // The order and spelling of these names make both compile(s, "html") and compile(format="html",
  // source=s) work.
  static constexpr const char* const names[] = {"source", "format"};
  return text_function(
      "compile", names, [](std::string_view s, std::string_view f) { return vyr_api::compile(s, f); }, args, nargs,
      kwnames);
}

// The first parameter is named json_ir because it takes JSON IR text, not VYR source; keywords
// must use this name.
PyObject* py_render(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* const names[] = {"json_ir", "format"};
  return text_function(
      "render", names, [](std::string_view s, std::string_view f) { return vyr_api::render(s, f); }, args, nargs,
      kwnames);
}

// Both arguments are str and required; the key text is passed to sign_skill as given.
PyObject* py_sign_skill(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* const names[] = {"source", "private_key_b64"};
  return text_function(
      "sign_skill", names, [](std::string_view s, std::string_view k) { return vyr_api::sign_skill(s, k); }, args,
      nargs, kwnames);
}

// Three required str parameters; the bool result becomes True or False through to_python(bool).
PyObject* py_verify_skill(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* const names[] = {"source", "signature_b64", "public_key_b64"};
  return text_function(
      "verify_skill", names,
      [](std::string_view s, std::string_view sig, std::string_view pub) { return vyr_api::verify_skill(s, sig, pub); },
      args, nargs, kwnames);
}

// strip_chrome is optional (count 2, optional 1) and stays false when not given. When given, it
// must be True or False exactly.
PyObject* py_import_html(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"source", "strip_chrome"};
  PyObject* bound[2];
  if (!bind(Params{"import_html", names, 2, 1}, args, nargs, kwnames, bound)) return nullptr;
  std::string_view source;
  bool strip = false;
  if (!to_text(bound[0], names[0], source)) return nullptr;
  // A null slot means strip_chrome was not given, so the default stays.
  if (bound[1] && !to_bool(bound[1], names[1], strip)) return nullptr;
  return guarded([&] { return vyr_api::import_html(source, strip); });
}

// Three required str parameters and an optional strict bool. kind and format are checked by the
// C++ operation, not here.
PyObject* py_import_to(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"source", "kind", "format", "strip_chrome"};
  PyObject* bound[4];
  if (!bind(Params{"import_to", names, 4, 1}, args, nargs, kwnames, bound)) return nullptr;
  std::string_view source, kind, format;
  bool strip = false;
  // Short-circuits, so only the first bad argument is reported.
  if (!to_text(bound[0], names[0], source) || !to_text(bound[1], names[1], kind) ||
      !to_text(bound[2], names[2], format))
    return nullptr;
  if (bound[3] && !to_bool(bound[3], names[3], strip)) return nullptr;
  return guarded([&] { return vyr_api::import_to(source, kind, format, strip); });
}

// min_confidence is optional and keeps 0.5 when not given.
PyObject* py_infer(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"source", "min_confidence"};
  PyObject* bound[2];
  if (!bind(Params{"infer", names, 2, 1}, args, nargs, kwnames, bound)) return nullptr;
  std::string_view source;
  double min_confidence = 0.5;
  if (!to_text(bound[0], names[0], source)) return nullptr;
  // A given value must be a real number; its range is not checked here.
  if (bound[1] && !to_double(bound[1], names[1], min_confidence)) return nullptr;
  return guarded([&] { return vyr_api::infer(source, min_confidence); });
}

// METH_NOARGS signature, whose second parameter is always null. It still goes through guarded, so
// C++ errors come out the same way as for the other functions.
PyObject* py_generate_keypair(PyObject*, PyObject*) {
  return guarded([] { return vyr_api::generate_keypair(); });
}

// Registered twice in kFunctions, under "rules" and "skill_rules".
PyObject* py_rules(PyObject*, PyObject*) {
  return guarded([] { return vyr_api::rules(); });
}

// A skill given as a mapping of relative path (str) to contents (str or
// bytes), for scan_skill and lint_skill. The pairs are taken from the
// mapping's items(), which the caller keeps (and releases) while the views
// in `files` are used.
bool skill_files(PyObject* obj, PyObject*& items, std::vector<std::pair<std::string_view, std::string_view>>& files) {
  // Set to null first, so the caller's Py_XDECREF holds on every early return.
  items = nullptr;
  // str, bytes, list and tuple all pass PyMapping_Check because they support indexing, so they are
  // refused by name; a list of (path, contents) pairs is rejected here.
  if (!PyMapping_Check(obj) || PyUnicode_Check(obj) || PyBytes_Check(obj) || PyList_Check(obj) || PyTuple_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "argument 'files': must be a mapping of str to str or bytes, not %s",
                 Py_TYPE(obj)->tp_name);
    return false;
  }
  // A new list of pairs. The views put into `files` borrow from its keys and values, so the caller
  // must keep `items` until the operation has finished.
  items = PyMapping_Items(obj);
  if (!items) return false;
  // -1 with an exception set if items() did not give a list.
  const Py_ssize_t n = PyList_Size(items);
  if (n < 0) return false;
  for (Py_ssize_t i = 0; i < n; ++i) {
    // Borrowed from `items`, which keeps it alive.
    PyObject* item = PyList_GetItem(items, i);  // borrowed
    // items() of a user mapping can give anything, so each entry is checked to be a 2-tuple before
    // it is taken apart.
    if (!item || !PyTuple_Check(item) || PyTuple_Size(item) != 2) {
      PyErr_SetString(PyExc_TypeError, "argument 'files': items() must give (path, contents) pairs");
      return false;
    }
    PyObject* key = PyTuple_GetItem(item, 0);
    PyObject* value = PyTuple_GetItem(item, 1);
    std::string_view path, data;
    // Checked before to_text so that the message speaks of paths; to_text then borrows the key's
    // UTF-8.
    if (!PyUnicode_Check(key)) {
      PyErr_Format(PyExc_TypeError, "argument 'files': paths must be str, not %s", Py_TYPE(key)->tp_name);
      return false;
    }
    if (!to_text(key, "files", path)) return false;
    // bytes contents are passed through raw, not decoded, so a file may hold any bytes; the buffer
    // belongs to the value object that `items` keeps alive.
    if (PyBytes_Check(value)) {
      char* buffer = nullptr;
      Py_ssize_t len = 0;
      if (PyBytes_AsStringAndSize(value, &buffer, &len) < 0) return false;
      data = std::string_view(buffer, static_cast<std::size_t>(len));
    } else if (PyUnicode_Check(value)) {
      // str contents are passed as their UTF-8 encoding.
      if (!to_text(value, "files", data)) return false;
    } else {
      PyErr_Format(PyExc_TypeError, "argument 'files': contents must be str or bytes, not %s", Py_TYPE(value)->tp_name);
      return false;
    }
    // emplace_back can throw bad_alloc. This runs outside guarded, so it is turned into
    // MemoryError here.
    try {
      files.emplace_back(path, data);
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
      return false;
    }
  }
  return true;
}

// One required parameter, a mapping converted by skill_files.
PyObject* py_scan_skill(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"files"};
  PyObject* bound[1];
  if (!bind(Params{"scan_skill", names, 1, 0}, args, nargs, kwnames, bound)) return nullptr;
  PyObject* items = nullptr;
  std::vector<std::pair<std::string_view, std::string_view>> files;
  // The scan runs only if every entry converted; on failure the exception skill_files set is
  // returned.
  const bool ok = skill_files(bound[0], items, files);
  PyObject* result = ok ? guarded([&] { return vyr_api::scan_skill(files); }) : nullptr;
  // Released only after guarded has returned, because `files` holds views into it; Py_XDECREF
  // because it may be null.
  Py_XDECREF(items);
  return result;
}

// Everything after the source is keyword-only.
PyObject* py_extract(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"source", "include_comments", "include_tables", "include_images", "include_links",
                                      "favor",  "base_url"};
  // Checked before bind so that the keyword-only rule gets the interpreter's wording; bind alone
  // would accept up to seven positional values. Example: extract(s, True) gives "extract() takes 1
  // positional argument but 2 were given".
  if (nargs > 1) {
    PyErr_Format(PyExc_TypeError, "extract() takes 1 positional argument but %zd were given", nargs);
    return nullptr;
  }
  PyObject* bound[7];
  // Seven parameters; only "source" is required.
  if (!bind(Params{"extract", names, 7, 6}, args, nargs, kwnames, bound)) return nullptr;
  std::string_view source;
  // The ExtractOptions defaults stay for every option not given.
  vyr_api::ExtractOptions opt;
  if (!to_text(bound[0], names[0], source)) return nullptr;
  // flags[i] pairs with names[i + 1] and bound[i + 1], so this array must follow the order of
  // `names`.
  bool* flags[] = {&opt.include_comments, &opt.include_tables, &opt.include_images, &opt.include_links};
  for (int i = 0; i < 4; ++i)
    if (bound[i + 1] && !to_bool(bound[i + 1], names[i + 1], *flags[i])) return nullptr;
  // favor is only read as str here; whether the name is known is left to extract.
  if (bound[5] && !to_text(bound[5], names[5], opt.favor)) return nullptr;
  // None is accepted and leaves base_url at its default, as an omitted argument does.
  if (bound[6] && bound[6] != Py_None && !to_text(bound[6], names[6], opt.base_url)) return nullptr;
  return guarded([&] { return vyr_api::extract(source, opt); });
}

// ------------------------------------------------------------ skill bundles

PyObject* to_python(const std::vector<bool>& flags) {
  // A list of the exact size; each slot is filled below.
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(flags.size()));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < flags.size(); ++i)
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), PyBool_FromLong(flags[i]));
  return list;
}

// The files of a bundle, converted: the borrowed views stay valid while
// this object lives.
struct BundleArgs {
  // Converted entries: paths are owned strings, and contents are views into Python buffers or link
  // targets.
  std::vector<vyr_api::BundleFile> files;
  // Every buffer taken is recorded here, so each one is released exactly once, even if conversion
  // stops partway.
  std::vector<Py_buffer> views;
  // New references, the item lists, whose keys and values the views borrow from.
  std::vector<PyObject*> owned;

  BundleArgs() = default;
  BundleArgs(const BundleArgs&) = delete;
  BundleArgs& operator=(const BundleArgs&) = delete;
  // Runs when the py_ function returns, after guarded has taken the lock back, so releasing Python
  // objects here is allowed. Buffers go first, then the lists that hold their objects.
  ~BundleArgs() {
    for (Py_buffer& view : views) PyBuffer_Release(&view);
    for (PyObject* obj : owned) Py_DECREF(obj);
  }
};

// The (key, value) pairs of a mapping as a new list; TypeError when `obj`
// is no mapping.
PyObject* mapping_items(PyObject* obj, const char* name, const char* what) {
  // A dict takes the direct path.
  PyObject* items = nullptr;
  if (PyDict_Check(obj))
    items = PyDict_Items(obj);
  else if (PyMapping_Check(obj) && !PyUnicode_Check(obj) && !PyList_Check(obj) && !PyTuple_Check(obj) &&
           PyObject_HasAttrString(obj, "items"))
    items = PyMapping_Items(obj);
  else {
    PyErr_Format(PyExc_TypeError, "argument '%s': must be a mapping of %s, not %s", name, what, Py_TYPE(obj)->tp_name);
    return nullptr;
  }
  // items() of a non-dict may give a view or another iterable; PySequence_List makes a list so the
  // GET_SIZE and GET_ITEM macros used by callers apply. If that fails, the null result carries its
  // exception.
  if (items && !PyList_Check(items)) {
    PyObject* list = PySequence_List(items);
    Py_DECREF(items);
    items = list;
  }
  return items;
}

// Splits one (key, value) pair. The key becomes a borrowed UTF-8 view and the value a borrowed
// reference, both kept alive by the item list.
bool item_key(PyObject* item, const char* name, std::string_view& key, PyObject*& value) {
  if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) {
    PyErr_Format(PyExc_TypeError, "argument '%s': items must be (key, value) pairs", name);
    return false;
  }
  PyObject* k = PyTuple_GET_ITEM(item, 0);
  value = PyTuple_GET_ITEM(item, 1);
  if (!PyUnicode_Check(k)) {
    PyErr_Format(PyExc_TypeError, "argument '%s': keys must be str, not %s", name, Py_TYPE(k)->tp_name);
    return false;
  }
  Py_ssize_t len = 0;
  // A key that cannot be encoded, such as one with a lone surrogate, raises here.
  const char* data = PyUnicode_AsUTF8AndSize(k, &len);
  if (!data) return false;
  key = std::string_view(data, static_cast<std::size_t>(len));
  return true;
}

// PyBUF_SIMPLE asks for one contiguous block of bytes. The view is stored before `bytes` is set,
// so BundleArgs releases it whatever happens later.
bool take_buffer(PyObject* obj, BundleArgs& out, std::string_view& bytes) {
  Py_buffer view;
  if (PyObject_GetBuffer(obj, &view, PyBUF_SIMPLE) < 0) return false;
  out.views.push_back(view);
  bytes = std::string_view(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
  return true;
}

// files: path -> bytes-like, or path -> (size, 32-byte SHA-256) for a file
// hashed while streaming; links: path -> target text, or None.
bool to_bundle(PyObject* files, PyObject* links, BundleArgs& out) {
  // The list goes into out.owned before any entry is checked, so an early return still frees it
  // through the destructor.
  PyObject* items = mapping_items(files, "files", "str to bytes");
  if (!items) return false;
  out.owned.push_back(items);
  const Py_ssize_t n = PyList_GET_SIZE(items);
  out.files.reserve(static_cast<std::size_t>(n));
  // Regular files come first in mapping order; links are appended after them.
  for (Py_ssize_t i = 0; i < n; ++i) {
    std::string_view path;
    PyObject* value;
    if (!item_key(PyList_GET_ITEM(items, i), "files", path, value)) return false;
    vyr_api::BundleFile file;
    file.path = std::string(path);
    // Any buffer object (bytes, bytearray, memoryview) is taken as the file's contents.
    if (PyObject_CheckBuffer(value)) {
      std::string_view bytes;
      if (!take_buffer(value, out, bytes)) return false;
      file.bytes = bytes;
    } else if (PyTuple_Check(value) && PyTuple_GET_SIZE(value) == 2 && PyLong_Check(PyTuple_GET_ITEM(value, 0)) &&
               PyObject_CheckBuffer(PyTuple_GET_ITEM(value, 1))) {
      // -1 is also a real value, so only a pending error marks failure. A negative int or one
      // beyond 64 bits fails here.
      unsigned long long size = PyLong_AsUnsignedLongLong(PyTuple_GET_ITEM(value, 0));
      if (size == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        // The conversion error is replaced by a ValueError that names the file.
        PyErr_Clear();
        PyErr_Format(PyExc_ValueError, "argument 'files': the size of \"%s\" must be a non-negative integer",
                     file.path.c_str());
        return false;
      }
      std::string_view digest;
      if (!take_buffer(PyTuple_GET_ITEM(value, 1), out, digest)) return false;
      // The digest must be the raw 32 bytes; for example, a 64-byte hex digest given as bytes is
      // refused here.
      if (digest.size() != 32) {
        PyErr_Format(PyExc_ValueError, "argument 'files': the SHA-256 digest of \"%s\" must be 32 bytes",
                     file.path.c_str());
        return false;
      }
      // A streamed entry leaves `bytes` unset; size and sha256 describe the contents instead.
      file.size = size;
      std::memcpy(file.sha256.data(), digest.data(), 32);
    } else {
      PyErr_Format(PyExc_TypeError, "argument 'files': values must be bytes or a (size, sha256 digest) pair, not %s",
                   Py_TYPE(value)->tp_name);
      return false;
    }
    out.files.push_back(std::move(file));
  }
  // No links when links is omitted or None.
  if (!links || links == Py_None) return true;
  // Reassigning `items` loses nothing, since the file list is already held in out.owned.
  items = mapping_items(links, "links", "str to str");
  if (!items) return false;
  out.owned.push_back(items);
  const Py_ssize_t m = PyList_GET_SIZE(items);
  for (Py_ssize_t i = 0; i < m; ++i) {
    std::string_view path, target;
    PyObject* value;
    if (!item_key(PyList_GET_ITEM(items, i), "links", path, value)) return false;
    if (!PyUnicode_Check(value)) {
      PyErr_Format(PyExc_TypeError, "argument 'links': targets must be str, not %s", Py_TYPE(value)->tp_name);
      return false;
    }
    if (!to_text(value, "links", target)) return false;
    vyr_api::BundleFile file;
    file.path = std::string(path);
    // A link entry carries its target text in `bytes`, with `link` set.
    file.link = true;
    file.bytes = target;
    out.files.push_back(std::move(file));
  }
  return true;
}

// files is moved into the call, but the buffers it views stay exported until `bundle` is destroyed
// after guarded returns.
PyObject* py_hash_bundle(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"files", "links"};
  PyObject* bound[2];
  if (!bind(Params{"hash_bundle", names, 2, 1}, args, nargs, kwnames, bound)) return nullptr;
  BundleArgs bundle;
  if (!to_bundle(bound[0], bound[1], bundle)) return nullptr;
  return guarded([&] { return vyr_api::hash_bundle(std::move(bundle.files)); });
}

// Key and comment are read before the bundle; comment stays an empty view when omitted or None.
PyObject* py_sign_bundle(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"files", "private_key_b64", "links", "comment"};
  PyObject* bound[4];
  if (!bind(Params{"sign_bundle", names, 4, 2}, args, nargs, kwnames, bound)) return nullptr;
  std::string_view key, comment;
  if (!to_text(bound[1], names[1], key)) return nullptr;
  if (bound[3] && bound[3] != Py_None && !to_text(bound[3], names[3], comment)) return nullptr;
  BundleArgs bundle;
  if (!to_bundle(bound[0], bound[2], bundle)) return nullptr;
  return guarded([&] { return vyr_api::sign_bundle(std::move(bundle.files), key, comment); });
}

// signature is the text of the SKILL.sig file, read as str, not as raw bytes.
PyObject* py_verify_bundle(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"files", "signature", "public_key_b64", "links"};
  PyObject* bound[4];
  if (!bind(Params{"verify_bundle", names, 4, 1}, args, nargs, kwnames, bound)) return nullptr;
  std::string_view signature, key;
  if (!to_text(bound[1], names[1], signature) || !to_text(bound[2], names[2], key)) return nullptr;
  BundleArgs bundle;
  if (!to_bundle(bound[0], bound[3], bundle)) return nullptr;
  return guarded([&] { return vyr_api::verify_bundle(std::move(bundle.files), signature, key); });
}

PyObject* py_bundle_manifest(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"files", "links"};
  PyObject* bound[2];
  if (!bind(Params{"bundle_manifest", names, 2, 1}, args, nargs, kwnames, bound)) return nullptr;
  BundleArgs bundle;
  if (!to_bundle(bound[0], bound[1], bundle)) return nullptr;
  return guarded([&] { return vyr_api::bundle_manifest(std::move(bundle.files)); });
}

// The key is optional: std::nullopt when omitted or None, which is distinct from an empty str.
PyObject* py_bundle_report(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"files", "signature", "public_key_b64", "links"};
  PyObject* bound[4];
  if (!bind(Params{"bundle_report", names, 4, 2}, args, nargs, kwnames, bound)) return nullptr;
  std::string_view signature, key;
  std::optional<std::string_view> public_key;
  if (!to_text(bound[1], names[1], signature)) return nullptr;
  if (bound[2] && bound[2] != Py_None) {
    if (!to_text(bound[2], names[2], key)) return nullptr;
    public_key = key;
  }
  BundleArgs bundle;
  if (!to_bundle(bound[0], bound[3], bundle)) return nullptr;
  return guarded([&] { return vyr_api::bundle_report(std::move(bundle.files), signature, public_key); });
}

// paths may be any sequence of str, but a str or bytes, though a sequence, is refused as a whole.
PyObject* py_bundle_excluded(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"paths", "ignore_text"};
  PyObject* bound[2];
  if (!bind(Params{"bundle_excluded", names, 2, 1}, args, nargs, kwnames, bound)) return nullptr;
  std::string_view ignore;
  if (bound[1] && !to_text(bound[1], names[1], ignore)) return nullptr;
  if (PyUnicode_Check(bound[0]) || PyBytes_Check(bound[0])) {
    PyErr_Format(PyExc_TypeError, "argument 'paths': must be a sequence of str, not %s", Py_TYPE(bound[0])->tp_name);
    return nullptr;
  }
  // A new list or tuple reference. The views in `paths` borrow its items, so it is released only
  // after guarded returns, or on an error path.
  PyObject* seq = PySequence_Fast(bound[0], "argument 'paths': must be a sequence of str");
  if (!seq) return nullptr;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
  std::vector<std::string_view> paths;
  paths.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    std::string_view path;
    // seq is released on this path too, before the conversion error is returned.
    if (!to_text(PySequence_Fast_GET_ITEM(seq, i), "paths", path)) {
      Py_DECREF(seq);
      return nullptr;
    }
    paths.push_back(path);
  }
  PyObject* result = guarded([&] { return vyr_api::bundle_excluded(paths, ignore); });
  Py_DECREF(seq);
  return result;
}

// scan_locations(source, kind="vyr").
PyObject* py_scan_locations(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"source", "kind"};
  PyObject* bound[2];
  if (!bind(Params{"scan_locations", names, 2, 1}, args, nargs, kwnames, bound)) return nullptr;
  std::string_view source;
  // The default points to a string literal, so it needs no Python object behind it.
  std::string_view kind = "vyr";
  if (!to_text(bound[0], names[0], source)) return nullptr;
  if (bound[1] && !to_text(bound[1], names[1], kind)) return nullptr;
  return guarded([&] { return vyr_api::scan_locations(source, kind); });
}

// lint_findings(source, path="").
PyObject* py_lint_findings(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"source", "path"};
  PyObject* bound[2];
  if (!bind(Params{"lint_findings", names, 2, 1}, args, nargs, kwnames, bound)) return nullptr;
  std::string_view source;
  // An omitted path is an empty view.
  std::string_view path;
  if (!to_text(bound[0], names[0], source)) return nullptr;
  if (bound[1] && !to_text(bound[1], names[1], path)) return nullptr;
  return guarded([&] { return vyr_api::lint_findings(source, path); });
}

// The fast-call wrappers take (self, args, nargs, kwnames), not the PyCFunction signature. The
// cast through void(*)(void) stores them in ml_meth, and the flags tell the interpreter which
// signature to call.
#define FAST(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(f))
// Arguments arrive as a C array plus a kwnames tuple, the layout bind expects.
constexpr int kFastKw = METH_FASTCALL | METH_KEYWORDS;

// lint_skill(files, folder=None, complete=None): the format checks of a skill.
PyObject* py_lint_skill(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"files", "folder", "complete"};
  PyObject* bound[3];
  // Only files is required; folder and complete are optional.
  if (!bind(Params{"lint_skill", names, 3, 2}, args, nargs, kwnames, bound)) return nullptr;
  std::string_view folder;
  std::optional<bool> complete;
  // An omitted or None folder is passed as an empty view.
  if (bound[1] && bound[1] != Py_None && !to_text(bound[1], names[1], folder)) return nullptr;
  // complete is std::nullopt when omitted or None, so the C++ check picks its default; otherwise
  // it must be True or False.
  if (bound[2] && bound[2] != Py_None) {
    bool value = false;
    if (!to_bool(bound[2], names[2], value)) return nullptr;
    complete = value;
  }
  PyObject* items = nullptr;
  std::vector<std::pair<std::string_view, std::string_view>> files;
  // folder and complete are read first; items is released only after the checks have run over its
  // views.
  const bool ok = skill_files(bound[0], items, files);
  PyObject* result = ok ? guarded([&] { return vyr_api::lint_skill(files, folder, complete); }) : nullptr;
  Py_XDECREF(items);
  return result;
}

// In the order of the module's __all__.
PyMethodDef kFunctions[] = {
    {"parse", FAST(py_parse), kFastKw, "parse(source)\n--\n\nParse an VYR document and return JSON IR."},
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
    {"scan_skill", FAST(py_scan_skill), kFastKw,
     "scan_skill(files)\n--\n\nScan a whole skill for malicious behaviour. `files` maps each relative path\n"
     "(SKILL.md, scripts, references, configs) to its text or bytes. Returns the versioned findings JSON."},
    {"extract", FAST(py_extract), kFastKw,
     "extract(source, *, include_comments=False, include_tables=True, include_images=True, include_links=True, "
     "favor='balanced', base_url=None)\n--\n\n"
     "Extract the main content of a web page, with its metadata, as VYR JSON IR.\n"
     "favor is 'precision', 'balanced' or 'recall'."},
    {"hash_bundle", FAST(py_hash_bundle), kFastKw,
     "hash_bundle(files, links=None)\n--\n\nFingerprint a skill folder given as {relative path: bytes or (size, "
     "sha256)}\nand {relative path: link target}. Returns \"sha256:\" + hex of its manifest's SHA-256."},
    {"sign_bundle", FAST(py_sign_bundle), kFastKw,
     "sign_bundle(files, private_key_b64, links=None, comment=None)\n--\n\nSign a skill folder with an Ed25519 "
     "private key. Returns the text of its SKILL.sig file."},
    {"verify_bundle", FAST(py_verify_bundle), kFastKw,
     "verify_bundle(files, signature, public_key_b64, links=None)\n--\n\nCheck a skill folder against the text of "
     "its SKILL.sig file. Returns True if the\nsignature is valid for the key and no file was changed, added or "
     "removed."},
    {"bundle_manifest", FAST(py_bundle_manifest), kFastKw,
     "bundle_manifest(files, links=None)\n--\n\nThe canonical manifest text of a skill folder, whose SHA-256 is "
     "its fingerprint."},
    {"bundle_report", FAST(py_bundle_report), kFastKw,
     "bundle_report(files, signature, public_key_b64=None, links=None)\n--\n\nCheck a skill folder against its "
     "SKILL.sig text; returns JSON naming every file\nchanged, added or removed and whether the key and signature "
     "hold."},
    {"bundle_excluded", FAST(py_bundle_excluded), kFastKw,
     "bundle_excluded(paths, ignore_text='')\n--\n\nFor each folder-relative path, whether a skill folder's manifest "
     "leaves it out\n(SKILL.sig, .git, and the patterns of the .vyrignore text)."},
    {"scan_locations", FAST(py_scan_locations), kFastKw,
     "scan_locations(source, kind='vyr')\n--\n\nThe findings of scan() with where each one stands in the "
     "source: line, column,\nend_line, end_column (1-based, columns in characters) and snippet. kind is 'vyr', "
     "or\n'skill-md' for a SKILL.md text scanned as its imported skill. Returns a JSON array."},
    {"rules", py_rules, METH_NOARGS,
     "rules()\n--\n\nEvery rule any analysis reports, as JSON: [{\"id\", \"family\", \"name\", \"category\", "
     "\"title\", \"help\", \"severity\"}, ...]; family is skill-scan, skill-format, lint, document-scan or "
     "suppression, severity the rule's default."},
    {"skill_rules", py_rules, METH_NOARGS, "skill_rules()\n--\n\nThe same as rules(), under its former name."},
    {"lint_skill", FAST(py_lint_skill), kFastKw,
     "lint_skill(files, folder=None, complete=None)\n--\n\nCheck a skill against the Agent Skills format (front "
     "matter, name, description,\nlinks, ...). `files` maps each relative path to its text or bytes and must hold\n"
     "SKILL.md; `folder` is the skill folder's name for the name check; `complete` says\nwhether `files` is the whole "
     "folder (default: when it holds more than SKILL.md),\nso that links to missing files are reported. Returns the "
     "findings JSON."},
    {"lint_findings", FAST(py_lint_findings), kFastKw,
     "lint_findings(source, path='')\n--\n\nThe failures of lint() as the findings JSON: rule ids VYR001-VYR010, each "
     "placed\nin the source (the directive declaring its block, the @ref it names); `path` is\nthe file name the "
     "findings carry."},
    {"import_to", FAST(py_import_to), kFastKw,
     "import_to(source, kind, format, strip_chrome=False)\n--\n\nImport an HTML page, a Markdown text or a "
     "SKILL.md (kind 'html', 'markdown'\nor 'skill-md') straight into an output format, with no JSON IR between "
     "the\nreader and the writer. strip_chrome applies to HTML."},
};

// m_size -1 gives the module no per-interpreter state. m_methods is null because PyInit__tolvane
// adds the functions itself, with "tolvane" as their module.
PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "tolvane._tolvane", kModuleDoc, -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

// SEVERITIES: the names of the severity scale, worst first, as every
// findings document writes them.
bool add_severities(PyObject* module) {
  // The scale in the C++ layer's order; it becomes an immutable tuple.
  const std::vector<std::string_view> names = vyr_api::severity_scale();
  PyObject* scale = PyTuple_New(static_cast<Py_ssize_t>(names.size()));
  if (!scale) return false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string_view name = names[i];
    // Each name is decoded as UTF-8 into a str.
    PyObject* item = PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
    if (!item) {
      Py_DECREF(scale);
      return false;
    }
    // PyTuple_SET_ITEM steals `item`. On an earlier failure, releasing `scale` also releases the
    // items already set.
    PyTuple_SET_ITEM(scale, static_cast<Py_ssize_t>(i), item);
  }
  // SetAttr does not steal, so the module holds its own reference and ours is dropped.
  const int rc = PyObject_SetAttrString(module, "SEVERITIES", scale);
  Py_DECREF(scale);
  return rc == 0;
}

// The extension lives inside the `tolvane` package, which re-exports it;
// its functions still report the package as their module.
PyMODINIT_FUNC PyInit__tolvane(void) {
  // The module starts with only its doc string; every function is added below.
  PyObject* module = PyModule_Create(&kModule);
  if (!module) return nullptr;
#ifdef Py_GIL_DISABLED
  // Calls share nothing but read-only tables, so a free-threaded interpreter
  // need not turn its global lock back on for this module.
  if (PyUnstable_Module_SetGIL(module, Py_MOD_GIL_NOT_USED) < 0) {
    // The half-made module is released before the error is returned.
    Py_DECREF(module);
    return nullptr;
  }
#endif
  // Both are created before the check, and the fail path uses Py_XDECREF, so either may be null
  // there.
  PyObject* all = PyList_New(0);
  PyObject* module_name = PyUnicode_FromString("tolvane");
  if (!all || !module_name) goto fail;
  for (PyMethodDef& def : kFunctions) {
    // A null self; module_name sets each function's __module__ to "tolvane". kFunctions has static
    // storage, which the PyMethodDef entries must have, since the function objects keep pointers
    // to them.
    PyObject* fn = PyCFunction_NewEx(&def, nullptr, module_name);
    if (!fn) goto fail;
    // The module takes its own reference to fn, so ours is dropped right away.
    int rc = PyObject_SetAttrString(module, def.ml_name, fn);
    Py_DECREF(fn);
    if (rc < 0) goto fail;
    // __all__ lists the functions in table order; SEVERITIES, added later, is not in it.
    PyObject* name = PyUnicode_FromString(def.ml_name);
    if (!name) goto fail;
    rc = PyList_Append(all, name);
    Py_DECREF(name);
    if (rc < 0) goto fail;
  }
  if (PyObject_SetAttrString(module, "__all__", all) < 0) goto fail;
  // add_severities leaves its exception set on failure, and the fail path returns it.
  if (!add_severities(module)) goto fail;
  // These are released only on success, once the module holds its own references.
  Py_DECREF(all);
  Py_DECREF(module_name);
  return module;
fail:
  Py_XDECREF(all);
  Py_XDECREF(module_name);
  // Releasing the module frees any attributes already set on it.
  Py_DECREF(module);
  return nullptr;
}
