/*
 * Builds an Error from an errno value and its message, and throws an Error's message as
 * std::runtime_error with the given source location.
 */
#include "moverdeck/term/error.hpp"

#include <cstring>
#include <stdexcept>

#include <boost/throw_exception.hpp>

namespace moverdeck::term {

Error Error::from_errno(const char* what, int err) {
    return Error{std::string(what) + ": " + std::strerror(err), err};
}

void throw_exception_from_error(const Error& e, const boost::source_location& loc) {
    boost::throw_exception(std::runtime_error(e.message), loc);
}

}  // namespace moverdeck::term
