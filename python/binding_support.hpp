// What both binding modules share: NumPy argument checks, exception translation and the GIL.
//
// Errors reach Python as exceptions with the C++ message text: a library refusal (a stop or a
// failure caught by a flcommon::RefusalScope) as ValueError, or OSError where the caller says the
// refusal concerns a file; std::invalid_argument as ValueError; a file that cannot be written
// (flcommon::FileWriteError) as OSError with the system's error number; a failed allocation,
// anywhere in the core or in a conversion of an argument, as MemoryError.  Nothing inside a call
// prints to the console or ends the interpreter.
//
// Long calls can be interrupted: without_gil runs the work on a thread of its own while the
// calling thread waits in slices of 50 ms, taking the GIL between them to let Python run its
// signal handlers; when one raises (Ctrl-C: KeyboardInterrupt), the core's cancellation flag is
// set, the work ends at its next poll (results are built aside, so nothing is left half-written)
// and the handler's exception is raised.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <pthread.h>

#include "common/atomic_file.hpp"
#include "common/cancel.hpp"
#include "common/refusal.hpp"

namespace flpy {

namespace py = pybind11;

// Raised as OSError in Python (a file that cannot be opened, read or written).
struct FileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline void register_exceptions(py::module_& m) {
  (void)m;
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const FileError& e) {
      PyErr_SetString(PyExc_OSError, e.what());
    } catch (const flcommon::FileWriteError& e) {
      if (e.error_code() != 0) {
        PyObject* args = Py_BuildValue("(is)", e.error_code(), e.what());
        if (args != nullptr) {
          PyErr_SetObject(PyExc_OSError, args);
          Py_DECREF(args);
        }
      } else {
        PyErr_SetString(PyExc_OSError, e.what());
      }
    } catch (const flcommon::Cancelled&) {
      PyErr_SetNone(PyExc_KeyboardInterrupt);
    } catch (const std::bad_alloc&) {
      PyErr_SetString(PyExc_MemoryError, "not enough memory for the call");
    } catch (const flcommon::Refusal& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::invalid_argument& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::out_of_range& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    }
  });
}

// Threads that run the calls' work, kept for the next call once their call ends (starting a
// thread for every call would cost a small call tens of microseconds).  Each runs one call at a
// time; calls from several Python threads take several of them.  They are never destroyed (the
// process ends them at its exit); a child made by fork() starts with none, since the parent's
// threads do not exist in it.
class CallThread {
 public:
  // A kept thread, or a new one; nullptr when none can be started.
  static CallThread* take() {
    {
      std::lock_guard<std::mutex> lock(pool_mutex());
      auto& idle = pool();
      if (!idle.empty()) {
        CallThread* t = idle.back();
        idle.pop_back();
        return t;
      }
    }
    auto* t = new CallThread;
    try {
      std::thread(&CallThread::loop, t).detach();
    } catch (const std::system_error&) {
      delete t;
      return nullptr;
    }
    return t;
  }

  // Runs work on this thread; done() turns true (under the returned mutex) when it has ended.
  void start(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(m_);
    work_ = std::move(work);
    done_ = false;
    cv_work_.notify_one();
  }
  // Waits up to `slice` for the work to end; true when it has.
  bool wait_for(std::chrono::milliseconds slice) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_done_.wait_for(lock, slice, [&] { return done_; });
  }
  void wait() {
    std::unique_lock<std::mutex> lock(m_);
    cv_done_.wait(lock, [&] { return done_; });
  }
  // Back to the kept threads (after the work has ended).
  void give_back() {
    std::lock_guard<std::mutex> lock(pool_mutex());
    pool().push_back(this);
  }

 private:
  // The kept threads and their lock, made anew in a child of fork() (never destroyed: the
  // threads outlive the statics).
  struct Pool {
    std::mutex m;
    std::vector<CallThread*> idle;
  };
  static Pool*& pool_ptr() {
    static Pool* p = [] {
      ::pthread_atfork(nullptr, nullptr, [] { pool_ptr() = new Pool; });
      return new Pool;
    }();
    return p;
  }
  static std::vector<CallThread*>& pool() { return pool_ptr()->idle; }
  static std::mutex& pool_mutex() { return pool_ptr()->m; }
  void loop() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      cv_work_.wait(lock, [&] { return static_cast<bool>(work_); });
      std::function<void()> work = std::move(work_);
      work_ = nullptr;
      lock.unlock();
      work();
      lock.lock();
      done_ = true;
      cv_done_.notify_all();
    }
  }
  std::mutex m_;
  std::condition_variable cv_work_, cv_done_;
  std::function<void()> work_;
  bool done_ = true;
};

// Below this many work items (rows, points, seeds) a call is too short to need interrupting: it
// runs on the calling thread, without the hand-over to a call thread.
inline constexpr std::int64_t kInlineItems = 2048;

// Runs f with the GIL released and library refusals turned into exceptions, on a call thread
// (above) so that the calling thread can act on signals (see the top of this file).  `items`: the
// call's work items when known; a short call (fewer than kInlineItems) and a call for which no
// thread can be had run on the calling thread.
template <typename F>
auto without_gil(F&& f, std::int64_t items = -1) {
  using R = std::invoke_result_t<F&>;
  using Slot = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
  Slot result{};
  std::exception_ptr err;
  bool interrupted = false;
  auto work = [&] {
    try {
      flcommon::RefusalScope scope;
      if constexpr (std::is_void_v<R>) {
        f();
        result = true;
      } else {
        result.emplace(f());
      }
    } catch (...) {
      err = std::current_exception();
    }
  };
  {
    py::gil_scoped_release release;
    CallThread* t = items >= 0 && items < kInlineItems ? nullptr : CallThread::take();
    if (t == nullptr) {
      work();
    } else {
      t->start(work);
      while (!t->wait_for(std::chrono::milliseconds(50))) {
        {
          py::gil_scoped_acquire gil;
          interrupted = PyErr_CheckSignals() != 0;
        }
        if (interrupted) break;
      }
      if (interrupted) {
        flcommon::request_cancel();
        t->wait();
        flcommon::clear_cancel();
      }
      t->give_back();
    }
  }
  if (interrupted) throw py::error_already_set();
  if (err) std::rethrow_exception(err);
  if constexpr (!std::is_void_v<R>) return std::move(*result);
}

// An array of T, C-contiguous, from any object NumPy can convert (a copy only where needed).  A
// conversion that runs out of memory raises MemoryError; any other failure gives an empty handle
// (the caller names the argument in its own error).
template <typename T>
py::array_t<T, py::array::c_style | py::array::forcecast> to_array(const py::handle& obj) {
  using A = py::array_t<T, py::array::c_style | py::array::forcecast>;
  if (!obj.ptr()) return A();
  auto& api = py::detail::npy_api::get();
  PyObject* r = api.PyArray_FromAny_(obj.ptr(), py::dtype::of<T>().release().ptr(), 0, 0,
                                     static_cast<int>(py::detail::npy_api::NPY_ARRAY_ENSUREARRAY_) |
                                         static_cast<int>(py::array::c_style) |
                                         static_cast<int>(py::array::forcecast),
                                     nullptr);
  if (r == nullptr) {
    if (PyErr_ExceptionMatches(PyExc_MemoryError)) throw py::error_already_set();
    PyErr_Clear();
    return A();
  }
  return py::reinterpret_steal<A>(r);
}

// A C-contiguous float32 copy (or view) of any real array.
using F32 = py::array_t<float, py::array::c_style | py::array::forcecast>;
using F64 = py::array_t<double, py::array::c_style | py::array::forcecast>;
using I32 = py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>;
using I64 = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// (N, 3) or (3,) vectors as a contiguous float32 array; single is set for the (3,) form.
inline F32 vectors3(const py::handle& obj, const char* what, bool& single) {
  F32 a = to_array<float>(obj);
  if (!a) throw std::invalid_argument(std::string(what) + ": expected an array of real numbers");
  if (a.ndim() == 1 && a.shape(0) == 3) {
    single = true;
    return a;
  }
  single = false;
  if (a.ndim() != 2 || a.shape(1) != 3)
    throw std::invalid_argument(std::string(what) + ": expected shape (N, 3) or (3,), got " +
                                std::string(py::str(py::make_tuple(py::cast(a.request().shape)))));
  return a;
}

// The index of the first non-finite value of n floats, or -1.
inline std::int64_t first_non_finite(const float* v, std::int64_t n) {
  for (std::int64_t q = 0; q < n; ++q)
    if (!std::isfinite(v[q])) return q;
  return -1;
}

// A new float32 array of the given shape.
inline py::array_t<float> new_f32(std::initializer_list<py::ssize_t> shape) {
  return py::array_t<float>(std::vector<py::ssize_t>(shape));
}

// A whole number argument (int, NumPy integer, anything with __index__; not bool) from lo to hi:
// TypeError for another type, ValueError outside the range.
inline long long int_arg(const py::handle& obj, const char* name, long long lo, long long hi, const char* range) {
  if (PyBool_Check(obj.ptr()) || !PyIndex_Check(obj.ptr()))
    throw py::type_error(std::string(name) + " must be " + range + ", not " +
                         std::string(py::str(obj.get_type().attr("__name__"))));
  const py::int_ v = py::reinterpret_steal<py::int_>(PyNumber_Index(obj.ptr()));
  if (!v) throw py::error_already_set();
  int overflow = 0;
  const long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
  if (overflow != 0 || x < lo || x > hi)
    throw std::invalid_argument(std::string(name) + " must be " + range + ", got " + std::string(py::str(py::handle(v))));
  return x;
}

// A real number argument (int, float, NumPy real scalar; not bool, not an array): TypeError else.
inline double real_arg(const py::handle& obj, const char* name) {
  if (PyBool_Check(obj.ptr()) || !PyNumber_Check(obj.ptr()) || PyObject_HasAttrString(obj.ptr(), "__len__") ||
      PyComplex_Check(obj.ptr()))
    throw py::type_error(std::string(name) + " must be a real number, not " +
                         std::string(py::str(obj.get_type().attr("__name__"))));
  const double v = PyFloat_AsDouble(obj.ptr());
  if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

// A True/False argument (bool or NumPy bool): TypeError for anything else (a text such as "no"
// would otherwise count as true).
inline bool bool_arg(const py::handle& obj, const char* name) {
  if (PyBool_Check(obj.ptr())) return obj.ptr() == Py_True;
  const std::string type = py::str(obj.get_type().attr("__name__"));
  if (type == "bool" || type == "bool_") return PyObject_IsTrue(obj.ptr()) == 1;
  throw py::type_error(std::string(name) + " must be True or False, not " + type);
}

// A file path argument: str, bytes or os.PathLike, as the file system's text.  A NUL character is
// refused by the core (common/atomic_file.hpp check_path).
inline std::string path_arg(const py::handle& obj, const char* name) {
  if (!PyUnicode_Check(obj.ptr()) && !PyBytes_Check(obj.ptr()) && !PyObject_HasAttrString(obj.ptr(), "__fspath__"))
    throw py::type_error(std::string(name) + " must be a path (str, bytes or os.PathLike), not " +
                         std::string(py::str(obj.get_type().attr("__name__"))));
  return py::cast<std::string>(py::module_::import("os").attr("fsdecode")(obj));
}

// Threads argument: None or 0 = all cores, else a count from 1 to 256.
inline int threads_arg(const py::object& t) {
  if (t.is_none()) return 0;
  return static_cast<int>(int_arg(t, "threads", 0, 256, "None or a whole number from 0 to 256"));
}

}  // namespace flpy
