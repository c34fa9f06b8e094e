// Boost.URL ships no compiled library on this platform: its sources are built here, once.
#include <boost/url/src.hpp>
