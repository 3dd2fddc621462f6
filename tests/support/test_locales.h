// The locales generated for the tests (VNLX_TEST_LOCALES), as a child that
// is about to run the installed program uses them.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace test_locales {

// Writes the sanitizer suppression that useIn points at. glibc's setlocale
// keeps its copy of LOCPATH for good, and a sanitized build reports it at
// exit; the frame is __argz_add_sep in older glibc and argz_add_sep in newer,
// and a suppression matches part of a name.
inline void writeSuppressions(const std::string &file)
{
    std::ofstream(file) << "leak:argz_add_sep\n";
}

// In the child, before exec: the generated locales, and the suppressions
// written to file.
inline void useIn(const std::string &suppressions)
{
    setenv("LOCPATH", VNLX_TEST_LOCALES, 1);
    setenv("LSAN_OPTIONS", ("print_suppressions=0:suppressions=" + suppressions).c_str(), 1);
}

}  // namespace test_locales
