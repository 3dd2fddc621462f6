// The command module as it is shipped, in a host process: this test program
// is linked with it and exports the host's side (the stand-in of
// platform/mgmthost and the logger), which the module binds when loaded.
#include "common/dbglog.h"
#include "common/paths.h"
#include "mgmtmodule/module.h"
#include "support/config_texts.h"
#include "support/syslog_capture.h"

#include <gtest/gtest.h>

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// A sorted set, so the final comparison ignores the order of the symbol table and one failure
// message shows both missing and extra names.
typedef std::set<std::string> Names;

// What the module's dynamic symbol table defines, each name demangled.
Names definedDynamicNames(const std::string &path)
{
    // The whole shared object is read into memory. A missing or unreadable file gives an empty
    // vector, so every read below fails and the function returns an empty set.
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    // Copies a piece of the file; false when the file is shorter.
    auto read = [&file](size_t offset, void *out, size_t size) {
        // Testing size against file.size() - offset only after offset is known to be in range
        // keeps offset + size from wrapping around when an offset read from the file is huge.
        if (offset > file.size() || size > file.size() - offset)
            return false;
        memcpy(out, file.data() + offset, size);
        return true;
    };
    Names names;
    Elf64_Ehdr header;
    // Only 64-bit ELF is parsed. Anything else returns no names, which makes the equality check at
    // the end of the export test fail rather than pass.
    if (!read(0, &header, sizeof header) || memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64)
        return names;
    // Every section header is read by index and all but the dynamic symbol table are skipped. That
    // table's names live in the section whose index is its sh_link.
    for (unsigned i = 0; i < header.e_shnum; i++) {
        Elf64_Shdr symbols, strings;
        if (!read(header.e_shoff + i * sizeof symbols, &symbols, sizeof symbols) ||
            symbols.sh_type != SHT_DYNSYM ||
            !read(header.e_shoff + symbols.sh_link * sizeof strings, &strings, sizeof strings))
            continue;
        // Entry 0 of a symbol table is the reserved null symbol, so counting starts at 1.
        // Undefined symbols, which the module imports from the host, and local ones are skipped,
        // so only what the module itself defines is kept.
        for (size_t k = 1; k < symbols.sh_size / sizeof(Elf64_Sym); k++) {
            Elf64_Sym sym;
            if (!read(symbols.sh_offset + k * sizeof sym, &sym, sizeof sym) ||
                sym.st_shndx == SHN_UNDEF || ELF64_ST_BIND(sym.st_info) == STB_LOCAL ||
                sym.st_name >= strings.sh_size)
                continue;
            // st_name was checked against the string table's stated size, and strnlen limits the
            // scan to the rest of that size, so an unterminated last name cannot be read beyond
            // it.
            const char *start = file.data() + strings.sh_offset + sym.st_name;
            std::string raw(start, strnlen(start, strings.sh_size - sym.st_name));
            int status = -1;
            // C++ names are demangled so the expected list can spell overloads with their
            // parameter types. C names such as PL_ProLibInfo do not demangle (status is nonzero)
            // and are kept raw. free on the null result of a failed demangle does nothing.
            char *demangled = abi::__cxa_demangle(raw.c_str(), nullptr, nullptr, &status);
            names.insert(status == 0 ? std::string(demangled) : raw);
            free(demangled);
        }
    }
    return names;
}

// True when any captured message at debug priority contains text. Messages at other priorities are
// ignored.
bool logged(const std::string &text)
{
    for (const SyslogEvent &e : SyslogCapture::messages())
        if (e.priority == LOG_DEBUG && e.text.find(text) != std::string::npos)
            return true;
    return false;
}

class ShippedModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The host's logger, at the debug level of its configuration file.
        std::ofstream(VNLX_CONFIG_FILE, std::ios::trunc) << configFile("5");
        // The capture is cleared after the logger is created, so only what the test itself
        // triggers is checked.
        g_dbglog = new CDbgLog("entity", 0, LOG_LOCAL3);
        SyslogCapture::clear();
        // RTLD_NOLOAD returns a handle only if the module is already mapped, as it is when this
        // program is linked with it. No second copy is loaded. A null result stops the test.
        lib = dlopen("libmgmtmodule.so", RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(nullptr, lib);
    }
    void TearDown() override
    {
        // dlclose only gives back the reference that SetUp took.
        if (lib)
            dlclose(lib);
        // Reset to null so nothing after the test reaches a deleted logger.
        delete g_dbglog;
        g_dbglog = nullptr;
    }

    void *lib = nullptr;
};

TEST_F(ShippedModule, EntryTable)
{
    // The entry point as the host calls it: an opaque handle and a table to fill, with 0 returned
    // on success.
    typedef int (*ProLibInfoFn)(void *, ProLibInfo *);
    ProLibInfoFn entry = (ProLibInfoFn)dlsym(lib, "PL_ProLibInfo");
    ASSERT_NE(nullptr, entry);
    ProLibInfo info;
    // Filling the table with 0xff bytes first shows that each field checked below was written by
    // the entry point and not left zero by chance.
    memset(&info, 0xff, sizeof info);
    EXPECT_EQ(0, entry((void *)0x1234, &info));
    EXPECT_EQ((void *)&Mod_Main, info.pfnModMain);
    EXPECT_EQ((void *)&Cmd_Handler, info.pfnCmdHandler);
    EXPECT_EQ(nullptr, info.pReserved);
    std::vector<int> codes;
    // The command list is a zero-terminated array of ints. The loop stops at the 0, and the codes
    // must come in exactly this order.
    for (const int *p = (const int *)info.pCommandList; *p; p++)
        codes.push_back(*p);
    EXPECT_EQ((std::vector<int>{1103, 1101, 1005, 1007, 1001, 1003, 1009, 2111, 2113, 2105, 2107}),
              codes);
    // The handle passed in must come back in hex in a debug-priority message, which needs the
    // debug level SetUp configured.
    EXPECT_TRUE(logged("PL_ProLibInfo: hHandle=0x1234"));
    // The tracking slots, as the host finds them by name.
    EXPECT_NE(nullptr, dlsym(lib, "cmd_track_states"));
}

// The host binds these names and no others; the module's inner functions
// and the standard library's instances in it stay its own.
TEST_F(ShippedModule, ExportsOnlyItsInterface)
{
    // Written as definedDynamicNames produces them: demangled C++ signatures and plain C and data
    // names. Any export added to the module or dropped from it must be changed here too.
    const Names expected = {
        "PL_ProLibInfo",
        "Mod_Main(unsigned short, void*)",
        "Cmd_Handler(unsigned int, void*, void*)",
        "SetCmdTrackState(CmdTrackID, CmdTrackState)",
        "GetCmdTrackState(CmdTrackID)",
        "IsDupCmdTrack(CmdTrackID)",
        "CmdTrackPolling(CmdTrackID, int)",
        "CommandProcessor::SendTrackIDLog(wchar_t const*, short, wchar_t const*, short, short, "
        "wchar_t const*, wchar_t const*, short, unsigned int, wchar_t const*, wchar_t const*, "
        "short, short, wchar_t const*, wchar_t const*, short, unsigned int, short, short, "
        "unsigned char)",
        "Pro_GenerateVirusLog(void*, wchar_t const*, short, wchar_t const*, short, short, "
        "wchar_t const*, wchar_t const*, short, short, short, wchar_t const*, unsigned short, "
        "short, short, short, short, wchar_t const*, wchar_t const*, wchar_t const*, "
        "wchar_t const*, wchar_t const*, int, wchar_t const*, wchar_t const*, wchar_t const*, "
        "short, wchar_t const*, wchar_t const*, wchar_t const*, wchar_t const*, wchar_t const*, "
        "short, wchar_t const*, short, wchar_t const*, wchar_t const*, short, short, short, "
        "short, wchar_t const*, wchar_t const*, short, unsigned int, short, short, "
        "unsigned char, wchar_t const*, wchar_t const*, unsigned int, unsigned int, "
        "wchar_t const*, wchar_t const*)",
        "Pro_GenerateSecurityLog(void*, wchar_t const*, short, wchar_t const*, short, short, "
        "wchar_t const*, wchar_t const*, short, short, short, short, wchar_t const*, "
        "wchar_t const*, wchar_t const*, wchar_t const*, wchar_t const*, wchar_t const*, "
        "wchar_t const*, wchar_t const*, short, wchar_t const*, wchar_t const*, wchar_t const*, "
        "wchar_t const*, short, short, wchar_t const*, wchar_t const*, wchar_t const*, short, "
        "unsigned int, short, short, unsigned char)",
        "Pro_GenerateWebSecurityLog(void*, wchar_t const*, short, wchar_t const*, short, short, "
        "wchar_t const*, wchar_t const*, short, wchar_t const*, wchar_t const*, wchar_t const*, "
        "wchar_t const*, wchar_t const*, wchar_t const*, short, wchar_t const*, wchar_t const*, "
        "wchar_t const*, short, unsigned int, short, short, unsigned char)",
        "Pro_GenerateESVLog(void*, wchar_t const*, short, wchar_t const*, wchar_t const*, short, "
        "unsigned int, short, short, wchar_t const*, short, short, wchar_t const*, short, "
        "wchar_t const*, wchar_t const*, wchar_t const*, wchar_t const*, wchar_t const*, "
        "wchar_t const*, wchar_t const*, unsigned int, wchar_t const*, wchar_t const*, "
        "wchar_t const*, wchar_t const*)",
        "Pro_GenerateESCLog(void*, wchar_t const*, short, wchar_t const*, wchar_t const*, short, "
        "unsigned int, short, short, wchar_t const*, short, short, wchar_t const*, short, "
        "wchar_t const*, wchar_t const*, wchar_t const*, wchar_t const*, wchar_t const*, "
        "wchar_t const*, wchar_t const*, unsigned int, wchar_t const*, wchar_t const*)",
        "Pro_GenerateEventLog(void*, wchar_t const*, short, wchar_t const*, wchar_t const*, "
        "wchar_t const*, short, unsigned int, short, short, wchar_t const*, short, short, "
        "wchar_t const*, short, unsigned int, wchar_t const*, short)",
        "Pro_GenerateStatusLog(void*, wchar_t const*, short, wchar_t const*, wchar_t const*, "
        "wchar_t const*, wchar_t const*, short, wchar_t const*, wchar_t const*, wchar_t const*, "
        "wchar_t const*, wchar_t const*, wchar_t const*)",
        "cvt2wc(wchar_t**, char const*, int&)",
        "ConvertLocalTimeToGMTTime(std::__cxx11::basic_string<char, std::char_traits<char>, "
        "std::allocator<char> >&)",
        "g_ProductInfo",
        "g_module_active",
        "cmd_track_states",
        "g_opsManager",
        "wszAgentGUID",
        "wszDomainGUID",
        "wszAccount1GUID",
    };
    Dl_info where;
    // The file is located through the address of its entry point, so the test reads the very
    // object that is loaded, wherever the loader found it.
    ASSERT_NE(0, dladdr(dlsym(lib, "PL_ProLibInfo"), &where));
    Names exported = definedDynamicNames(where.dli_fname);
    // A build with the address sanitizer adds its marker of each exported
    // datum, and nothing else.
    const std::string marker = "__odr_asan.";
    // Sanitizer markers are checked and removed as the loop goes. erase returns the following
    // iterator, which keeps the loop valid.
    for (Names::iterator it = exported.begin(); it != exported.end();) {
        if (it->compare(0, marker.size(), marker) == 0) {
            // A marker must name exactly one of the expected exports.
            EXPECT_EQ(1u, expected.count(it->substr(marker.size()))) << *it;
            it = exported.erase(it);
        } else {
            ++it;
        }
    }
    // Set equality: an unexpected export and a missing one both fail here.
    EXPECT_EQ(expected, exported);
}

} // namespace
