#pragma once
#include <string>
#include <system_error>

#include <boost/system/result.hpp>

namespace moverdeck::term {

// A terminal operation that failed: what was being done and why, ready to show to a person.
struct Error {
    std::string message;
    int sys_errno = 0;  // errno of the failing call, 0 when no system call failed

    // "<what>: <strerror(err)>"
    static Error from_errno(const char* what, int err);
};

// Lets Result<T>::value() throw on an error, as boost::system expects for custom error types.
[[noreturn]] void throw_exception_from_error(const Error& e, const boost::source_location& loc);

template <class T>
using Result = boost::system::result<T, Error>;

}  // namespace moverdeck::term
