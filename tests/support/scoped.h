// Scoped: the one scoped-installer template of the tests.
//
// A seam of the system is a pair "set(T*) returns the previous T*" (nullptr restores the real
// implementation). Scoped<T, set> installs a fake for the life of the object and puts the
// previous one back, on every way out of a test:
//
//   qevtest::FakeClock clock;
//   qevtest::ScopedClock scoped(&clock);            // = Scoped<qev::IClock, qev::setClock>
//
// A new seam needs only an alias of this template next to its fake.
//
// Thread-safety: like the setters, install and restore before the threads under test start and
// after they have been joined.
#ifndef QEV_TESTS_SUPPORT_SCOPED_H
#define QEV_TESTS_SUPPORT_SCOPED_H

namespace qevtest {

template <typename T, T* (*Set)(T*)>
class Scoped {
 public:
  explicit Scoped(T* fake) : prev_(Set(fake)) {}
  ~Scoped() { Set(prev_); }
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;

 private:
  T* prev_;
};

}  // namespace qevtest

#endif  // QEV_TESTS_SUPPORT_SCOPED_H
