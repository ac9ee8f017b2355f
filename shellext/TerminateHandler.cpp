// The library's own terminate handler. libstdc++ installs __gnu_cxx::__verbose_terminate_handler
// by default, which names the uncaught exception's type and so links in the C++ name demangler
// and the C runtime's formatted output, a large share of a statically linked DLL. Defining the
// handler here, in an object the DLL is linked from, keeps the library's copy out.
//
// The library never lets an exception escape (every entry point catches at its boundary), so a
// terminate means a broken invariant: end the process as the language's default handler does.

#include <cstdlib>
#include <exception>

namespace __gnu_cxx {

void __verbose_terminate_handler()
{
    std::abort();
}

}  // namespace __gnu_cxx
