// Boost.URL's sources, built once where the system has no compiled Boost.URL library (Boost
// 1.81 ships it as headers only; the build links the library instead wherever there is one).
#include <boost/url/src.hpp>
